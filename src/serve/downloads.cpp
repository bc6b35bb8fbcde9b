/*
 * Turns a work's row into bytes to send. BookRoute splits a decoded request path into an id and a
 * kind, looks up the row, and hands it to DownloadResponse or CoverResponse. Both start from
 * FindBookFile, so a response rests on a file found through the catalogue and the source template.
 * That file is then sent as it lies or handed to a DownloadCache maker, which writes the wanted
 * form to a new path under a key taken from the source's identity. MakeBookExtrasCache reads the
 * same files for the feeds and, when given a download cache, stores the covers it meets under the
 * key CoverResponse will ask for.
 */
#include "serve/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/text.h"
#include "book/book_info.h"
#include "book/epub.h"
#include "book/fb2_packing.h"
#include "naming/source_path.h"
#include "naming/transliterate.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "serve/opds_feeds.h"

namespace pf {
namespace {

// Fails for a path that does not exist as well as for one that cannot be resolved, so a result
// also means that something was there.
std::optional<std::string> RealPath(const std::string& native) {
    char resolved[PATH_MAX];
    if (::realpath(native.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string(resolved);
}

// The setting carries its dot. Packed sources, conversions, covers and extras all depend on this
// answer; another extension has its plain file and nothing more.
bool IsFb2Mirror(const Settings& settings) {
    return EqualsIgnoringCase(settings.extension, ".fb2");
}

// A new file of these bytes; the message when it cannot be written whole.
std::string WriteNew(const std::string& path, std::string_view bytes) {
    // O_EXCL makes the open fail when something already has this name, so an existing file is
    // never overwritten or written through a link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::string(kEpubNotWritten);
    // One write may take only part of the bytes, so the view is shortened by what went out until
    // nothing is left. Empty input skips the loop and leaves an empty file.
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return std::string(kEpubNotWritten);
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    // Some file systems report a failed write only at close, so its result counts too, and the
    // file is removed as after a failed write.
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        return std::string(kEpubNotWritten);
    }
    return {};
}

// What a made file is made of: a changed source, or another work at that path, is another key.
std::string SourceKey(const Catalogue& catalogue, uint32_t row, const BookFile& file) {
    // The parts are id, real path, size and time in nanoseconds, for example
    // "57|/books/a.fb2|2048|1700000000000000005". An edit that keeps the size still changes the
    // key through the time.
    return std::string(TrimSpaces(catalogue.works.Raw(row, Id))) + "|" + file.path + "|" +
           std::to_string(file.size) + "|" + std::to_string(file.modifiedNanoseconds);
}

// Lower-case digits without leading zeros: 419 gives "3", then "a3", then "1a3". The do-while lets
// zero come out as "0" and not as an empty string.
std::string Hex(uint64_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kHex[value & 15]);
        value >>= 4;
    } while (value);
    return out;
}

// A status page with the reason told, for a book that could not be made.
serve::HttpResponse ProblemResponse(int status, std::string_view problem) {
    serve::HttpResponse response = serve::ErrorResponse(status);
    // The reason goes just before the closing body tag, escaped because it is put into markup. A
    // page without that tag, or an empty reason, leaves the response as it was.
    const size_t at = response.body.rfind("</body>");
    if (at != std::string::npos && !problem.empty())
        response.body.insert(at, "<p>" + XmlEscaped(problem) + "</p>");
    return response;
}

// path is the file to send and source is the book it came from. The tag and the time are taken
// from the source, so a converted copy that has to be made again keeps the same ETag as long as
// the book is unchanged.
serve::HttpResponse FileResponse(const std::string& path, const BookFile& source,
                                 std::string_view kind, std::string_view type) {
    serve::HttpResponse response;
    response.file = path;
    response.headers.emplace_back("Content-Type", std::string(type));
    // The source's identity and the kind sent: each form of the book its own tag.
    std::string tag(kind.substr(kind.starts_with('.') ? 1 : 0));
    // The leading dot is already cut, so ".fb2.zip" becomes "fb2-zip". With a size of 4096 the tag
    // then starts with "1000-" and ends with "-fb2-zip".
    std::replace(tag.begin(), tag.end(), '.', '-');
    response.etag = "\"" + Hex(source.size) + "-" +
                    Hex(static_cast<uint64_t>(source.modifiedNanoseconds)) + "-" + tag + "\"";
    response.lastModified = source.modified;
    return response;
}

// The picture's type by its first bytes; what a book declares may lie.
std::string PictureType(std::string_view bytes, std::string_view declared) {
    if (bytes.starts_with("\x89PNG"))
        return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (bytes.starts_with("GIF8"))
        return "image/gif";
    // A RIFF file has its length in bytes 4 to 7, so the format name is looked for at offset 8,
    // and at least 12 bytes are needed.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    // The declared type is used only when the bytes are not recognised, and only when it is a
    // short image type without characters that could break a header or markup.
    if (declared.starts_with("image/") && declared.size() < 64 &&
        declared.find_first_of("\"<>&;, \t\r\n") == std::string_view::npos)
        return std::string(declared);
    return "application/octet-stream";
}

std::string PictureTypeOfFile(const std::string& path) {
    // Sixteen bytes cover the longest signature test, which needs twelve. A file that cannot be
    // opened or read counts as empty and gets the general binary type.
    char head[16] = {};
    ssize_t got = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        got = ::read(fd, head, sizeof head);
        ::close(fd);
    }
    return PictureType(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0), "");
}

