// A commit record is the one file whose content makes the program rename files, so it is acted
// on only when it names nothing but a rebuild's own staged files, beside the files they
// replace: a planted record moves nothing, inside the program folder or out of it.

#include "platform/recovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/file_tree.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::Tree;
using test::TreeOf;

namespace fs = std::filesystem;
// A program folder with its index and main INI file, and beside it a user's home.
struct Fixture {
    // Declared ahead of the paths below, since members are initialised in the order they are
    // declared and the paths are built from root.path().
    test::TempDir root;
    fs::path program = root.path() / "program";
    fs::path home = root.path() / "home";
    fs::path record = program / "pavrenta.filter.commit";
    // Read once for a fixture, so the staged names and the record of a case carry the same id.
    const int ended = test::EndedProcessId();

    // The old contents differ from the "new index" and "new ini" that staged files hold, so a file
    // moved over one of these shows up when trees are compared. No record is written here: a case
    // plants its own.
    Fixture() {
        root.Write("program/pavrenta.filter.ttx", "old index");
        root.Write("program/pavrenta.filter.ini", "old ini");
        root.Write("home/junk.txt", "junk");
        root.Write("home/thesis.odt", "the user's thesis");
        root.Write("home/.ssh/id_rsa", "a key");
        root.Write("home/Documents/писмо.txt", "a letter");
    }

    // Index and Ini give native paths, the form in which a record names files, while Targets gives
    // the same two files in the internal form with backslashes that the platform functions take.
    std::string Index() const { return (program / "pavrenta.filter.ttx").string(); }
    std::string Ini() const { return (program / "pavrenta.filter.ini").string(); }
    CommitTargets Targets() const {
        return {root.internal("program\\pavrenta.filter.ttx"),
                root.internal("program\\pavrenta.filter.ini")};
    }
    // A staged file of process pid beside target, holding bytes.
    std::string Staged(const fs::path& target, int pid, uint64_t start, uint64_t random,
                       std::string_view bytes, std::string_view kind = ".new") const {
        // Only the folder of target counts, so target itself need not exist: f.home / "x" serves
        // merely to put a staged file into home. The name carries the pid and start passed here,
        // which a case may make differ from those of its record.
        const fs::path path = target.parent_path() / test::StrictName(pid, start, random, kind);
        root.Write(fs::relative(path, root.path()).string(), bytes);
        return path.string();
    }
    // Each pair is the staged file first and the file it replaces second. Nothing is checked, so
    // that a case can write a record that breaks the rules; pid and start are the process the
    // record says it belongs to.
    void WriteRecord(int pid, uint64_t start,
                     const std::vector<std::pair<std::string, std::string>>& moves) const {
        root.Write("program/pavrenta.filter.commit", test::CommitRecordBytes(pid, start, moves));
    }
};

