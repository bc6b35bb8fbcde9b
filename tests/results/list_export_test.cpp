/*
 * Runs the list export against a temporary program folder and compares the written file byte for
 * byte with the expected text. A test makes a catalogue, may store an ini and an older export
 * beside it, then calls ExportList, or ExportResultLines with lines already filled. The result is
 * read back from the folder, and the messages for the user come from a recording sink. Where the
 * export is stopped or the index has changed under it, the old list must still be there untouched.
 */
#include "results/list_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/cp1251.h"
#include "results/result_list.h"
#include "results/works.h"

namespace pf {
namespace {

using test::MakeCatalogue;
using test::RecordingSink;
using test::TempDir;
using test::Work;

const std::vector<Work> kWorks = {
    {.authors = "Пейо Янков", .title = "Стихове"},
    {.authors = "Иван Вълев", .series = "Хрониките", .seriesNumber = "3", .title = "Под липите"},
    {.authors = "Име Фамилия", .title = "Заглавие?"},
    {.authors = "Алеко Кантарев", .title = "Бай Гочо"},
};

// The one message of an export that went through, an empty list included. Tests compare the whole
// list of messages with it, so an extra or a missing one fails too.
const UserMessage kDone{"Списъкът е експортиран във файл \"pavrenta.filter.log\"",
                        "pavrenta.filter", MessageIcon::None};

TEST(ExportList, WritesOneLinePerSelectedWorkInWorkNumberOrder) {
    // Works 2 and 3 are selected in each case, so two lines come out. An absent TargetFormat and
    // an empty one are different cases: without the key the built-in path template is used, while
    // an empty value expands to nothing and leaves just ".mobi" on each line. In the path forms
    // "Заглавие?" loses its question mark through the normalize pair; in the list forms it keeps
    // it.
    struct Case {
        const char* name;
        ExportForm form;
        const char* storedIni;
        std::string expected;  // UTF-8 text of the file
    } cases[] = {
        {"list lines from the stored template", ExportForm::List,
         "[Settings]\r\nLogFormat=<ID>. <TITLE>\r\n", "2. Под липите\r\n3. Заглавие?\r\n"},
        {"list lines from the default template", ExportForm::List, "",
         "2. Иван Вълев - Хрониките - 3. Под липите ( / )\r\n"
         "3. Име Фамилия - Заглавие? ( / )\r\n"},
        {"mobi paths; a work without series loses its series parts", ExportForm::MobiPaths, "",
         "И/Иван Вълев/Хрониките/Иван Вълев - Х - 3. Под липите.mobi\r\n"
         "И/Име Фамилия/Име Фамилия - Заглавие.mobi\r\n"},
        {"stored target template with .mobi appended", ExportForm::TargetMobiPaths,
         "[Settings]\r\nTargetFormat=<ID5>\\<TITLE>\r\n",
         "00002/Под липите.mobi\r\n00003/Заглавие.mobi\r\n"},
        {"stored empty target template", ExportForm::TargetMobiPaths,
         "[Settings]\r\nTargetFormat=\r\n", ".mobi\r\n.mobi\r\n"},
        {"no stored target template", ExportForm::TargetMobiPaths, "",
         "И/Иван Вълев/Хрониките/Иван Вълев - Х - 3. Под липите.mobi\r\n"
         "И/Име Фамилия/Име Фамилия - Заглавие.mobi\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (*c.storedIni)
            dir.Write(std::string(kUserIniName), c.storedIni);
        // An older export is in place beforehand, so text that was appended, or a tail left over
        // from the old file, would show up in the comparison.
        dir.Write(std::string(kListFileName), "an earlier, longer export\r\n");
        Catalogue catalogue = MakeCatalogue(dir, kWorks, {2, 3});
        catalogue.normalize = {{"?", ""}};  // only the path forms normalize
        Settings live;
        live.targetFormat = "<TITLE>";  // the window's template; the stored one counts
        RecordingSink sink;

        ASSERT_TRUE(ExportList(catalogue, live, c.form, sink).ok());
        // The file is written in cp1251, while the expected text in the table is UTF-8, so it is
        // encoded before the bytes are compared.
        EXPECT_EQ(dir.Read(kListFileName), cp1251::Encode(c.expected));
        EXPECT_EQ(sink.told, std::vector<UserMessage>{kDone});
    }
}

TEST(ExportList, AnEmptySelectionGivesAnEmptyFile) {
    TempDir dir;
    dir.Write(std::string(kListFileName), "old\r\n");
    // A selection holding only row 0 stands for a filter run that matched nothing; works are
    // numbered from 1. The export must then empty the old file, not leave or remove it, and still
    // report that it is done.
    Catalogue catalogue = MakeCatalogue(dir, kWorks, {0});
    RecordingSink sink;
    ASSERT_TRUE(ExportList(catalogue, Settings{}, ExportForm::List, sink).ok());
    EXPECT_TRUE(dir.Exists(kListFileName));
    EXPECT_EQ(dir.Read(kListFileName), "");
    EXPECT_EQ(sink.told, std::vector<UserMessage>{kDone});
}

// A stop asked for part way leaves the old list whole and says nothing; the progress reported
// before it rises and stays within 0 to 100.
TEST(ExportList, AStopLeavesTheOldListAndTellsNothing) {
    class StopAfter : public RecordingSink {
      public:
        explicit StopAfter(int polls) : m_polls(polls) {}
        // Answers "go on" for the first m_polls calls and "stop" from then on. With 2 the counter
        // goes 1, 0, -1, so the third call stops the export; with 0 the first one does.
        bool StopRequested() override { return --m_polls < 0; }
        void Progress(double percent) override { reported.push_back(percent); }
        std::vector<double> reported;

      private:
        int m_polls;
    };
    for (int polls : {0, 2, 4}) {
        SCOPED_TRACE(polls);
        TempDir dir;
        dir.Write(std::string(kListFileName), "old\r\n");
        // There must be enough works for the export to ask at least five times. With fewer
        // questions the run with 4 polls would finish and replace the old list.
        Catalogue catalogue = MakeCatalogue(dir, std::vector<Work>(20000, kWorks[0]));
        StopAfter sink(polls);
        EXPECT_TRUE(ExportList(catalogue, Settings{}, ExportForm::List, sink).ok());
        EXPECT_EQ(dir.Read(kListFileName), "old\r\n");
        EXPECT_TRUE(sink.told.empty());
        // One progress report is expected for each poll that let the work go on: none for 0 polls,
        // two for 2, four for 4. A poll answered with "stop" must not be followed by a report.
        EXPECT_EQ(sink.reported.size(), static_cast<size_t>(std::min(polls, 4)));
        EXPECT_TRUE(std::is_sorted(sink.reported.begin(), sink.reported.end()));
        for (double percent : sink.reported)
            EXPECT_TRUE(percent > 0 && percent <= 100);
    }
}

TEST(ExportList, AFileThatCannotBeWrittenIsReportedAndNotClaimedDone) {
    TempDir dir;
    // A directory cannot be opened for writing whatever rights the user has, so the failure also
    // occurs when the tests run as root.
    dir.Write(std::string(kListFileName) + "/in-the-way", "");  // a folder under the file's name
    Catalogue catalogue = MakeCatalogue(dir, kWorks);
    RecordingSink sink;
    EXPECT_FALSE(ExportList(catalogue, Settings{}, ExportForm::List, sink).ok());
    ASSERT_EQ(sink.told.size(), 1u);
    EXPECT_EQ(sink.told[0].title, "Грешка");
    EXPECT_EQ(sink.told[0].icon, MessageIcon::Exclamation);
    EXPECT_NE(sink.told[0].text.find("pavrenta.filter.log"), std::string::npos);
}

// The catalogue loaded from its index file, which another program cuts or writes after the
// load: the lines made from it are not written, the old list stays, and the user is told why.
TEST(ExportList, AnIndexCutOrWrittenSinceTheLoadWritesNoList) {
    std::vector<Work> works;
    for (int k = 1; k <= 400; ++k)
        works.push_back(
            {.title = "Заглавие " + std::to_string(k), .labels = std::string(200, 'x')});
    enum class Change { CutToAThird, CutByAFewBytes, WrittenInPlace };
    for (const Change change :
         {Change::CutToAThird, Change::CutByAFewBytes, Change::WrittenInPlace}) {
        SCOPED_TRACE(static_cast<int>(change));
        TempDir dir;
        dir.Write(std::string(kUserIniName), "[Settings]\r\nLogFormat=<ID>. <TITLE>\r\n");
        dir.Write(std::string(kListFileName), "an earlier export\r\n");
        dir.Write(std::string(kIndexFileName), test::IndexBytes(works));
        const std::string index = NativePath(dir.internal(kIndexFileName));
        // The index gets a modification time far in the past before it is loaded. Any later change
        // then carries a clearly different time; without this, a change made right after the load
        // could fall within the same tick of the file system's clock.
        const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), old, 0), 0);
        Catalogue catalogue = MakeCatalogue(dir, {});
        auto loaded = LoadIndex(dir.internal());
        ASSERT_TRUE(loaded.ok());
        catalogue.works = std::move(loaded).value();
        // The catalogue was made with no works and its table then replaced by the loaded one, so
        // the number of matches has to be set to the 400 works by hand.
        catalogue.filter.matchTotal = static_cast<int32_t>(works.size());
        const auto size = static_cast<off_t>(std::filesystem::file_size(index));
        switch (change) {
            case Change::CutToAThird:
                ASSERT_EQ(::truncate(index.c_str(), size / 3), 0);
                break;
            case Change::CutByAFewBytes:
                ASSERT_EQ(::truncate(index.c_str(), size - 3), 0);
                break;
            case Change::WrittenInPlace: {
                // One byte is written over the first one, so the file keeps its length. Unlike the
                // two cuts, this change cannot be noticed from the size.
                const int fd = ::open(index.c_str(), O_WRONLY);
                ASSERT_EQ(::pwrite(fd, "9", 1, 0), 1);
                ::close(fd);
                break;
            }
        }
        RecordingSink sink;