// With known given, the picture is written from memory; with null, the book is read for it. Both
// ways use the same key and kind, so a cover stored while the extras were read serves the later
// cover request.
DownloadCache::Made CoverOf(const Catalogue& catalogue, uint32_t row, const BookFile& file,
                            DownloadCache& cache, const std::string* known) {
    return cache.Get(SourceKey(catalogue, row, file), "cover",
                     [&](const std::string& newPath) -> std::string {
                         if (known)
                             return WriteNew(newPath, *known);
                         const BookInfo info = ReadBookInfo(InternalPath(file.path));
                         // A missing cover is told as a problem and no file is written; the
                         // reader's own message goes first when it has one.
                         if (info.cover.empty())
                             return info.problem.empty() ? "Книгата няма корица." : info.problem;
                         return WriteNew(newPath, info.cover);
                     });
}

// Refuses ".." anywhere, so "a..b" fails too. The cast to unsigned keeps the bytes of UTF-8
// letters, which would be negative in a signed char, from being taken for control characters.
bool IsSafeName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == 0x7F)
            return false;
    return true;
}

}  // namespace

std::optional<BookFile> FindBookFile(const Catalogue& catalogue, const OpdsIndex& index,
                                     const Settings& settings, uint32_t row) {
    // The binary search needs index.present in ascending order of rows. A row not listed there
    // gets no file, even if one lies at its path.
    if (IsServerSource(settings.dirSource) ||
        !std::binary_search(index.present.begin(), index.present.end(), row))
        return std::nullopt;
    // The index has named every present work once already, which filled its empty Books cell:
    // naming it again changes nothing in the table.
    const std::string source =
        ResolveSourcePath(const_cast<Catalogue&>(catalogue), settings, row).source;
    const std::optional<std::string> folder =
        RealPath(NativePath(InternalPath(settings.dirSource)));
    if (!folder)
        return std::nullopt;
    // The closing slash keeps "/books" from matching "/books2/a.fb2". The root already ends in
    // one, and a second would match no resolved path.
    const std::string inside = *folder == "/" ? *folder : *folder + "/";
    // The plain file is tried first and wins when both exist: "a.fb2", then "a.fb2.zip" for an FB2
    // mirror.
    std::vector<std::pair<std::string, bool>> candidates = {{NativePath(source), false}};
    if (IsFb2Mirror(settings))
        candidates.emplace_back(NativePath(source) + ".zip", true);
    for (const auto& [candidate, packed] : candidates) {
        const std::optional<std::string> real = RealPath(candidate);
        // The test is made on the resolved path, so a link leading out of the folder is passed
        // over. The next candidate still gets its turn.
        if (!real || !real->starts_with(inside))
            continue;
        struct stat info {};
        if (::stat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        BookFile file;
        file.path = *real;
        file.size = static_cast<uint64_t>(info.st_size);
        file.modified = info.st_mtim.tv_sec;
        // The seconds are widened to 64 bits before the multiplication: 1700000000 s and 5 ns give
        // 1700000000000000005.
        file.modifiedNanoseconds = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
        file.packed = packed;
        return file;
    }
    return std::nullopt;
}

std::string DownloadBaseName(const Catalogue& catalogue, const Settings& settings, uint32_t row) {
    const std::string target =
        ResolveSourcePath(const_cast<Catalogue&>(catalogue), settings, row).target;
    // The target's parts are divided by backslashes, whatever the platform. With the extension
    // ".fb2", "Автор\Книга.fb2" gives "Книга"; a target without a backslash is taken whole.
    std::string name =
        target.substr(target.rfind('\\') == std::string::npos ? 0 : target.rfind('\\') + 1);
    if (!settings.extension.empty() && name.size() >= settings.extension.size() &&
        EqualsIgnoringCase(std::string_view(name).substr(name.size() - settings.extension.size()),
                           settings.extension))
        name.resize(name.size() - settings.extension.size());
    name = std::string(TrimSpaces(name));
    // A target of only ".fb2" is empty once its extension is cut. Such a name, like "." and "..",
    // cannot name a file, so the id takes its place.
    if (name.empty() || name == "." || name == "..")
        name = std::string(TrimSpaces(catalogue.works.Text(row, Id)));
    return name;
}

std::string ContentDisposition(const Catalogue& catalogue, std::string_view name) {
    std::string plain(name);
    // Separators and control characters are replaced before the two forms part, so neither the
    // ASCII name nor the UTF-8 one carries them.
    for (char& c : plain)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\')
            c = '_';
    std::string latin = plain;
    Transliterate(latin, catalogue.transliterate, catalogue.transliterateRules);
    std::string ascii;
    for (size_t i = 0; i < latin.size(); ++i) {
        const auto b = static_cast<unsigned char>(latin[i]);
        // A lead byte takes its continuation bytes (10xxxxxx) with it, so a three-byte character
        // becomes one "_" and not three.
        if (b >= 0x80) {
            // A character the table left as it was: one "_" for all its bytes.
            while (i + 1 < latin.size() &&
                   (static_cast<unsigned char>(latin[i + 1]) & 0xC0) == 0x80)
                ++i;
            ascii += '_';
        } else if (b < 0x20 || b == 0x7F || b == '"' || b == '\\' || b == '%' || b == '/') {
            ascii += '_';
        } else {
            ascii += static_cast<char>(b);
        }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : plain) {
        const auto b = static_cast<unsigned char>(c);
        // RFC 8187's attr-char.
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            // Percent-encoding goes byte by byte: a space becomes "%20" and "К", the bytes D0 9A,
            // becomes "%D0%9A". b is unsigned, so both halves stay within the sixteen digits of
            // kHex.
            encoded += '%';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// Finds the source file, settles which form is wanted, and either sends that file directly or has
// the cache make the form. An unknown work or kind is a 404; a form that could not be made is a
// 500 with the reason.
serve::HttpResponse DownloadResponse(const Catalogue& catalogue, const OpdsIndex& index,
                                     const Settings& settings, uint32_t row, std::string_view kind,
                                     DownloadCache& cache) {
    const std::optional<BookFile> file = FindBookFile(catalogue, index, settings, row);
    if (!file)
        return serve::ErrorResponse(404);
    const std::string wanted = FoldCase(kind);
    const bool fb2 = IsFb2Mirror(settings);
    // For an FB2 mirror ".fb2" is the original even when the folder holds only the packed file,
    // which then has to be unpacked.
    const bool original = wanted == FoldCase(settings.extension);
    if (!original && !(fb2 && (wanted == ".fb2.zip" || wanted == ".epub")))
        return serve::ErrorResponse(404);
    const std::string name = DownloadBaseName(catalogue, settings, row);
    // The original keeps the spelling of the settings, so a request for ".FB2" is still named and
    // tagged with ".fb2" when that is what is set.
    const std::string extension = original ? settings.extension : wanted;
    const std::string key = SourceKey(catalogue, row, *file);
    const BookLimits limits;

    std::string path;
    DownloadCache::Made made;
    // The two cases where the stored file already has the wanted form: a plain original, and a
    // packed one asked for as ".fb2.zip". The cache is not touched for them.
    if ((original && !file->packed) || (wanted == ".fb2.zip" && file->packed)) {
        path = file->path;
    } else if (original) {
        // Reached only for a packed file, which FindBookFile returns only for an FB2 mirror. The
        // same limits bound both the reading of the archive and its unpacking.
        made = cache.Get(key, "fb2", [&](const std::string& newPath) -> std::string {
            const Result<std::string> bytes =
                ReadFileBytes(InternalPath(file->path), limits.maxFileBytes);
            if (!bytes)
                return std::string(kBookUnreadable);
            const UnpackedFb2 book = UnpackFb2(*bytes, limits);
            return book.problem.empty() ? WriteNew(newPath, book.bytes) : book.problem;
        });
    } else if (wanted == ".fb2.zip") {
        // The entry is named as the download is, so that the name is part of the key.
        made =
            cache.Get(key + "|" + name, "fb2.zip", [&](const std::string& newPath) -> std::string {
                const Result<std::string> bytes =
                    ReadFileBytes(InternalPath(file->path), limits.maxBookBytes);
                if (!bytes)
                    return std::string(kBookUnreadable);
                std::string zip;
                const std::string problem = PackFb2(name + ".fb2", *bytes, file->modified, zip);
                return problem.empty() ? WriteNew(newPath, zip) : problem;
            });
    } else {
        // The key leaves the download name out, unlike the zip's, because the converter is not
        // given it: a changed target template does not call for another conversion. The time
        // passed on is the book's, not that of the conversion.
        made = cache.Get(key, "epub", [&](const std::string& newPath) -> std::string {
            EpubOptions options;
            options.modified = file->modified;
            return ConvertFb2ToEpub(InternalPath(file->path), InternalPath(newPath), options)
                .problem;
        });
    }
    // path is still empty here unless the stored file is sent directly. If the maker gave no path
    // either, made.problem holds the reason.
    if (path.empty())
        path = made.path;
    if (path.empty())
        return ProblemResponse(500, made.problem);
    // The identity comes from the source file even when path points to a made one; the extension
    // keeps the tags of the three forms apart.
    serve::HttpResponse response =
        FileResponse(path, *file, extension, DownloadMediaType(extension));
    response.headers.emplace_back("Content-Disposition",
                                  ContentDisposition(catalogue, name + extension));
    return response;
}

serve::HttpResponse CoverResponse(const Catalogue& catalogue, const OpdsIndex& index,
                                  const Settings& settings, uint32_t row, bool thumbnail,
                                  DownloadCache& cache) {
    const std::optional<BookFile> file = FindBookFile(catalogue, index, settings, row);
    if (!file || !IsFb2Mirror(settings))
        return serve::ErrorResponse(404);
    // Null for known makes the cache's maker read the book itself. Any failure, a book without a
    // cover included, is a plain 404 here, where a failed download tells its reason.
    const DownloadCache::Made made = CoverOf(catalogue, row, *file, cache, nullptr);
    if (made.path.empty())
        return serve::ErrorResponse(404);
    // Cover and thumbnail send the same cached file and differ only in the ETag.
    serve::HttpResponse response =
        FileResponse(made.path, *file, thumbnail ? "thumb" : "cover", PictureTypeOfFile(made.path));
    return response;
}

std::optional<serve::HttpResponse> BookRoute(const Catalogue& catalogue, const OpdsIndex& index,
                                             const Settings& settings, std::string_view path,
                                             DownloadCache& cache) {
    enum class What { Book, Cover, Thumb };
    const std::pair<std::string_view, What> prefixes[] = {
        {"/opds/book/", What::Book}, {"/opds/cover/", What::Cover}, {"/opds/thumb/", What::Thumb}};
    // A path under none of the prefixes falls out of the loop and gives nothing, which leaves it
    // to the caller. Once a prefix matches, an answer is always returned.
    for (const auto& [prefix, what] : prefixes) {
        if (!path.starts_with(prefix))
            continue;
        std::string_view rest = path.substr(prefix.size());
        if (!IsSafeName(rest))
            return serve::ErrorResponse(400);
        std::string_view id = rest, kind;
        if (what == What::Book) {
            const std::string folded = FoldCase(rest);
            // Other mirrors offer only their own extension. For an FB2 mirror the list is replaced
            // by the three forms DownloadResponse knows.
            std::vector<std::string> kinds = {FoldCase(settings.extension)};
            if (IsFb2Mirror(settings))
                kinds = {".fb2.zip", ".fb2", ".epub"};
            id = {};
            // The suffix is compared on the folded copy but cut from the request's own text:
            // "42.FB2.ZIP" gives the id "42" and the kind ".FB2.ZIP", which DownloadResponse folds
            // again. The strict size test refuses a name that is only a suffix, and id and kind
            // stay views into path after folded is gone.
            for (const std::string& k : kinds)
                if (!k.empty() && folded.size() > k.size() && folded.ends_with(k)) {
                    id = rest.substr(0, rest.size() - k.size());
                    kind = rest.substr(rest.size() - k.size());
                    break;
                }
            if (id.empty())
                return serve::ErrorResponse(404);
        }
        const std::optional<uint32_t> row = PresentRowOfId(catalogue, index, id);
        if (!row)
            return serve::ErrorResponse(404);
        if (what == What::Book)
            return DownloadResponse(catalogue, index, settings, *row, kind, cache);
        return CoverResponse(catalogue, index, settings, *row, what == What::Thumb, cache);
    }
    return std::nullopt;
}

std::shared_ptr<BookExtrasCache> MakeBookExtrasCache(const Catalogue& catalogue,
                                                     const OpdsIndex& index,
                                                     const Settings& settings, DownloadCache* cache,
                                                     size_t maxBytes) {
    // The references are kept in the reader and used at each later reading, not only during this
    // call. A null cache is allowed and only means that covers are not stored.
    auto read = [&catalogue, &index, &settings, cache](uint32_t row) {
        BookExtras extras;
        // Another kind of mirror, or a work whose file is not found, gives empty extras and not an
        // error.
        if (!IsFb2Mirror(settings))
            return extras;
        const std::optional<BookFile> file = FindBookFile(catalogue, index, settings, row);
        if (!file)
            return extras;
        const BookInfo info = ReadBookInfo(InternalPath(file->path));
        extras.annotation = info.annotation;
        extras.language = info.language;
        // The type is judged from the picture's bytes, with the book's declaration as a fallback.
        // The result of storing the cover is ignored, so a failed write does not spoil the
        // annotation and language already read.
        if (!info.cover.empty()) {
            extras.hasCover = true;
            extras.coverType = PictureType(info.cover, info.coverType);
            // The picture is at hand: the cover's request needs no second reading.
            if (cache)
                CoverOf(catalogue, row, *file, *cache, &info.cover);
        }
        return extras;
    };
    return std::make_shared<BookExtrasCache>(read, maxBytes);
}

BookExtrasLookup MakeBookExtrasLookup(const Catalogue& catalogue, const OpdsIndex& index,
                                      const Settings& settings, DownloadCache* cache,
                                      size_t maxBytes) {
    return LookupOf(MakeBookExtrasCache(catalogue, index, settings, cache, maxBytes));
}

}  // namespace pf
