// Atomic replacement keeps the user's arrangement: a file kept elsewhere behind a symbolic
// link is replaced where it lies, and a replaced file keeps its mode.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/recovery.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// stat follows links, so for a link this is the mode of the file it ends at. The mask drops the
// file type: 0100600 for a plain file becomes 0600. If stat fails the test is marked as failed and
// the zeroed struct gives 0.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Lists hidden files too, so comparing the result also shows that no temporary was left behind. A
// directory is read in no fixed order, hence the sort.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The new content must arrive at the far end of the link, with the links on the way left as they
// were.
TEST(WriteFileAtomic, FollowsALinkToTheFileItPointsTo) {
    struct Case {
        const char* name;
        const char* link;        // what the link in the program folder holds
        const char* linkedFile;  // the file it ends at, under the dotfiles folder
        const char* secondLink;  // a link in the dotfiles folder on the way, if any
    } cases[] = {
        {"absolute link", "@dots/settings.ini", "settings.ini", nullptr},
        {"relative link", "../dots/settings.ini", "settings.ini", nullptr},
        {"link to a link", "@dots/current.ini", "settings.ini", "current.ini"},
        {"link to a file not yet made", "@dots/new.ini", "new.ini", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        fs::create_directories(root.path() / "program");
        fs::create_directories(root.path() / "dots");
        // The temporary root is known only at run time, so a leading @ stands for it:
        // "@dots/new.ini" becomes the root's path followed by dots/new.ini. A link without @ is
        // kept as written and is resolved from the program folder, where it lies.
        std::string link = c.link;
        if (link.starts_with("@"))
            link = (root.path() / link.substr(1)).string();
        // In the last case the link dangles, and the write has to create the file it points to
        // instead of failing or replacing the link.
        const bool existed = std::string_view(c.linkedFile) != "new.ini";
        if (existed)
            root.Write("dots/" + std::string(c.linkedFile), "old");
        // The link holds a bare name, resolved in dots, so the path goes from user.ini to
        // current.ini to settings.ini.
        if (c.secondLink)
            fs::create_symlink(c.linkedFile, root.path() / "dots" / c.secondLink);
        fs::create_symlink(link, root.path() / "program" / "user.ini");

        ASSERT_TRUE(WriteFileAtomic(root.internal("program\\user.ini"), "new", Links::Follow).ok());

        EXPECT_TRUE(fs::is_symlink(root.path() / "program" / "user.ini"));
        // The text of the link must be the same, not just its end: a relative link rewritten as an
        // absolute one would fail here.
        EXPECT_EQ(fs::read_symlink(root.path() / "program" / "user.ini"), link);
        EXPECT_EQ(root.Read("dots/" + std::string(c.linkedFile)), "new");
        EXPECT_EQ(Names(root.path() / "program"), std::vector<std::string>{"user.ini"});
        // One file, and the second link where there is one. A third name would be a temporary left
        // beside the real file.
        EXPECT_EQ(Names(root.path() / "dots").size(), c.secondLink ? 2u : 1u);
    }
}

TEST(WriteFileAtomic, InATargetFolderTheLinkItselfIsReplaced) {
    test::TempDir root;
    root.Write("outside/passwd", "keep");
    fs::create_directories(root.path() / "target");
    fs::create_symlink(root.path() / "outside" / "passwd", root.path() / "target" / "1.fb2");

    // Without Links::Follow the name itself is replaced. Following the link would let whatever
    // lies in a target folder direct the book over a file outside it.
    ASSERT_TRUE(WriteFileAtomic(root.internal("target\\1.fb2"), "book").ok());

    EXPECT_FALSE(fs::is_symlink(root.path() / "target" / "1.fb2"));
    EXPECT_EQ(root.Read("target/1.fb2"), "book");
    EXPECT_EQ(root.Read("outside/passwd"), "keep");
}

TEST(WriteFileAtomic, AReplacedFileKeepsItsMode) {
    // 0444 matters most: the old file can't be opened for writing by an ordinary user, yet it is
    // replaced, and the new one ends up read-only as well.
    for (mode_t mode : {0600, 0640, 0444, 0755}) {
        // Printed in decimal, so a failure for 0640 is reported as 416.
        SCOPED_TRACE(mode);
        test::TempDir dir;
        dir.Write("a.ini", "old");
        fs::permissions(dir.path() / "a.ini", static_cast<fs::perms>(mode));
        ASSERT_TRUE(WriteFileAtomic(dir.internal("a.ini"), "new", Links::Follow).ok());
        EXPECT_EQ(dir.Read("a.ini"), "new");
        EXPECT_EQ(ModeOf(dir.path() / "a.ini"), mode);
    }
    // Behind a link the mode of the file it points to is kept, and the link stays a link.
    test::TempDir dir;
    dir.Write("real.ini", "old");
    fs::permissions(dir.path() / "real.ini", static_cast<fs::perms>(0600));
    // A relative link, resolved from the folder it lies in.
    fs::create_symlink("real.ini", dir.path() / "link.ini");
    ASSERT_TRUE(WriteFileAtomic(dir.internal("link.ini"), "new", Links::Follow).ok());
    EXPECT_EQ(ModeOf(dir.path() / "real.ini"), 0600u);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.ini"));
}

// Staging and committing are two steps: after the first the old files are whole and the new ones
// wait beside them, and only the commit puts them in place.
TEST(CommitTogether, PutsStagedFilesInPlaceThroughTheirLinksWithTheirModes) {
    test::TempDir root;
    root.Write("elsewhere/index", "old index");
    root.Write("program/main.ini", "old ini");
    fs::permissions(root.path() / "elsewhere" / "index", static_cast<fs::perms>(0444));
    fs::permissions(root.path() / "program" / "main.ini", static_cast<fs::perms>(0600));
    fs::create_symlink(root.path() / "elsewhere" / "index", root.path() / "program" / "index");
    // The inner function keeps a view, not a copy, of the text. That holds here because string
    // literals live as long as the program; a temporary string would be gone by the time the
    // content is written.
    auto content = [](std::string_view text) {
        return [text](const ContentWriter& write) { return write(text); };
    };
    std::vector<StagedFile> files;
    auto index = StagedFile::Write(root.internal("program\\index"), content("new index"));
    auto ini = StagedFile::Write(root.internal("program\\main.ini"), content("new ini"));
    ASSERT_TRUE(index.ok() && ini.ok());
    // Staged beside the file each replaces; nothing is in place yet.
    EXPECT_EQ(fs::path(index->StagedPath()).parent_path(), root.path() / "elsewhere");
    EXPECT_EQ(root.Read("elsewhere/index"), "old index");
    // The staged files are moved out of their results into the vector that the commit takes, so
    // index and ini are not to be used after this.
    files.push_back(std::move(index).value());
    files.push_back(std::move(ini).value());

    ASSERT_TRUE(CommitTogether(root.internal("program\\commit"), files).ok());

    EXPECT_EQ(root.Read("elsewhere/index"), "new index");
    EXPECT_EQ(root.Read("program/main.ini"), "new ini");
    EXPECT_TRUE(fs::is_symlink(root.path() / "program" / "index"));
    EXPECT_EQ(ModeOf(root.path() / "elsewhere" / "index"), 0444u);
    EXPECT_EQ(ModeOf(root.path() / "program" / "main.ini"), 0600u);
    // Neither the commit record nor a staged file remains, so nothing is left for a later recovery
    // to act on.
    EXPECT_EQ(Names(root.path() / "program"), (std::vector<std::string>{"index", "main.ini"}));
    EXPECT_EQ(Names(root.path() / "elsewhere"), std::vector<std::string>{"index"});
}

}  // namespace
}  // namespace pf
