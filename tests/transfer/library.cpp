/*
 * Sets up a whole transfer in temporary folders and reads its results back as plain strings. The
 * constructor fills the settings, SetWorks builds the catalogue and the source files from them,
 * and Files and LogLines turn the target folder and the log into values a test can compare.
 * Settings that shape the source files, such as the extension, must therefore be changed before
 * SetWorks.
 */
#include "library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/cp1251.h"
#include "platform/process.h"
#include "transfer/error_log.h"

namespace pf::test {

namespace fs = std::filesystem;

void RecordingSink::State(const TransferProgress& progress) {
    percents.push_back(progress.percent);
    copiedCounts.push_back(progress.copiedCount);
}

bool RecordingSink::StopRequested() {
    // stopWhen is asked first and on every call, so a test may also use it to count calls or
    // change files during a run.
    if (stopWhen && stopWhen())
        return true;
    // With stopAfterStates at 2 this turns true once two percents are recorded; at 0 it is true
    // before any state.
    return stopAfterStates >= 0 && static_cast<int>(percents.size()) >= stopAfterStates;
}

std::string Content(size_t row) {
    return "content " + std::to_string(row);
}

Library::Library() {
    catalogue.programFolder = program.internal();
    settings.dirSource = source.path().string();
    settings.dirTarget = target.path().string();
    settings.extension = ".fb2";
    settings.sourceFormat = "<ID>";
    settings.targetFormat = "<TITLE>";
    settings.libraryAddress = "http://library.example";
}

void Library::SetWorks(const std::vector<Work>& works) {
    catalogue.works = TableOf(works, {.title = "Book", .weight = "10"});
    MarkSelected(catalogue, SelectedRows(works));
    for (size_t row = 1; row <= works.size(); ++row) {
        if (works[row - 1].inSource)
            source.Write(std::to_string(row) + settings.extension, Content(row));
    }
}

namespace {

std::string ReadAll(const fs::path& file) {
    std::string bytes;
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

std::string ArchiveEntries(const fs::path& archive) {
    TempDir out;
    auto child = StartProcess("7za", {"x", "-y", "-o" + out.path().string(), archive.string()});
    if (!child || !child->WaitFor(std::chrono::seconds(30)) || child->ExitCode() != 0)
        return ReadAll(archive);  // not an archive: its bytes, as for any other file
    std::string text = "zip:";
    for (const auto& [name, bytes] : Library::Files(out.path()))
        text += name + "=" + bytes + ";";
    return text;
}

}  // namespace

std::map<std::string, std::string> Library::Files(const fs::path& folder) {
    // The map sorts by name, so the order in which the folder is walked does not reach the
    // comparisons.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_directory())
            files[name + "/"] = "";
        else if (entry.path().extension() == ".zip")
            files[name] = ArchiveEntries(entry.path());
        else
            files[name] = ReadAll(entry.path());
    }
    return files;
}

std::vector<std::string> Library::LogLines() const {
    const std::string bytes = program.Read(kErrorLogName);
    std::vector<std::string> lines;
    if (bytes.empty())
        return lines;
    EXPECT_TRUE(bytes.ends_with("\r\n")) << "the last entry has no CR LF";
    size_t start = 0;
    while (start < bytes.size()) {
        // Without a closing CR LF the rest of the bytes becomes the last line: npos minus start
        // reaches past the end, and substr cuts it there.
        const size_t end = bytes.find("\r\n", start);
        lines.push_back(cp1251::Decode(bytes.substr(start, end - start)));
        start = end == std::string::npos ? bytes.size() : end + 2;
    }
    return lines;
}

}  // namespace pf::test
