/*
 * Checks the pair of paths that ResolveSourcePath builds for one catalogue row, a source and a
 * target. The table tests go through RunCases, which makes a fresh catalogue and settings for a
 * case, lets the case change the settings and compares both paths. The later tests call
 * ResolveSourcePath themselves, since they need several rows, only one of the paths or the disk.
 * The length test also creates its files under a temporary folder and hands its targets to
 * NumberedName, so that a numbered repeat meets the same limit.
 */
#include "naming/source_path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "base/utf8.h"
#include "config/ini.h"
#include "naming/cleanup.h"
#include "naming/templates.h"
#include "naming/works.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::CatalogueOf;
using test::RowOf;
using test::Work;

Settings BaseSettings() {
    Settings s;
    s.dirSource = "D:\\pavrenta";
    s.dirTarget = "D:\\pavrenta_filtered";
    s.extension = ".fb2";
    s.sourceFormat = std::string(GroupNameTemplate);
    s.targetFormat = std::string(DefaultNameTemplate);
    return s;
}

// The adjust member is a plain function pointer, so a case's lambda may capture nothing; the long
// folder name of a later case is therefore built inside its lambda.
struct Case {
    const char* name;
    Work work;
    void (*adjust)(Settings&);
    std::string source, target;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue catalogue = CatalogueOf({c.work});
        // The table covers three letters and tells capitals from small ones, so a mixed result
        // shows where it was applied: Име becomes Ime, while Фамилия becomes Фаmилия because small
        // и has no entry.
        catalogue.transliterate = {{"И", "I"}, {"м", "m"}, {"е", "e"}};
        Settings settings = BaseSettings();
        c.adjust(settings);
        const SourceTarget paths = ResolveSourcePath(catalogue, settings, RowOf(c.work));
        EXPECT_EQ(paths.source, c.source);
        EXPECT_EQ(paths.target, c.target);
    }
}

TEST(ResolveSourcePath, SourceFromAFolderOrAServer) {
    RunCases({
        {"folder without final backslash",
         {.row = 7},
         [](Settings&) {},
         "D:\\pavrenta\\00001-01000\\00007.fb2",
         "D:\\pavrenta_filtered\\И\\Име Фамилия\\Име Фамилия - Заглавие.fb2"},
        {"folder with final backslash",
         {.row = 7},
         [](Settings& s) { s.dirSource += "\\"; },
         "D:\\pavrenta\\00001-01000\\00007.fb2",
         "D:\\pavrenta_filtered\\И\\Име Фамилия\\Име Фамилия - Заглавие.fb2"},
        {"POSIX folder",
         {.row = 7},
         [](Settings& s) { s.dirSource = "/home/u/lib"; },
         "\\home\\u\\lib\\00001-01000\\00007.fb2",
         "D:\\pavrenta_filtered\\И\\Име Фамилия\\Име Фамилия - Заглавие.fb2"},
        {"POSIX folder with final slash",
         {.row = 7},
         [](Settings& s) { s.dirSource = "/home/u/lib/"; },
         "\\home\\u\\lib\\00001-01000\\00007.fb2",
         "D:\\pavrenta_filtered\\И\\Име Фамилия\\Име Фамилия - Заглавие.fb2"},
        {"server without final slash",
         {.row = 1234},
         [](Settings& s) {
             s.dirSource = "http://books.example";
             s.extension = ".epub";
             s.sourceSpaceReplace = s.sourceTransliterate = true;
         },
         "http://books.example/text/1234.epub",
         "D:\\pavrenta_filtered\\И\\Име Фамилия\\Име Фамилия - Заглавие.epub"},
        {"server with final slash",
         {.row = 1234},
         [](Settings& s) {
             s.dirSource = "http://books.example:8080/";
             s.extension = ".epub";
         },
         "http://books.example:8080/text/1234.epub",
         "D:\\pavrenta_filtered\\И\\Име Фамилия\\Име Фамилия - Заглавие.epub"},
        {"upper-case scheme is a folder",
         {.row = 7},
         [](Settings& s) { s.dirSource = "HTTP://x"; },
         "HTTP:\\x\\00001-01000\\00007.fb2",
         "D:\\pavrenta_filtered\\И\\Име Фамилия\\Име Фамилия - Заглавие.fb2"},
        {"network path loses a backslash",
         {.row = 7},
         [](Settings& s) {
             s.dirSource = "\\\\server\\share";
             s.dirTarget = "\\\\server\\out\\";
         },
         "\\server\\share\\00001-01000\\00007.fb2",
         "\\server\\out\\И\\Име Фамилия\\Име Фамилия - Заглавие.fb2"},
        {"empty templates",
         {.row = 7},
         [](Settings& s) { s.sourceFormat = s.targetFormat = ""; },
         "D:\\pavrenta\\.fb2",
         "D:\\pavrenta_filtered\\.fb2"},
    });
}