// The cases vary the source, the target, the owner or the record itself, mostly one at a time with
// the rest in order, so that a dropped check is caught by the case that depends on it. The process
// of the record has ended in all of them, so a refusal can't come from waiting for a running one.
TEST(CompleteCommit, ARecordNamingAnythingButOurStagedFilesMovesNothing) {
    const struct {
        const char* name;
        std::function<void(Fixture&)> plant;
    } cases[] = {
        {"files outside",
         [](Fixture& f) {
             f.WriteRecord(f.ended, 1,
                           {{(f.home / "junk.txt").string(), (f.home / "thesis.odt").string()}});
         }},
        {"a folder outside into another",
         [](Fixture& f) {
             // The second folder doesn't exist yet, so a plain rename would succeed and carry off
             // the whole folder with the letter in it.
             f.WriteRecord(f.ended, 1,
                           {{(f.home / "Documents").string(), (f.home / "Архив").string()}});
         }},
        {"a file outside over the index",
         [](Fixture& f) {
             // Only the source is wrong here: the target is the real index, and moving the key
             // over it would both lose the index and take the key from its place.
             f.WriteRecord(f.ended, 1, {{(f.home / ".ssh/id_rsa").string(), f.Index()}});
         }},
        {"a staged name over a file outside",
         [](Fixture& f) {
             // The staged file is a proper one that exists, so the target alone has to cause the
             // refusal.
             const std::string staged = f.Staged(f.Index(), f.ended, 1, 1, "new index");
             f.WriteRecord(f.ended, 1, {{staged, (f.home / "thesis.odt").string()}});
         }},
        {"a staged name outside over the index",
         [](Fixture& f) {
             // The name has the right form, pid and start; only its folder is wrong, as a staged
             // file must lie beside the file it replaces.
             const std::string staged = f.Staged(f.home / "x", f.ended, 1, 1, "new index");
             f.WriteRecord(f.ended, 1, {{staged, f.Index()}});
         }},
        {"a way round through ..",
         [](Fixture& f) {
             f.Staged(f.home / "x", f.ended, 1, 1, "new index");
             // Read as text, this path begins with the program folder, yet it ends at the staged
             // file just written into home. A check of the leading text alone would let it
             // through.
             const std::string staged =
                 (f.program / ".." / "home" / test::StrictName(f.ended, 1, 1, ".new")).string();
             f.WriteRecord(f.ended, 1, {{staged, f.Index()}});
         }},
        {"a target through ..",
         [](Fixture& f) {
             const std::string staged = f.Staged(f.Index(), f.ended, 1, 1, "new index");
             f.WriteRecord(f.ended, 1,
                           {{staged, (f.program / ".." / "home" / "thesis.odt").string()}});
         }},
        {"relative paths",
         [](Fixture& f) {
             // The staged file exists under this very name in the program folder, but a relative
             // path would be looked up from the working directory of whichever process completes
             // the record.
             f.Staged(f.Index(), f.ended, 1, 1, "new index");
             f.WriteRecord(f.ended, 1,
                           {{test::StrictName(f.ended, 1, 1, ".new"), "pavrenta.filter.ttx"}});
         }},
        {"a staged name that is a link outside",
         [](Fixture& f) {
             // Name and folder are both right, so only a look at the file itself, without
             // following the link, tells that it isn't a staged file.
             const fs::path link = f.program / test::StrictName(f.ended, 1, 1, ".new");
             fs::create_symlink(f.home / "thesis.odt", link);
             f.WriteRecord(f.ended, 1, {{link.string(), f.Index()}});
         }},
        {"a staged name that is a folder",
         [](Fixture& f) {
             // Writing a file inside it is what makes the folder, and gives the tree comparison
             // some content to miss if the folder were moved.
             const fs::path folder = f.program / test::StrictName(f.ended, 1, 1, ".new");
             f.root.Write(fs::relative(folder / "писмо.txt", f.root.path()).string(), "a letter");
             f.WriteRecord(f.ended, 1, {{folder.string(), f.Index()}});
         }},
        {"an index that is a folder",
         [](Fixture& f) {
             // The file has to go first, as a folder of the same name takes its place.
             fs::remove(f.Index());
             f.root.Write("program/pavrenta.filter.ttx/мое.txt", "the user's");
             const std::string staged = f.Staged(f.Index(), f.ended, 1, 1, "new index");
             f.WriteRecord(f.ended, 1, {{staged, f.Index()}});
         }},
        {"the index twice",
         [](Fixture& f) {
             // Both pairs would pass if looked at singly. They differ in the random part, 1 and 2,
             // so two staged files exist and the second move would overwrite the result of the
             // first.
             const std::string first = f.Staged(f.Index(), f.ended, 1, 1, "new index");
             const std::string second = f.Staged(f.Index(), f.ended, 1, 2, "other index");
             f.WriteRecord(f.ended, 1, {{first, f.Index()}, {second, f.Index()}});
         }},
        {"a good pair and one outside",
         [](Fixture& f) {
             // The first pair is good and would be moved if pairs were checked and renamed in
             // turn. The whole record has to be checked before the first rename.
             const std::string staged = f.Staged(f.Index(), f.ended, 1, 1, "new index");
             f.WriteRecord(f.ended, 1,
                           {{staged, f.Index()},
                            {(f.home / "junk.txt").string(), (f.home / "thesis.odt").string()}});
         }},
        {"another process's staged name",
         [](Fixture& f) {
             // The name says ended + 1 while the record says ended: the staged file belongs to
             // another process than the one the record speaks for.
             const std::string staged = f.Staged(f.Index(), f.ended + 1, 1, 1, "new index");
             f.WriteRecord(f.ended, 1, {{staged, f.Index()}});
         }},
        {"another start's staged name",
         [](Fixture& f) {
             // Same id, but start 2 in the name against start 1 in the record. As ids are reused,
             // the id alone doesn't prove that a file belongs to the record's process.
             const std::string staged = f.Staged(f.Index(), f.ended, 2, 1, "new index");
             f.WriteRecord(f.ended, 1, {{staged, f.Index()}});
         }},
        {"a temporary of another kind",
         [](Fixture& f) {
             // Everything matches but the ending: a commit moves files of kind .new, and a .tmp
             // was not staged for one.
             const std::string staged = f.Staged(f.Index(), f.ended, 1, 1, "new index", ".tmp");
             f.WriteRecord(f.ended, 1, {{staged, f.Index()}});
         }},
        {"a record that is a link",
         [](Fixture& f) {
             // The bytes behind the link are a valid record for a valid staged file, so the link
             // is the sole ground for refusing it.
             const std::string staged = f.Staged(f.Index(), f.ended, 1, 1, "new index");
             f.root.Write("home/record",
                          test::CommitRecordBytes(f.ended, 1, {{staged, f.Index()}}));
             fs::create_symlink(f.home / "record", f.record);
         }},
        {"a record that is a folder",
         [](Fixture& f) { f.root.Write("program/pavrenta.filter.commit/мое.txt", "x"); }},
        {"no record at all",
         [](Fixture& f) { f.root.Write("program/pavrenta.filter.commit", "hello\n"); }},
        {"no pairs", [](Fixture& f) { f.WriteRecord(f.ended, 1, {}); }},
    };
    // A fresh fixture for each case keeps what one plants away from the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.plant(f);
        // Taken after planting, so the comparisons below cover the planted files and the record as
        // well as the user's.
        const Tree before = TreeOf(f.root.path());
        const std::string recordPath = f.root.internal("program\\pavrenta.filter.commit");

        const Status completed = CompleteCommit(recordPath, f.Targets());
        ASSERT_FALSE(completed.ok());
        // The message gives the native path of the record although the call was given the internal
        // one, and tells the user that the record is still there.
        EXPECT_TRUE(completed.error().description.starts_with(
            "Грешка при достъп до файл: Записът " + f.record.string() +
            " е оставен, без нищо да бъде преместено: "))
            << completed.error().description;
        EXPECT_EQ(TreeOf(f.root.path()), before);
        // Nor does giving it up touch what it names, or the sweep take what it names.
        EXPECT_EQ(StagedFilesOf(recordPath, f.Targets()), std::vector<std::string>{});
        // The tree must stay the same here too, so a refused record isn't deleted by giving it up.
        AbandonCommit(recordPath, f.Targets());
        EXPECT_EQ(TreeOf(f.root.path()), before);
    }
}

