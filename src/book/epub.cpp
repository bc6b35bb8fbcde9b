/*
 * Converts a book in three steps: a feed streams the source into a reader that fills an Fb2Book,
 * WriteEpub turns that book into archive entries, and an output closes the archive into its
 * destination. The two public functions share all of this in Convert and differ only in the feed
 * and the output they pass. An empty problem means success, and the first problem met ends the
 * conversion.
 */
#include "book/epub.h"

#include <deque>
#include <functional>

#include "book/book_reading.h"
#include "book/epub_writer.h"
#include "book/epub_zip.h"
#include "book/fb2_book.h"
#include "platform/files.h"

namespace pf {

namespace {

using namespace book_detail;

// The reader's messages that speak of a look inside a book, said of a conversion.
std::string ConversionProblem(std::string problem) {
    // The size message is matched whole, but the library message only by its beginning, since the
    // library's name and the system's reason follow it; that tail is kept behind the new wording.
    if (problem == kBookTooLarge)
        return std::string(kEpubTooLarge);
    if (problem.starts_with(kBookLibraryMissing))
        return std::string(kEpubLibraryMissing) + problem.substr(kBookLibraryMissing.size());
    return problem;
}

bool Stopped(const EpubOptions& options) {
    // Relaxed order is enough, because the flag guards no other data. A null flag means the
    // conversion cannot be stopped.
    return options.stop != nullptr && options.stop->load(std::memory_order_relaxed);
}

using Feed = std::function<void(XmlSink&, const FeedOptions&, std::string&)>;
using Output = std::function<EpubOutcome(EpubArchive&)>;

// Reads the book as feed gives it, and hands the archive, its entries added, to output.
EpubOutcome Convert(const Feed& feed, const EpubOptions& options, const Output& output) {
    Fb2Book book;
    std::string problem;
    {
        Fb2BookReader reader(book, options.stop);
        FeedOptions feedOptions;
        feedOptions.limits = options.limits;
        feedOptions.namespaces = true;
        feedOptions.stop = options.stop;
        // The text given for a stop while reading is the one used for a stop while writing, so
        // callers compare with one constant.
        feedOptions.stopped = kEpubStopped;
        feed(reader, feedOptions, problem);
        problem = reader.Finish(std::move(problem));
    }
    if (!problem.empty())
        return {ConversionProblem(std::move(problem))};
    // The feed looks at the flag between pieces, so a stop that comes with the last piece is
    // caught here.
    if (Stopped(options))
        return {std::string(kEpubStopped)};
    const auto& zip = LoadedZip();
    if (!zip.problem.empty())
        return {ConversionProblem(zip.problem)};
    uint16_t dosTime = 0, dosDate = 0;
    DosTimeOf(options.modified, dosTime, dosDate);
    EpubArchive archive(zip.functions, dosTime, dosDate, options.stop);
    if (!archive.ok())
        return {std::string(kEpubNotWritten)};
    // Lives until output returns, so the texts WriteEpub hands to the archive from it are still
    // there when the archive is closed.
    std::deque<std::string> held;
    switch (WriteEpub(book, archive, options.modified, options.stop, held)) {
        case Written::Done:
            break;
        case Written::Stopped:
            return {std::string(kEpubStopped)};
        case Written::Failed:
            return {std::string(kEpubNotWritten)};
    }
    return output(archive);
}

EpubOutcome Closed(EpubArchive::Closed closed) {
    switch (closed) {
        case EpubArchive::Closed::Done:
            return {};
        case EpubArchive::Closed::Stopped:
            return {std::string(kEpubStopped)};
        case EpubArchive::Closed::Failed:
            break;
    }
    return {std::string(kEpubNotWritten)};
}

}  // namespace

EpubOutcome ConvertFb2BytesToEpub(std::string_view fb2, std::string& epub,
                                  const EpubOptions& options) {
    epub.clear();
    const EpubOutcome outcome =
        Convert([&](XmlSink& sink, const FeedOptions& feed,
                    std::string& problem) { FeedBookBytes(fb2, sink, feed, problem); },
                options,
                [&](EpubArchive& archive) {
                    return Closed(archive.Close([&](std::string_view piece) {
                        epub += piece;
                        return true;
                    }));
                });
    // Pieces may have been appended before the failure, so the partial archive is dropped.
    if (!outcome.problem.empty())
        epub.clear();
    return outcome;
}

EpubOutcome ConvertFb2ToEpub(std::string_view fb2Path, std::string_view epubPath,
                             const EpubOptions& options) {
    return Convert(
        [&](XmlSink& sink, const FeedOptions& feed, std::string& problem) {
            uint64_t fileSize = 0;
            FeedBookFile(fb2Path, sink, feed, problem, fileSize);
        },
        options,
        [&](EpubArchive& archive) {
            // The file is made only now that the book is read: a failure before leaves the
            // name as it was, and one from here on removes what was begun.
            EpubArchive::Closed closed = EpubArchive::Closed::Failed;
            const Status written = WriteNewFile(epubPath, [&](const ContentWriter& write) {
                closed = archive.Close(write);
                return closed == EpubArchive::Closed::Done;
            });
            if (written.ok())
                return EpubOutcome{};
            // Closing can succeed and the file still fail, which gets the general message.
            // Otherwise the archive's own result tells a stop from a failure; closed begins as
            // Failed for the case where the callback is never run.
            return closed == EpubArchive::Closed::Done ? EpubOutcome{std::string(kEpubNotWritten)}
                                                       : Closed(closed);
        });
}

}  // namespace pf