TEST(ResolveSourcePath, NameOptionsWorkOnTheNameOnly) {
    const Work series{.row = 3, .series = "Поредица", .seriesNumber = "2"};
    RunCases({
        {"target spaces replaced, folder keeps its spaces",
         {.row = 7},
         [](Settings& s) {
             s.dirTarget = "D:\\my books";
             s.targetSpaceReplace = true;
         },
         "D:\\pavrenta\\00001-01000\\00007.fb2",
         "D:\\my books\\И\\Име_Фамилия\\Име_Фамилия_-_Заглавие.fb2"},
        {"source options on the source template", series,
         [](Settings& s) {
             s.sourceFormat = "<AUTHOR> - <TITLE>";
             s.sourceTransliterate = s.sourceSpaceReplace = true;
         },
         "D:\\pavrenta\\Ime_Фаmилия_-_Заглавиe.fb2",
         "D:\\pavrenta_filtered\\И\\Име Фамилия\\Поредица\\Име Фамилия - П - 2. Заглавие.fb2"},
        {"target transliterated before spaces replaced", series,
         [](Settings& s) {
             // The template gives И\Заглавие 2, the table turns that into I\Заглавиe 2, and the
             // space then becomes an underscore. The backslash between the levels is left alone.
             s.targetFormat = "<FL>\\<TITLE> <SN>";
             s.targetTransliterate = s.targetSpaceReplace = true;
         },
         "D:\\pavrenta\\00001-01000\\00003.fb2", "D:\\pavrenta_filtered\\I\\Заглавиe_2.fb2"},
    });
}

// Both paths of the long title end at 100 letters, because the TITLE tag cuts its value before a
// path is built from it. The long folder shows the cut that belongs to the target alone.
TEST(ResolveSourcePath, TargetPartsAreCutButTheSourceIsNot) {
    const std::string title150(150, 't');
    const std::string longFolder(120, 'f');
    RunCases({
        {"long title",
         {.row = 7, .title = title150},
         [](Settings& s) { s.sourceFormat = s.targetFormat = "<TITLE>"; },
         "D:\\pavrenta\\" + std::string(100, 't') + ".fb2",
         "D:\\pavrenta_filtered\\" + std::string(100, 't') + ".fb2"},
        {"long target folder part",
         {.row = 7},
         [](Settings& s) {
             s.dirTarget = "D:\\" + std::string(120, 'f');
             s.targetFormat = "<ID5>";
         },
         "D:\\pavrenta\\00001-01000\\00007.fb2",
         "D:\\" + std::string(100, 'f') + "\\00007.fb2"},
    });
}

// The title is cut to 100 characters by its tag; a template may add to it.
TEST(ResolveSourcePath, ExtensionIsAddedAfterTheCut) {
    Catalogue catalogue = CatalogueOf({{.row = 1, .title = std::string(100, 't')}});
    Settings settings = BaseSettings();
    // The name is now 120 characters long. The target loses the 20 added letters and then gets
    // .fb2, 104 characters in total; the source keeps them and reaches 124. A cut made after
    // adding the extension would take .fb2 away.
    settings.targetFormat = "<TITLE>" + std::string(20, 'u');
    settings.sourceFormat = settings.targetFormat;
    const SourceTarget paths = ResolveSourcePath(catalogue, settings, 1);
    EXPECT_EQ(paths.target, "D:\\pavrenta_filtered\\" + std::string(100, 't') + ".fb2");
    EXPECT_EQ(paths.source,
              "D:\\pavrenta\\" + std::string(100, 't') + std::string(20, 'u') + ".fb2");
}

