/*
 * Prepares a program folder with a catalogue and two mirrors, runs the real server on it as a
 * child process, and asks the command-line program which works it selects. The folder has to be
 * complete before a server is started, as the server is given its path and that of a mirror. The
 * child's output goes to files in a temporary folder; its first line there carries the port that
 * later requests use. Steps that fail throw std::runtime_error, so a test does not run on a
 * half-made setup.
 */
#include "e2e/serve_library.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/cp1251.h"
#include "base/text.h"
#include "catalogue/rebuild.h"
#include "config/saved_filters.h"
#include "e2e/cli_runner.h"
#include "library_generator.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the environment of the tests.
extern char** environ;

namespace pf::test {
namespace fs = std::filesystem;

// The order matters: the table is changed before the rebuild, so that the catalogue takes in the
// new title, and the partial mirror is copied from the complete one before files are removed from
// it.
ServeLibrary::ServeLibrary() {
    const TempDir& dir = m_folder.Dir();
    // The title of one work becomes markup.
    std::string text = cp1251::Decode(dir.Read("text.csv"));
    std::string changed;
    // The lines and fields are views into text, so text must stay untouched while the new table is
    // gathered in changed.
    for (std::string_view line : Split(text, '\n')) {
        if (line.empty())
            continue;
        std::vector<std::string_view> fields = Split(line, '\t');
        std::string out;
        // Field 0 is the id and field 6 the title. The size check keeps short lines from being
        // indexed past their end.
        if (fields.size() > 6 && fields[0] == std::to_string(kScriptWork))
            fields[6] = kScriptTitle;
        for (size_t i = 0; i < fields.size(); ++i)
            out += (i ? "\t" : "") + std::string(fields[i]);
        changed += out + "\n";
    }
    dir.Write("text.csv", cp1251::Encode(changed));
    RebuildSink quiet;
    if (!Rebuild(dir.internal(), quiet).succeeded)
        throw std::runtime_error("the served library does not rebuild");

    // An existing mirror goes first, since copying into it would leave its other files among the
    // new ones.
    fs::remove_all(dir.path() / "mirror");
    fs::create_directory(dir.path() / "complete");
    if (!gen::WriteWorkFiles(dir.internal("complete"), gen::LibraryShape{kServedWorks, 1},
                             kServedWorks))
        throw std::runtime_error("the mirror cannot be written");
    fs::copy(dir.path() / "complete", dir.path() / "mirror", fs::copy_options::recursive);
    // Ids start at 1. Of 300 works the 42 multiples of 7 lose their file, which leaves 258.
    for (size_t work = 1; work <= kServedWorks; ++work)
        if (MissingFromPartialMirror(work))
            fs::remove(dir.path() / "mirror" / WorkFileInMirror(work));

    Result<SavedFilters> saved = SavedFilters::Load(dir.internal());
    if (!saved.ok())
        throw std::runtime_error("no saved filters");
    Criteria novels, russians;
    novels.type = "роман";
    russians.country = "ru";
    russians.yearNot = "1900-1950";
    // These names must be the ones FilterNames() returns, because tests look the filters up by
    // them.
    if (!saved->Save("Романи", novels).ok() || !saved->Save("Руски автори", russians).ok())
        throw std::runtime_error("the filters cannot be saved");
}

// Ids run from 1 and the folders hold a thousand each. For 1000, 999 / 1000 * 1000 + 1 gives 1 and
// so "00001-01000"; for 1001 it gives 1001 and "01001-02000".
std::string WorkFileInMirror(size_t work) {
    char name[64];
    const size_t low = (work - 1) / 1000 * 1000 + 1;
    std::snprintf(name, sizeof name, "%05zu-%05zu/%05zu.fb2", low, low + 999, work);
    return name;
}

std::string ServeLibrary::WorkFile(size_t work) const {
    return (fs::path(CompleteMirror()) / WorkFileInMirror(work)).string();
}

ServeProcess::ServeProcess(const ServeLibrary& library, const std::string& mirror,
                           const std::vector<std::string>& more) {
    // Port 0 lets the system choose a free port, so servers of parallel tests do not collide.
    std::vector<std::string> args = {PF_SERVE_PROGRAM,
                                     "--dir",
                                     library.Folder().Path(),
                                     "serve",
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--dir-source",
                                     mirror,
                                     "--source-format",
                                     std::string(kServedSourceFormat)};
    args.insert(args.end(), more.begin(), more.end());
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // null pointer at the end marks where the list stops.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = (m_streams.path() / "out").string();
    const std::string err = (m_streams.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files, unlike pipes, do not fill up and block a server whose output nobody reads.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("the server does not start");
    // Loading under the sanitizers on a busy machine takes its time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = m_streams.Read("out");
        // Waits for the line end, as a line read half written could give a shortened port.
        if (const size_t end = text.find('\n'); end != std::string::npos) {
            m_firstLine = text.substr(0, end);
            break;
        }
        int status = 0;
        // WNOHANG returns 0 while the child runs. Its pid means that it has ended, so waiting out
        // the deadline would be pointless.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            throw std::runtime_error("the server ended at start: " + Err());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After a timeout the first line is still empty and fails this check too. stoi then reads the
    // digits after the prefix and stops at the first other character.
    const std::string prefix = "http://127.0.0.1:";
    if (!m_firstLine.starts_with(prefix))
        throw std::runtime_error("the server gave no address: " + m_firstLine + "\n" + Err());
    m_port = static_cast<uint16_t>(std::stoi(m_firstLine.substr(prefix.size())));
}

ServeProcess::~ServeProcess() {
    if (m_pid == 0)
        return;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends and no zombie process stays
            // behind.
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The set drops order and repeats, so results compare by content. A failed run throws, as an empty
// set would look like criteria that match nothing.
std::set<std::string> ListedIds(const ServeLibrary& library, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"list", "--template", "<ID>"};
    all.insert(all.end(), args.begin(), args.end());
    const CliRun run = RunCli(library.Folder().Args(all));
    if (run.status != 0)
        throw std::runtime_error("list failed: " + Describe(run));
    std::set<std::string> ids;
    for (const std::string& line : Lines(run.out))
        ids.insert(std::string(TrimSpaces(line)));
    return ids;
}

}  // namespace pf::test
