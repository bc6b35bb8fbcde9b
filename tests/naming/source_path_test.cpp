#include "naming/source_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "naming/templates.h"
#include "naming/works.h"
#include "platform/paths.h"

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
             s.targetFormat = "<FL>\\<TITLE> <SN>";
             s.targetTransliterate = s.targetSpaceReplace = true;
         },
         "D:\\pavrenta\\00001-01000\\00003.fb2", "D:\\pavrenta_filtered\\I\\Заглавиe_2.fb2"},
    });
}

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
        for (const auto& [path, folder] : {std::pair{paths.source, std::string("/srv/lib/")},
                                           std::pair{paths.target, std::string("/home/u/out/")}}) {
            const std::string normal =
                std::filesystem::path(NativePath(path)).lexically_normal().string();
            EXPECT_TRUE(normal.starts_with(folder)) << normal;
        }
    }
    const SourceTarget series = ResolveSourcePath(catalogue, settings, 1);
    EXPECT_EQ(series.target, "\\home\\u\\out\\И\\Име Фамилия\\__\\Име Фамилия - Заглавие.fb2");
}

}  // namespace
}  // namespace pf
