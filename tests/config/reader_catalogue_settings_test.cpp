/*
 * Tests the home network choice and port kept in [ReaderCatalogue] of the user INI file, and the
 * password kept in a file of its own. Each case works in a fresh temporary folder, writes a file
 * by hand or through a Save function, and checks what the matching Load function gives back. The
 * caller passes the default port, so loading gives a full answer even with no file.
 */
#include "config/reader_catalogue_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/ini.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::TempDir;

TEST(ReaderCatalogueSettings, ReadTheChoiceAndPortWithDefaultsForWhatIsMissingOrWrong) {
    struct Case {
        const char* name;
        const char* file;  // the user INI file; nullptr: none
        ReaderCatalogueSettings expected;
    };
    // Port 0 is a valid choice and is kept, while 70000 is above 65535 and falls back to the 8733
    // passed in.
    const Case cases[] = {
        {"no file", nullptr, {false, 8733}},
        {"no section", "[Settings]\r\nDirSource=x\r\n", {false, 8733}},
        {"the home network on a port",
         "[ReaderCatalogue]\r\nHomeNetwork=1\r\nPort=9000\r\n",
         {true, 9000}},
        {"a free port", "[ReaderCatalogue]\r\nPort=0\r\n", {false, 0}},
        {"a port out of range",
         "[ReaderCatalogue]\r\nHomeNetwork=0\r\nPort=70000\r\n",
         {false, 8733}},
        {"no number", "[ReaderCatalogue]\r\nHomeNetwork=yes\r\nPort=eighty\r\n", {false, 8733}},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        if (c.file != nullptr)
            dir.Write("user.ini", c.file);
        EXPECT_EQ(LoadReaderCatalogueSettings(dir.internal("user.ini"), 8733), c.expected)
            << c.name;
    }
}

TEST(ReaderCatalogueSettings, SavedBesideTheOtherSettingsWhichStayAsTheyWere) {
    const TempDir dir;
    dir.Write("user.ini", "[Settings]\r\nDirSource=C:\\books\r\n");
    const std::string ini = dir.internal("user.ini");
    ASSERT_TRUE(SaveReaderCatalogueSettings(ini, {true, 8080}));
    EXPECT_EQ(LoadReaderCatalogueSettings(ini, 8733), (ReaderCatalogueSettings{true, 8080}));
    EXPECT_EQ(INIRead(ini, "Settings", "DirSource", ""), "C:\\books");
}

// The password is the first line of a file only the user can read, as `serve --password-file`
// takes it; a file others can read gives no password, and an empty one removes the file.
TEST(ReaderCataloguePassword, LivesInAPrivateFileOfOneLine) {
    const TempDir dir;
    const std::string path = dir.internal("conf\\reader-catalogue.password");
    // Nothing in the test makes conf first, so the save has to create the folder too.
    ASSERT_TRUE(SaveReaderCataloguePassword(path, "таен ключ 42"));
    EXPECT_EQ(dir.Read("conf/reader-catalogue.password"), "таен ключ 42\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "conf/reader-catalogue.password").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadReaderCataloguePassword(path), "таен ключ 42");

    // Only the first line counts, and its CR must not end up in the password.
    dir.Write("conf/by-hand", "по-друг\r\nвтори ред\r\n");
    const std::string byHand = dir.internal("conf\\by-hand");
    ASSERT_EQ(::chmod((dir.path() / "conf/by-hand").c_str(), 0600), 0);
    EXPECT_EQ(LoadReaderCataloguePassword(byHand), "по-друг");
    // The content is unchanged; the group read bit alone makes the password come back empty.
    ASSERT_EQ(::chmod((dir.path() / "conf/by-hand").c_str(), 0640), 0);
    EXPECT_EQ(LoadReaderCataloguePassword(byHand), "");

    ASSERT_TRUE(SaveReaderCataloguePassword(path, ""));
    EXPECT_FALSE(dir.Exists("conf/reader-catalogue.password"));
    // Removing a password that is already gone still counts as success.
    EXPECT_TRUE(SaveReaderCataloguePassword(path, ""));
}

}  // namespace
}  // namespace pf