TEST(ResolveSourcePath, CatalogueValuesNeverLeaveTheFolders) {
    const std::vector<Work> works = {
        {.row = 1, .series = ".."},
        {.row = 2, .authors = "..", .title = "..\\..\\x"},
        {.row = 3, .title = "../../etc/passwd"},
        {.row = 4, .authors = ".", .title = "."},
    };
    Catalogue catalogue = CatalogueOf(works);
    Settings settings = BaseSettings();
    settings.dirSource = "/srv/lib";
    settings.dirTarget = "/home/u/out";
    settings.sourceFormat = "<SERIE>\\<AUTHOR>\\<TITLE>";
    for (const Work& w : works) {
        SCOPED_TRACE(w.row);
        const SourceTarget paths = ResolveSourcePath(catalogue, settings, w.row);
        // The folders end in a slash here, so that a sibling such as /srv/library does not pass as
        // lying in /srv/lib.
        for (const auto& [path, folder] : {std::pair{paths.source, std::string("/srv/lib/")},
                                           std::pair{paths.target, std::string("/home/u/out/")}}) {
            // lexically_normal resolves the dots by text alone, without looking at the disk, so
            // neither folder has to exist. NativePath comes first because POSIX does not treat the
            // backslashes of these paths as separators.
            const std::string normal =
                std::filesystem::path(NativePath(path)).lexically_normal().string();
            EXPECT_TRUE(normal.starts_with(folder)) << normal;
        }
    }
    const SourceTarget series = ResolveSourcePath(catalogue, settings, 1);
    EXPECT_EQ(series.target, "\\home\\u\\out\\И\\Име Фамилия\\__\\Име Фамилия - Заглавие.fb2");
}

std::string Repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out.append(piece);
    return out;
}

// Moves on by the decoded length and stops at the first sequence that does not decode. A
// three-byte dash cut after its second byte fails there; an empty text passes.
bool IsWholeUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const utf8::Decoded d = utf8::DecodeAt(s, i);
        if (!d.valid)
            return false;
        i += d.length;
    }
    return true;
}

