// rebuild_folder DIR: runs the rebuild over the export files of a program folder, drawing its
// progress on the terminal. It prepares the sample folder until the command-line program has
// a rebuild command of its own.
#include <cstdio>
#include <string>

#include "catalogue/rebuild.h"
#include "platform/locale.h"
#include "platform/paths.h"

namespace {

class TerminalSink : public pf::RebuildSink {
  public:
    void Progress(double percent) override {
        const int tenth = static_cast<int>(percent * 10);
        if (tenth == m_shown)
            return;
        m_shown = tenth;
        std::fprintf(stderr, "\r%-16s %5.1f %%", m_phase.c_str(), percent);
    }
    void Phase(std::string_view label) override { m_phase = label; }
    ~TerminalSink() override { std::fprintf(stderr, "\n"); }

  private:
    std::string m_phase;
    int m_shown = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rebuild_folder DIR\n");
        return 2;
    }
    pf::RebuildOutcome outcome;
    {
        TerminalSink sink;
        outcome = pf::Rebuild(pf::InternalPath(argv[1]), sink, pf::UserDecimalSeparator());
    }
    std::printf("%s: %s\n", outcome.message.title.c_str(), outcome.message.text.c_str());
    return outcome.succeeded ? 0 : 1;
}
