/*
 * Tests how the [Settings] section of the user INI file becomes a Settings value and goes back to
 * disk. Most tests go round: LoadSettings gives a full value, some fields are changed,
 * SaveSettings writes it, and a second load must equal it. The second argument of LoadSettings is
 * the program folder, from which the default source and target folders are derived. A text that
 * Windows-1251 cannot hold is stored under its plain key with ? for the lost letters, and whole in
 * an escaped companion key ending in .Unicode. INIRead and INIWrite touch the plain key alone, so
 * the tests use them to look at, or change, one form without the other.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/cp1251.h"
#include "base/text.h"
#include "config/ini.h"
#include "naming/templates.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::TempDir;

constexpr const char* kIni = "pavrenta.filter.user.ini";

TEST(LoadSettings, FirstStartWithoutAFileGivesEveryDefault) {
    TempDir dir;
    const std::string folder = dir.internal("prog");
    Settings expected;
    expected.dirSource = NativePath(folder);
    // The suffix joins the folder's own name, so the target is a sibling of the program folder:
    // .../prog gives .../prog_filtered. A closing separator left in place would put _filtered
    // inside prog instead.
    expected.dirTarget = NativePath(folder) + "_filtered";
    expected.extension = ".fb2";
    expected.targetFormat = std::string(DefaultNameTemplate);
    expected.libraryAddress = "http://library.example";
    expected.conversionServerAddress = "http://convert.example:4801";

    // With or without a closing separator on the program folder.
    for (const std::string& given : {folder, folder + "\\"}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(LoadSettings(dir.internal(kIni), given), expected);
    }
    // Loading only reads. If it wrote the defaults out, the second pass of the loop would no
    // longer test a start without a file.
    EXPECT_FALSE(dir.Exists(kIni));
}

TEST(LoadSettings, SavedValuesComeBackInTheSameFields) {
    TempDir dir;
    Settings saved;
    saved.dirSource = "http://127.0.0.1:8000";
    saved.dirTarget = "/home/читател/книги";
    saved.extension = ".mobi";
    saved.sourceFormat = "<ID5>";
    saved.sourceTransliterate = true;
    saved.sourceSpaceReplace = false;
    saved.targetFormat = "<AUTHOR>\\<TITLE>";
    saved.targetTransliterate = false;
    saved.targetSpaceReplace = true;
    saved.copyDoubledFiles = true;
    saved.moveFiles = false;
    saved.compressFB2 = true;
    saved.convertFB2ToEPUB = true;
    saved.fileChoice = 2;
    Criteria& c = saved.criteria;
    // Pointers into saved.criteria, so the loop below fills the fields in place. A new text
    // criterion has to be added here and to the key order below, or a mistake in storing it goes
    // unnoticed.
    std::string* texts[] = {
        &c.author,        &c.authorNot,     &c.country,  &c.countryNot, &c.translator,
        &c.translatorNot, &c.title,         &c.titleNot, &c.serie,      &c.serieNot,
        &c.label,         &c.labelNot,      &c.year,     &c.yearNot,    &c.dateAddedBegin,
        &c.dateAddedEnd,  &c.type,          &c.typeNot,  &c.number,     &c.numberNot,
        &c.bookNumber,    &c.bookNumberNot, &c.rating,   &c.ratingNot,  &c.ratingNumber};
    int i = 0;
    for (std::string* t : texts)
        *t = "Вълев|" + std::to_string(++i);  // a distinct value per field shows a swapped key
    c.serieAll = true;
    saved.libraryAddress = "http://127.0.0.1:1";
    saved.conversionServerAddress = "http://127.0.0.1:4801";

    ASSERT_TRUE(SaveSettings(dir.internal(kIni), saved).ok());
    // The folder passed here differs from the saved source and target folders, so a value that was
    // lost and replaced by its default would not compare equal.
    EXPECT_EQ(LoadSettings(dir.internal(kIni), dir.internal()), saved);

    // Windows-1251 on disk, the keys in their fixed order.
    const std::string text = cp1251::Decode(dir.Read(kIni));
    // Takes what stands before the first = of each line; the section header has none and is
    // skipped. These values all fit Windows-1251, so a needless .Unicode companion would appear as
    // an extra key and fail the comparison.
    std::vector<std::string> keys;
    for (std::string_view line : Split(text, '\n')) {
        if (const size_t eq = line.find('='); eq != std::string_view::npos)
            keys.emplace_back(line.substr(0, eq));
    }
    // These are the names on disk, Extention included. Renaming one would leave the value in
    // existing files unread, and the field would silently take its default.
    const std::vector<std::string> order = {"DirSource",
                                            "DirTarget",
                                            "Extention",
                                            "SourceFormat",
                                            "SourceTransliterate",
                                            "SourceSpaceReplace",
                                            "TargetFormat",
                                            "TargetTransliterate",
                                            "TargetSpaceReplace",
                                            "CopyDoubledFiles",
                                            "MoveFiles",
                                            "CompressFB2",
                                            "ConvertFB2ToEPUB",
                                            "FileChoice",
                                            "Author",
                                            "AuthorNot",
                                            "Country",
                                            "CountryNot",
                                            "Translator",
                                            "TranslatorNot",
                                            "Title",
                                            "TitleNot",
                                            "Serie",
                                            "SerieNot",
                                            "SerieAll",
                                            "Label",
                                            "LabelNot",
                                            "Year",
                                            "YearNot",
                                            "DateAddedBegin",
                                            "DateAddedEnd",
                                            "Type",
                                            "TypeNot",
                                            "Number",
                                            "NumberNot",
                                            "BookNumber",
                                            "BookNumberNot",
                                            "Rating",
                                            "RatingNot",
                                            "RatingNumber",
                                            "LibraryAddress",
                                            "ConversionServerAddress"};
    EXPECT_EQ(keys, order);
    EXPECT_NE(text.find("[Settings]\r\nDirSource=http://127.0.0.1:8000\r\n"), std::string::npos);
    EXPECT_NE(text.find("CompressFB2=1\r\nConvertFB2ToEPUB=1\r\nFileChoice=2\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("MoveFiles=0\r\n"), std::string::npos);
}

// Each case writes only the lines it is about, and the other fields take their defaults.
// FileChoice keeps 3, the highest value accepted here, while 4, -1 and a word all give 0.
TEST(LoadSettings, ReadsStoredValuesByTheirRules) {
    struct Case {
        const char* name;
        const char* entries;  // lines of [Settings]
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*check)(const Settings&);
    } cases[] = {
        {"SerieAll written as 1.0 ticks only chkSerieAll",
         "SerieAll=1.0\r\nCompressFB2=1.0\r\nMoveFiles=1.0\r\n",
         [](const Settings& s) {
             // SerieAll is compared as a number, so 1.0 equals 1 and ticks it. The other check
             // boxes do not take 1.0, so a shared parser for all of them would change what
             // existing files mean.
             EXPECT_TRUE(s.criteria.serieAll);
             EXPECT_FALSE(s.compressFB2);
             EXPECT_FALSE(s.moveFiles);
         }},
        {"a check box ticks on exactly 1",
         "MoveFiles=1\r\nCompressFB2=2\r\nSerieAll=2\r\nConvertFB2ToEPUB=1.0\r\n",
         [](const Settings& s) {
             EXPECT_TRUE(s.moveFiles);
             EXPECT_FALSE(s.compressFB2);
             EXPECT_FALSE(s.criteria.serieAll);
             EXPECT_FALSE(s.convertFB2ToEPUB);
         }},
        {"the conversion beside the packing, both on as a hand-edited file may have them",
         "CompressFB2=1\r\nConvertFB2ToEPUB=1\r\n",
         [](const Settings& s) {
             EXPECT_TRUE(s.compressFB2);
             EXPECT_TRUE(s.convertFB2ToEPUB);
         }},
        {"SerieAll that is no number", "SerieAll=да\r\n",
         [](const Settings& s) { EXPECT_FALSE(s.criteria.serieAll); }},
        {"FileChoice 3", "FileChoice=3\r\n", [](const Settings& s) { EXPECT_EQ(s.fileChoice, 3); }},
        {"FileChoice out of range", "FileChoice=4\r\n",
         [](const Settings& s) { EXPECT_EQ(s.fileChoice, 0); }},
        {"FileChoice negative", "FileChoice=-1\r\n",
         [](const Settings& s) { EXPECT_EQ(s.fileChoice, 0); }},
        {"FileChoice no number", "FileChoice=две\r\n",
         [](const Settings& s) { EXPECT_EQ(s.fileChoice, 0); }},
        {"an empty stored TargetFormat becomes the default template",
         "TargetFormat=\r\nSourceFormat=\r\n",
         [](const Settings& s) {
             // An empty TargetFormat is treated as if it were missing, but an empty SourceFormat
             // is a valid value and stays empty.
             EXPECT_EQ(s.targetFormat, DefaultNameTemplate);
             EXPECT_EQ(s.sourceFormat, "");
         }},
        {"a present empty key is no absent key", "DirSource=\r\nExtention=\r\nLibraryAddress=\r\n",
         [](const Settings& s) {
             EXPECT_EQ(s.dirSource, "");
             EXPECT_EQ(s.extension, "");
             EXPECT_EQ(s.libraryAddress, "");
             // DirTarget is not among the lines of this case, so it still gets its default, whose
             // last 9 characters are the suffix. The empty DirSource does not make it empty.
             EXPECT_EQ(s.dirTarget.substr(s.dirTarget.size() - 9), "_filtered");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The entries hold Cyrillic words in UTF-8, and the file must be Windows-1251 as
        // LoadSettings expects.
        dir.Write(kIni, cp1251::Encode(std::string("[Settings]\r\n") + c.entries));
        c.check(LoadSettings(dir.internal(kIni), dir.internal()));
    }
}

// Texts of any length come back whole, escaped companions included (a long target folder of
// letters Windows-1251 lacks lives in its companion alone).
TEST(SaveSettings, LongTextsComeBackWhole) {
    // The lengths lie just below, at and well above 1024, where a reader with a fixed buffer would
    // cut the text.
    for (size_t n : {1023u, 1024u, 1502u, 100000u}) {
        SCOPED_TRACE(n);
        TempDir dir;
        Settings saved = LoadSettings(dir.internal(kIni), dir.internal());
        saved.criteria.number.clear();
        // Adds two characters at a time, giving 0|2|4|6|8|0| and so on. For n = 1023 the loop
        // stops at 1024 and the resize drops the last |. The text is ASCII, so no letter is split.
        while (saved.criteria.number.size() < n)
            saved.criteria.number += std::to_string(saved.criteria.number.size() % 10) + "|";
        saved.criteria.number.resize(n);
        saved.dirTarget = "/";
        // The letter takes two bytes in UTF-8 and the text starts with one byte, so an odd n is
        // filled exactly: 1 + 2 * 511 = 1023. For n = 1024 the loop stops at 1023 and the resize
        // adds one x. It never cuts a letter in half, which would make the text invalid UTF-8.
        while (saved.dirTarget.size() + 2 <= n)
            saved.dirTarget += "ğ";
        saved.dirTarget.resize(n, 'x');
        saved.sourceFormat = std::string(n - 1, ' ') + "<";  // blanks at its start
        ASSERT_TRUE(SaveSettings(dir.internal(kIni), saved).ok());
        EXPECT_EQ(LoadSettings(dir.internal(kIni), dir.internal()), saved);
        // Reads the plain key alone: an ASCII text must be whole there, without help from a
        // companion.
        EXPECT_EQ(INIRead(dir.internal(kIni), kSettingsSection, "Number", ""),
                  saved.criteria.number);
        // Saved again over itself, nothing is lost either.
        ASSERT_TRUE(
            SaveSettings(dir.internal(kIni), LoadSettings(dir.internal(kIni), dir.internal()))
                .ok());
        EXPECT_EQ(LoadSettings(dir.internal(kIni), dir.internal()), saved);
    }
}

TEST(SaveSettings, KeepsTheRestOfTheFile) {
    TempDir dir;
    dir.Write(kIni,
              "[Settings]\r\nLogFormat=<ID>\r\nProgram=/usr/bin/reader\r\nFileChoice=1\r\n"
              "\r\n[Other]\r\nA=1\r\n");
    Settings s = LoadSettings(dir.internal(kIni), dir.internal());
    // The stored 1 differs from the default 0, so the check at the end can tell a choice that was
    // kept from one that was reset.
    EXPECT_EQ(s.fileChoice, 1);
    s.fileChoice = -1;  // no button chosen: the stored choice stays
    ASSERT_TRUE(SaveSettings(dir.internal(kIni), s).ok());

    const std::string text = dir.Read(kIni);
    // LogFormat and Program stand in the same section but are no fields of Settings, so saving
    // must leave lines it does not know, as well as other sections.
    for (const char* kept : {"LogFormat=<ID>\r\n", "Program=/usr/bin/reader\r\n",
                             "FileChoice=1\r\n", "[Other]\r\nA=1"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
}

TEST(SaveSettings, AFileThatCannotBeReplacedIsAnError) {
    TempDir dir;
    // A folder in the way of the file: nothing can be written there.
    dir.Write("blocked/" + std::string(kIni) + "/x", "");
    // Writing x below it has made a folder with the INI file's own name. It is not empty, so
    // neither opening it as a file nor renaming a new file onto it can succeed, whatever rights
    // the user running the test has.
    const std::string path = JoinPath(dir.internal("blocked"), kIni);
    EXPECT_FALSE(SaveSettings(path, Settings{}).ok());
}

TEST(SaveSettings, EveryTextComesBackWholeAlsoOneWindows1251CannotHold) {
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"a letter Windows-1251 lacks", "/home/jürgen/Книги"},
        {"a four-byte character", "/книги/𝄞"},
        {"a percent sign beside one", "50% – ü"},
        {"line breaks", "първи\nвтори\r\nтрети"},
        {"blanks at the ends", "  в средата \t"},
        {"quotes around", "\"цитат\""},
        {"Cyrillic and Latin alone", "Книги и Books"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Settings saved = LoadSettings(dir.internal(kIni), dir.internal());
        // The same text goes into a folder setting and a criterion, so both kinds of field are
        // held to the same rule.
        saved.dirTarget = c.value;
        saved.criteria.title = c.value;
        ASSERT_TRUE(SaveSettings(dir.internal(kIni), saved).ok());
        const Settings loaded = LoadSettings(dir.internal(kIni), dir.internal());
        EXPECT_EQ(loaded.dirTarget, c.value);
        EXPECT_EQ(loaded.criteria.title, c.value);
        // The file stays Windows-1251 of single lines that any reader of it takes.
        const std::string text = dir.Read(kIni);
        EXPECT_EQ(cp1251::Encode(cp1251::Decode(text)), text);
        // Equal counts mean as many LF as CR. The lone LF in the line breaks case, written raw,
        // would add one piece to the first split only. A raw CR LF would keep the counts equal,
        // but the value comparison above would catch the text cut short.
        EXPECT_EQ(Split(cp1251::Decode(text), '\n').size(),
                  Split(cp1251::Decode(text), '\r').size());
        // Saved again unchanged, the file is the same.
        ASSERT_TRUE(SaveSettings(dir.internal(kIni), loaded).ok());
        // Guards against escaping twice: if the % of "50% – ü" were escaped anew on each save, the
        // file would change every time.
        EXPECT_EQ(dir.Read(kIni), text);
    }
}

TEST(LoadSettings, AValueChangedByHandWinsOverItsWholeForm) {
    TempDir dir;
    Settings saved = LoadSettings(dir.internal(kIni), dir.internal());
    saved.dirTarget = "/home/jürgen/Книги";
    saved.dirSource = "/srv/lib";
    ASSERT_TRUE(SaveSettings(dir.internal(kIni), saved).ok());
    // The plain key shows ü as ?, which is all that a reader unaware of the companion gets.
    EXPECT_EQ(INIRead(dir.internal(kIni), "Settings", "DirTarget", ""), "/home/j?rgen/Книги");

    // Changes the plain key only, as an editor would. The companion written for the older folder
    // no longer fits it, so loading must prefer the plain value or the user's edit would be
    // ignored.
    ASSERT_TRUE(INIWrite(dir.internal(kIni), "Settings", "DirTarget", "/home/anna/Книги").ok());
    EXPECT_EQ(LoadSettings(dir.internal(kIni), dir.internal()).dirTarget, "/home/anna/Книги");

    // Saving a value the file holds as it is leaves no whole form behind.
    saved.dirTarget = "/home/anna/Книги";
    ASSERT_TRUE(SaveSettings(dir.internal(kIni), saved).ok());
    // Every text saved here now fits Windows-1251, so the whole file can be searched. A stale
    // companion left behind could bring the old folder back.
    EXPECT_EQ(cp1251::Decode(dir.Read(kIni)).find(".Unicode"), std::string::npos);
}

TEST(LoadSettings, FilesWrittenBeforeReadAsTheyDid) {
    TempDir dir;
    dir.Write(kIni, cp1251::Encode("[Settings]\r\nDirTarget=/home/j?rgen/50%41\r\n"
                                   "Title=%D0%90\r\n"));
    // With no companion beside them, ? and % are ordinary characters. Escapes decoded in a plain
    // key would turn 50%41 into 50A and the title into a single Cyrillic letter.
    const Settings loaded = LoadSettings(dir.internal(kIni), dir.internal());
    EXPECT_EQ(loaded.dirTarget, "/home/j?rgen/50%41");
    EXPECT_EQ(loaded.criteria.title, "%D0%90");
}

TEST(SaveSettings, AUserIniFileKeptElsewhereBehindALinkStaysThere) {
    TempDir root;
    root.Write("dots/pavrenta.ini", cp1251::Encode("[Settings]\r\nAuthor=стар\r\n"));
    // Owner-only rights, narrower than a new file usually gets, so a save that makes a new file
    // without carrying the rights over is noticed below.
    std::filesystem::permissions(
        root.path() / "dots" / "pavrenta.ini",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_directories(root.path() / "prog");
    // The relative target is resolved from the folder holding the link, prog, and not from the
    // working folder.
    std::filesystem::create_symlink("../dots/pavrenta.ini", root.path() / "prog" / kIni);
    const std::string ini = root.internal("prog\\" + std::string(kIni));
    Settings saved = LoadSettings(ini, root.internal("prog"));
    EXPECT_EQ(saved.criteria.author, "стар");
    saved.criteria.author = "нов";

    ASSERT_TRUE(SaveSettings(ini, saved).ok());

    // Renaming a new file onto the link's own path would replace the link with a plain file and
    // leave the old text in dots. The new text has to land in the file the link points to.
    EXPECT_TRUE(std::filesystem::is_symlink(root.path() / "prog" / kIni));
    EXPECT_EQ(INIRead(root.internal("dots\\pavrenta.ini"), "Settings", "Author", ""), "нов");
    EXPECT_EQ(std::filesystem::status(root.path() / "dots" / "pavrenta.ini").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(LoadSettings(ini, root.internal("prog")).criteria.author, "нов");
}

}  // namespace
}  // namespace pf