// Every part of a target path, ".zip" added, as the file system takes it: at most 255 bytes
// and no character cut in two; and the path can really be made under a temporary folder.
void ExpectEveryFileSystemTakes(const std::string& target, std::string_view extension) {
    ASSERT_TRUE(target.ends_with(extension)) << target;
    const std::string packed = target + ".zip";
    for (std::string_view part : Split(packed, '\\')) {
        EXPECT_LE(part.size(), kMaxNameBytes) << part;
        EXPECT_TRUE(IsWholeUtf8(part)) << part;
    }
    test::TempDir disk;
    // Text before the first backslash, such as a drive, is dropped and the rest is hung below the
    // temporary folder. The target must hold a backslash: without one, find gives npos and substr
    // throws.
    const std::string onDisk = disk.internal() + packed.substr(packed.find('\\'));
    ASSERT_TRUE(MakeFolders(onDisk.substr(0, onDisk.rfind('\\'))).ok()) << onDisk;
    const int fd = ::open(NativePath(onDisk).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << std::strerror(errno) << ": " << onDisk.size() << " bytes";
    if (fd >= 0)
        ::close(fd);
}

// The room for a file name is 255 bytes less 4 for .zip and less the extension. With .fb2 that
// leaves 247: 82 dashes take 246 and an 83rd would need 249, while 61 four-byte characters take
// 244 and a 62nd would need 248. The extension of 20 bytes leaves 231, exactly 77 quotes.
TEST(ResolveSourcePath, EveryTargetPartFitsIn255BytesKeepingItsExtension) {
    const std::string dash = "—";   // three bytes
    const std::string quote = "„";  // three bytes
    const std::string zhe = "Ж";    // two bytes
    const std::string clef = "𝄞";   // four bytes
    struct LongCase {
        const char* name;
        std::string title;
        std::string series;
        std::string extension;
        std::string expectedName;  // the file name the target ends with
        std::string format = {};
    } cases[] = {
        {"100 three-byte characters", Repeat(dash, 100), "", ".fb2", Repeat(dash, 82) + ".fb2"},
        // The catalogue's cells hold no four-byte character; a template can.
        {"100 four-byte characters", "", "", ".fb2", Repeat(clef, 61) + ".fb2",
         Repeat(clef, 100) + "<TITLE>"},
        {"241 bytes stay", Repeat(quote, 41) + Repeat(zhe, 59), "", ".fb2",
         Repeat(quote, 41) + Repeat(zhe, 59) + ".fb2"},
        {"247 bytes stay", Repeat(quote, 47) + Repeat(zhe, 53), "", ".fb2",
         Repeat(quote, 47) + Repeat(zhe, 53) + ".fb2"},
        {"248 bytes lose their last character", Repeat(quote, 48) + Repeat(zhe, 52), "", ".fb2",
         Repeat(quote, 48) + Repeat(zhe, 51) + ".fb2"},
        {"255 bytes, cut inside no character", Repeat(zhe, 45) + Repeat(quote, 55), "", ".fb2",
         Repeat(zhe, 45) + Repeat(quote, 52) + ".fb2"},
        {"a long extension is kept", Repeat(quote, 100), "", ".extension-of-twenty",
         Repeat(quote, 77) + ".extension-of-twenty"},
        {"a long series folder", "Заглавие", Repeat(dash, 100), ".fb2", "Заглавие.fb2"},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue catalogue = CatalogueOf({{.row = 1, .series = c.series, .title = c.title}});
        Settings settings = BaseSettings();
        settings.dirTarget = "\\tmp\\target";
        settings.extension = c.extension;
        settings.targetFormat = !c.format.empty()  ? c.format
                                : c.series.empty() ? "<TITLE>"
                                                   : "<SERIE>\\<TITLE>";
        const std::string target = ResolveSourcePath(catalogue, settings, 1).target;
        EXPECT_TRUE(target.ends_with("\\" + c.expectedName)) << target;
        if (!c.series.empty()) {
            // A folder level gets no extension and no .zip, so it may use the full 255 bytes: 85
            // of the 100 dashes at three bytes each.
            EXPECT_EQ(target, "\\tmp\\target\\" + Repeat(dash, 85) + "\\" + c.expectedName);
        }
        ExpectEveryFileSystemTakes(target, c.extension);
        // A repeat's number goes in before the extension; the name makes room for it.
        for (int k : {2, 999999}) {
            // With their underscore the two numbers take 2 and 7 bytes. For a .fb2 name the larger
            // one leaves 240 of the 247 bytes, so a name that just fitted has to be shortened
            // again.
            const std::string numbered = NumberedName(target, c.extension, k);
            EXPECT_TRUE(numbered.ends_with("_" + std::to_string(k) + c.extension)) << numbered;
            ExpectEveryFileSystemTakes(numbered, c.extension);
        }
    }
}

// Line breaks and tabs become a space and the other control characters vanish. The two spaces from
// a carriage return and line feed remain, so this happens after the expansion has folded double
// spaces.
TEST(ResolveSourcePath, NoControlCharacterReachesATargetPath) {
    auto shipped = ReadIniSection(
        JoinPath(InternalPath(PF_SOURCE_DIR), "data\\pavrenta.filter.ini"), "Normalize");
    ASSERT_TRUE(shipped.ok());
    const struct {
        const char* name;
        ReplacementTable normalize;
    } tables[] = {
        {"the shipped [Normalize] table", *shipped},
        {"a hand-edited table without them", {{":", " -"}}},
    };
    const struct {
        std::string title;
        std::string expected;
    } titles[] = {
        {std::string("x\0y", 3), "xy"},
        {"a\nb", "a b"},
        {"a\r\nb", "a  b"},
        {"\x1b[1mbold\x7f", "[1mbold"},
        {"tab\there\nmore", "tab here more"},
        // The one C1 control a catalogue cell can hold: the index's unassigned byte 0x98.
        {"Кла\u0098денец\u0098", "Кладенец"},
    };
    // The expected names are the same under both tables, so the result must not depend on entries
    // that a user may delete.
    for (const auto& table : tables) {
        for (const auto& t : titles) {
            SCOPED_TRACE(std::string(table.name) + ": " + t.expected);
            Catalogue catalogue = CatalogueOf({{.row = 1, .title = t.title}});
            catalogue.normalize = table.normalize;
            // A transliteration table may bring one in again.
            catalogue.transliterate = {{"b", "b\x01"}};
            Settings settings = BaseSettings();
            settings.targetFormat = "<TITLE>\\<TITLE>";
            // Each b now brings a 0x01 with it, so the titles holding a b come out right only if
            // control characters are removed after transliteration.
            settings.targetTransliterate = true;
            const std::string target = ResolveSourcePath(catalogue, settings, 1).target;
            EXPECT_EQ(target, "D:\\pavrenta_filtered\\" + t.expected + "\\" + t.expected + ".fb2");
            for (size_t i = 0; i < target.size(); ++i) {
                // Where char is signed, the bytes of Cyrillic letters are negative and would count
                // as below 0x20 without this cast.
                const auto c = static_cast<unsigned char>(target[i]);
                EXPECT_FALSE(c < 0x20 || c == 0x7F) << int(c);
                // The C1 controls U+0080 to U+009F are written in UTF-8 as C2 followed by 80 to
                // 9F, so U+0098 is C2 98. From C2 A0 on come other characters. The index test
                // keeps the look ahead inside the text.
                EXPECT_FALSE(c == 0xC2 && i + 1 < target.size() &&
                             static_cast<unsigned char>(target[i + 1]) < 0xA0)
                    << "a C1 control at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace pf