        const Status exported = ExportList(catalogue, Settings{}, ExportForm::List, sink);

        ASSERT_FALSE(exported.ok());
        EXPECT_EQ(exported.error(), IndexChangedError(catalogue.programFolder));
        // The user sees a fixed first line followed by the report of the same error the call
        // returned, so the message and the returned status cannot drift apart.
        EXPECT_EQ(sink.told, (std::vector<UserMessage>{{"Списъкът не е експортиран.\r\n" +
                                                            FailureReport(exported.error()),
                                                        "Грешка", MessageIcon::Exclamation}}));
        EXPECT_EQ(dir.Read(kListFileName), "an earlier export\r\n");
    }
}

TEST(ExportResultLines, FollowsTheListOrderWhereTheMainWindowFollowsWorkNumbers) {
    TempDir dir;
    dir.Write(std::string(kUserIniName), "[Settings]\r\nLogFormat=<TITLE>\r\n");
    Catalogue catalogue = MakeCatalogue(dir, kWorks);
    catalogue.normalize = {{"?", ""}};  // list lines are not normalized
    RecordingSink sink;
    ResultList list = OpenResultList(catalogue, ".", sink);
    list.SortBy(ByTitle);

    // ExportResultLines writes the lines in the order it is handed them. FillList follows the list
    // as sorted by title, so "Бай Гочо", work 4, comes first.
    ASSERT_TRUE(
        ExportResultLines(catalogue.programFolder, FillList(list, catalogue, Settings{}), sink)
            .ok());
    EXPECT_EQ(dir.Read(kListFileName),
              cp1251::Encode("Бай Гочо\r\nЗаглавие?\r\nПод липите\r\nСтихове\r\n"));

    // ExportList builds its lines from the catalogue again and knows nothing of the sorted list,
    // so the same works come out as 1 to 4 and replace the file just written.
    ASSERT_TRUE(ExportList(catalogue, Settings{}, ExportForm::List, sink).ok());
    EXPECT_EQ(dir.Read(kListFileName),
              cp1251::Encode("Стихове\r\nПод липите\r\nЗаглавие?\r\nБай Гочо\r\n"));
    EXPECT_EQ(sink.told, (std::vector<UserMessage>{kDone, kDone}));
}

}  // namespace
}  // namespace pf
