#pragma once
// A small library for the transfer tests: a program folder, a source and a target folder in
// temporary folders, a catalogue built in the test, and a sink that records what it is told.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "support/temp_dir.h"
#include "support/works.h"
#include "transfer/transfer_run.h"

namespace pf::test {

class RecordingSink : public TransferSink {
  public:
    void Heading(std::string_view text) override { headings.emplace_back(text); }
    void Started(const TransferProgress& progress) override { started = progress.startTime; }
    void State(const TransferProgress& progress) override;
    void Statistics(const TransferStatistics& s) override { statistics = s; }
    void Tell(const UserMessage& message) override { told.push_back(message); }
    bool Ask(const UserMessage& question) override {
        asked.push_back(question);
        return answer;
    }
    bool StopRequested() override;
    TimePoint Now() override { return now; }

    // Answers every question with this.
    bool answer = false;
    // Asks for a stop once this many states have been reported (never when negative).
    int stopAfterStates = -1;
    // Asks for a stop whenever this says so (a stop pressed while a download runs).
    std::function<bool()> stopWhen;
    TimePoint now = TimePoint(std::chrono::hours(24 * 20000));

    std::vector<std::string> headings;
    std::vector<UserMessage> told, asked;
    std::optional<TimePoint> started;
    std::optional<TransferStatistics> statistics;
    std::vector<float> percents;        // Percent of every reported state
    std::vector<int32_t> copiedCounts;  // CopiedCount of every reported state
};

class Library {
  public:
    Library();

    // Rows 1 to works.size(), titled "Book" and weighing 10 unless a work says otherwise; the
    // selected ones are marked as a filter run over one criterion would mark them. Source files
    // ("<row>" and the extension) hold "content <row>".
    void SetWorks(const std::vector<Work>& works);

    TransferOutcome Run() { return RunTransfer(catalogue, settings, sink); }

    // Every file under the folder, by relative path, with its bytes; an archive is shown as
    // "zip:" and, for each entry, its name, "=" and its bytes.
    static std::map<std::string, std::string> Files(const std::filesystem::path& folder);
    // The error log's lines, decoded; the last CR LF ends the last line.
    std::vector<std::string> LogLines() const;

    TempDir program, source, target;
    Catalogue catalogue;
    Settings settings;
    RecordingSink sink;
};

std::string Content(size_t row);

}  // namespace pf::test