// The reason names what the record named, with no control character reaching a terminal.
TEST(CompleteCommit, ARefusalSaysWhatTheRecordNamedInVisibleCharacters) {
    Fixture f;
    const std::string planted = (f.home / "a\x1b[2Jb\u202ec").string();
    f.WriteRecord(f.ended, 1, {{(f.home / "junk.txt").string(), planted}});
    const Status completed =
        CompleteCommit(f.root.internal("program\\pavrenta.filter.commit"), f.Targets());
    ASSERT_FALSE(completed.ok());
    EXPECT_TRUE(completed.error().description.ends_with(
        "посочва файл, който не е индексът или основният INI файл: " + f.home.string() +
        "/a\\x1b[2Jb\\u202ec"))
        << completed.error().description;
}

// A record of ours is completed once its process is gone, and only then: a running process
// is still putting its files in place, while one with a reused id is another process.
TEST(CompleteCommit, CompletesOurRecordOnlyOnceItsProcessIsGone) {
    // Shared by the cases: the running and the reused id are both this child's, so it must outlive
    // the loop.
    const test::WaitingChild running;
    ASSERT_NE(running.StartTime(), 0u);
    const struct {
        const char* name;
        bool runs;       // the record's process runs
        bool reusedId;   // its id runs, with another start time
        bool indexDone;  // the index was put in place before the kill
        bool linked;     // the index is a link to a file elsewhere
    } cases[] = {
        {"an ended process", false, false, false, false},
        {"an ended process, the index already in place", false, false, true, false},
        {"an ended process, the index behind a link", false, false, false, true},
        {"a reused id", false, true, false, false},
        {"a running process", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A process is told by id and start time together. If the child began at 5000, the running
        // case records its id with 5000, and the reused one the same id with 5001, which no
        // running process matches, so that record counts as left behind.
        const int pid = c.runs || c.reusedId ? running.Pid() : f.ended;
        const uint64_t start = c.reusedId ? running.StartTime() + 1
                               : c.runs   ? running.StartTime()
                                          : 4711;
        fs::path index = f.Index();
        // From here index is the file the link ends at, so the staged file lies in elsewhere and
        // the record names the real file, while Targets still names the link. Completion has to
        // follow the link to see that the two agree.
        if (c.linked) {
            f.root.Write("elsewhere/index", "old index");
            fs::remove(index);
            fs::create_symlink(f.root.path() / "elsewhere" / "index", index);
            index = f.root.path() / "elsewhere" / "index";
        }
        std::string stagedIndex = f.Staged(index, pid, start, 1, "new index");
        // Leaves what a kill between the two renames would: the first staged file is gone and the
        // index is new, while the record still lists both pairs. Completion must take the missing
        // source as done and go on to the second.
        if (c.indexDone)
            fs::rename(stagedIndex, index);
        const std::string stagedIni = f.Staged(f.Ini(), pid, start, 2, "new ini");
        f.WriteRecord(pid, start, {{stagedIndex, index.string()}, {stagedIni, f.Ini()}});
        const Tree before = TreeOf(f.root.path());
        const std::string recordPath = f.root.internal("program\\pavrenta.filter.commit");

        const Status completed = CompleteCommit(recordPath, f.Targets());
        // A record whose process still runs is no error either: the call succeeds without doing
        // anything.
        ASSERT_TRUE(completed.ok()) << completed.error().description;
        if (c.runs) {
            EXPECT_EQ(TreeOf(f.root.path()), before);
            // Both are still wanted by the running process, and this list is how a sweep learns to
            // spare them.
            EXPECT_EQ(StagedFilesOf(recordPath, f.Targets()),
                      (std::vector<std::string>{stagedIndex, stagedIni}));
            continue;
        }
        // The expected tree is worked out from the old one, so a change elsewhere fails too. Where
        // the index was already in place, erasing its staged name does nothing and the new content
        // is there already. Behind a link only the real file's entry changes.
        Tree after = before;
        after.erase("program/pavrenta.filter.commit");
        after.erase(fs::relative(stagedIndex, f.root.path()).string());
        after.erase(fs::relative(stagedIni, f.root.path()).string());
        after[fs::relative(index, f.root.path()).string()] = "new index";
        after["program/pavrenta.filter.ini"] = "new ini";
        EXPECT_EQ(TreeOf(f.root.path()), after);
    }
}

// The program folder's sweep takes the temporaries of ended processes of ours and nothing else.
TEST(SweepOwnStaleTemporaries, TakesOnlyTemporariesOfEndedProcesses) {
    // Only dir is swept; outside holds the file that a link in dir points to.
    test::TempDir dir, outside;
    const test::WaitingChild running;
    const int ended = test::EndedProcessId();
    outside.Write("thesis.odt", "the user's");
    // A file goes only if its name has the strict form, its kind is .tmp or .new, no running
    // process has both its id and start time, and no record names it. The files that stay each
    // fail one or more of these.
    const struct {
        std::string name;
        bool swept;
    } files[] = {
        {test::StrictName(ended, 4711, 1, ".tmp"), true},
        {test::StrictName(ended, 4711, 2, ".new"), true},
        {test::StrictName(running.Pid(), running.StartTime() + 1, 3, ".new"), true},
        {test::StrictName(running.Pid(), running.StartTime(), 4, ".new"), false},
        {test::StrictName(ended, 4711, 5, ".new"), false},  // named by a record left
        {test::StrictName(ended, 4711, 6, ".dir"), false},  // no kind of the program folder
        {"pavrenta.filter.ttx." + std::to_string(ended) + ".1f2e3d4c5b6a7988", false},
        {"pavrenta.filter.ttx", false},
        {"notes.txt", false},
    };
    for (const auto& f : files)
        dir.Write(f.name, "x");
    // Link and folder have names that would be swept if they were plain files. They are kept out
    // of the table because their content has to be checked as well.
    const std::string link = test::StrictName(ended, 4711, 7, ".tmp");
    fs::create_symlink(outside.path() / "thesis.odt", dir.path() / link);
    const std::string folder = test::StrictName(ended, 4711, 8, ".tmp");
    dir.Write(folder + "/мое.txt", "the user's");

    // The second argument lists paths to spare, here the one file that a record still names.
    const SweepOutcome outcome = SweepOwnStaleTemporaries(
        dir.internal(), {(dir.path() / test::StrictName(ended, 4711, 5, ".new")).string()});
    // Three is the number of table rows marked as swept. The spared link and folder are neither
    // counted nor reported as problems.
    EXPECT_EQ(outcome.removed, 3u);
    EXPECT_EQ(outcome.problems, std::vector<std::string>{});
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(dir.Exists(f.name), !f.swept);
    }
    EXPECT_TRUE(fs::is_symlink(dir.path() / link));
    // Had the sweep followed the link or emptied the folder, the user's text would be gone here or
    // in the next check.
    EXPECT_EQ(outside.Read("thesis.odt"), "the user's");
    EXPECT_EQ(dir.Read(folder + "/мое.txt"), "the user's");
}

}  // namespace
}  // namespace pf
