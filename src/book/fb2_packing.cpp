/*
 * Takes one FB2 out of a zip held in memory, and packs one into a new zip, with libzip loaded at
 * run time. Both directions first ask for the loaded library and pass on its problem when it could
 * not be loaded. Failures travel as message text, and a failed call leaves no partial book or
 * archive behind.
 */
#include "book/fb2_packing.h"

#include <memory>

#include "book/book_libraries.h"
#include "book/book_reading.h"
#include "book/epub_zip.h"

namespace pf {

using namespace book_detail;

UnpackedFb2 UnpackFb2(std::string_view zipBytes, const BookLimits& limits) {
    UnpackedFb2 out;
    if (zipBytes.size() > limits.maxFileBytes) {
        out.problem = kBookTooLarge;
        return out;
    }
    // The count is taken from the raw bytes, so an archive with too many entries is turned away
    // before libzip opens it.
    const std::optional<uint64_t> entries = ZipEntryCount(zipBytes);
    if (!IsZip(zipBytes) || !entries) {
        out.problem = kBookBrokenZip;
        return out;
    }
    if (*entries > kMostZipEntries) {
        out.problem = kBookTooLarge;
        return out;
    }
    const auto& loaded = LoadedZip();
    if (!loaded.problem.empty()) {
        out.problem = loaded.problem;
        return out;
    }
    const ZipLibrary& zip = loaded.functions;
    zip_error_t error;
    zip.errorInit(&error);
    // The 0 leaves the buffer with the caller: libzip reads straight from zipBytes, which must
    // stay in place until the archive is discarded.
    zip_source_t* source = zip.sourceBufferCreate(zipBytes.data(), zipBytes.size(), 0, &error);
    auto discard = [&zip](zip_t* z) { zip.discard(z); };
    std::unique_ptr<zip_t, decltype(discard)> archive(
        source ? zip.openFromSource(source, ZIP_RDONLY, &error) : nullptr, discard);
    zip.errorFini(&error);
    if (!archive) {
        // Opening takes over the source only when it succeeds; after a failure it is still ours to
        // free.
        if (source)
            zip.sourceFree(source);
        out.problem = kBookBrokenZip;
        return out;
    }
    const zip_int64_t chosen = FirstFb2(zip, archive.get());
    // Declared after the archive, so the file is closed before the archive it belongs to is
    // discarded.
    auto closeFile = [&zip](zip_file_t* f) { zip.fclose(f); };
    std::unique_ptr<zip_file_t, decltype(closeFile)> file(
        chosen < 0 ? nullptr : zip.fopenIndex(archive.get(), static_cast<zip_uint64_t>(chosen), 0),
        closeFile);
    if (!file) {
        out.problem = kBookBrokenZip;
        return out;
    }
    out.name = zip.getName(archive.get(), static_cast<zip_uint64_t>(chosen), 0);
    // The sizes an archive declares may lie: what comes out is counted, a byte over the limit
    // enough to tell.
    char buffer[1 << 16];
    for (;;) {
        const zip_int64_t got = zip.fread(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            out.problem = kBookBrokenZip;
            break;
        }
        if (got == 0)
            break;
        // Checked before appending, so out.bytes never grows past the limit.
        if (out.bytes.size() + static_cast<uint64_t>(got) > limits.maxBookBytes) {
            out.problem = kBookTooLarge;
            break;
        }
        out.bytes.append(buffer, static_cast<size_t>(got));
    }
    if (!out.problem.empty())
        out.bytes.clear();
    return out;
}

std::string PackFb2(std::string_view entryName, std::string_view fb2, int64_t modified,
                    std::string& zip) {
    zip.clear();
    const auto& loaded = LoadedZip();
    if (!loaded.problem.empty())
        return loaded.problem;
    uint16_t dosTime = 0, dosDate = 0;
    DosTimeOf(modified, dosTime, dosDate);
    EpubArchive archive(loaded.functions, dosTime, dosDate, nullptr);
    if (!archive.ok() || !archive.Add(entryName, fb2, EpubArchive::Method::Deflate))
        return std::string(kBookUnreadable);
    // Collects the finished archive piece by piece; returning true lets the writing go on.
    const auto closed = archive.Close([&zip](std::string_view piece) {
        zip.append(piece);
        return true;
    });
    if (closed != EpubArchive::Closed::Done) {
        zip.clear();
        return std::string(kBookUnreadable);
    }
    return {};
}

}  // namespace pf
