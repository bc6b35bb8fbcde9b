#include "book/book_info.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "base/cp1251.h"
#include "base/utf8.h"
#include "book/book_libraries.h"
#include "platform/files.h"

namespace pf {

namespace {

std::string_view LocalName(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool EqualsAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool EndsWithAscii(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && EqualsAscii(s.substr(s.size() - tail.size()), tail);
}

// Cuts at a character boundary so the text stays valid UTF-8.
void CutUtf8(std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes)
        return;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    s.resize(end);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Each paragraph on its own line, runs of white space as one space, no empty lines.
std::string TidyAnnotation(std::string_view raw) {
    std::string out;
    bool pendingSpace = false;
    for (char c : raw) {
        if (c == '\n') {
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            pendingSpace = false;
        } else if (IsSpace(c)) {
            pendingSpace = true;
        } else {
            if (pendingSpace && !out.empty() && out.back() != '\n')
                out += ' ';
            pendingSpace = false;
            out += c;
        }
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// One line: every run of white space, line breaks included, as one space.
std::string TidyLine(std::string_view raw) {
    std::string out;
    bool pendingSpace = false;
    for (char c : raw) {
        if (IsSpace(c)) {
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace)
                out += ' ';
            pendingSpace = false;
            out += c;
        }
    }
    return out;
}

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        const int v = Base64Value(c);
        if (v < 0)
            continue;  // white space and padding
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    const std::string_view n = name;
    if (!EqualsAscii(n, "windows-1251") && !EqualsAscii(n, "cp1251"))
        return XML_STATUS_ERROR;
    for (int i = 0; i < 256; ++i)
        info->map[i] = static_cast<int>(cp1251::CodePointOf(i));
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// Walks the parts of the FB2 the pane shows and stops the parser as soon as it has them, so a
// book's long body and its other pictures are never read.
class Fb2Reader {
  public:
    Fb2Reader(const ExpatLibrary& xml, BookInfo& info, const BookLimits& limits)
        : m_xml(xml),
          m_info(info),
          m_limits(limits),
          m_parser(xml.parserCreate(nullptr), ParserFree{xml.parserFree}) {
        m_xml.setUserData(m_parser.get(), this);
        m_xml.setElementHandler(m_parser.get(), &Fb2Reader::Start, &Fb2Reader::End);
        m_xml.setCharacterDataHandler(m_parser.get(), &Fb2Reader::Text);
        m_xml.setUnknownEncodingHandler(m_parser.get(), &UnknownEncoding, nullptr);
        // An entity declaration is how an entity bomb starts; an FB2 needs none.
        m_xml.setEntityDeclHandler(m_parser.get(), &Fb2Reader::EntityDecl);
    }

    bool done() const { return m_done; }

    // Room for the next n bytes in the parser's own buffer, so that they are read or unpacked
    // straight into it and not copied there; null when it cannot be had.
    char* Buffer(size_t n) {
        if (m_done || n > kMostPerCall)
            return nullptr;
        return static_cast<char*>(m_xml.getBuffer(m_parser.get(), static_cast<int>(n)));
    }
    // Parses the n bytes put in the buffer; false once parsing has ended, by success or
    // failure.
    bool Parsed(size_t n, bool last) {
        if (m_done)
            return false;
        if (m_xml.parseBuffer(m_parser.get(), static_cast<int>(n), last) == XML_STATUS_ERROR) {
            Fail();
            return false;
        }
        m_fed += n;
        // The parser holds a token until it ends, and goes over all of it again with each
        // piece: one that goes on and on (a name of megabytes) is no book's.
        if (!last && m_fed - m_lastEvent > kMostTokenBytes) {
            m_info.problem = kBookLongToken;
            Finish();
        }
        if (last)
            Finish();
        return !m_done;
    }

    static constexpr size_t kMostPerCall = size_t{1} << 30;  // the parser counts in int
    // The largest piece fed at once; a token may span a few.
    static constexpr size_t kLargestPiece = size_t{4} << 20;

  private:
    struct ParserFree {
        decltype(&::XML_ParserFree) free;
        void operator()(XML_Parser p) const { free(p); }
    };

    static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attrs) {
        auto* reader = static_cast<Fb2Reader*>(self);
        reader->Seen();
        reader->OnStart(LocalName(name), attrs);
    }
    static void XMLCALL End(void* self, const XML_Char* name) {
        auto* reader = static_cast<Fb2Reader*>(self);
        reader->Seen();
        reader->OnEnd(LocalName(name));
    }
    static void XMLCALL Text(void* self, const XML_Char* s, int len) {
        auto* reader = static_cast<Fb2Reader*>(self);
        reader->Seen();
        reader->OnText(std::string_view(s, static_cast<size_t>(len)));
    }

    // Where the parser is: each element and each run of text comes up as soon as its bytes are
    // in.
    void Seen() {
        const XML_Index at = m_xml.getCurrentByteIndex(m_parser.get());
        if (at > 0)
            m_lastEvent = static_cast<uint64_t>(at);
    }
    static void XMLCALL EntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
        auto* reader = static_cast<Fb2Reader*>(self);
        reader->m_entities = true;
        reader->m_xml.stopParser(reader->m_parser.get(), XML_FALSE);
    }

    static std::string_view Attribute(const XML_Char** attrs, std::string_view local) {
        for (size_t i = 0; attrs[i] != nullptr; i += 2)
            if (LocalName(attrs[i]) == local)
                return attrs[i + 1];
        return {};
    }

    bool In(std::string_view a, std::string_view b) const {
        return m_depth >= 2 && m_names[0] == "FictionBook" && m_names[1] == a &&
               (b.empty() || (m_depth >= 3 && m_names[2] == b));
    }

    void OnStart(std::string_view name, const XML_Char** attrs) {
        if (m_tooDeep)
            return;
        // Every open element costs the parser memory; no book nests anywhere near this deep.
        if (++m_depth > kMaxDepth) {
            m_tooDeep = true;
            m_info.problem = kBookTooDeep;
            Stop();
            return;
        }
        // Only the names of the first levels are looked at, and only short ones can match.
        if (m_depth <= m_names.size())
            m_names[m_depth - 1] = name.substr(0, kNameBytes);
        if (In("description", "title-info")) {
            if (m_depth == 4 && name == "genre")
                m_inGenre = true, m_text.clear();
            if (m_depth >= 4 && m_names[3] == "annotation") {
                ++m_annotationDepth;
                if ((name == "p" || name == "empty-line") && AnnotationRoom() > 0)
                    m_annotation += '\n';
            }
            if (m_depth == 5 && m_names[3] == "coverpage" && name == "image") {
                const std::string_view href = Attribute(attrs, "href");
                if (m_coverId.empty() && href.size() > 1 && href.size() <= kAttributeBytes &&
                    href[0] == '#')
                    m_coverId = href.substr(1);
            }
        } else if (m_depth == 2 && name == "binary" && !m_coverId.empty() &&
                   Attribute(attrs, "id") == m_coverId) {
            m_inCover = true;
            m_coverType = Attribute(attrs, "content-type").substr(0, kAttributeBytes);
            m_text.clear();
        }
    }

    void OnEnd(std::string_view name) {
        if (m_tooDeep)
            return;
        if (m_inGenre && name == "genre") {
            m_inGenre = false;
            std::string genre = TidyLine(m_text);
            if (!genre.empty() && m_info.genres.size() < m_limits.maxGenres)
                m_info.genres.push_back(std::move(genre));
        }
        if (m_annotationDepth > 0)
            --m_annotationDepth;
        if (m_inCover && name == "binary") {
            m_inCover = false;
            if (!m_coverTooLarge) {
                m_info.cover = DecodeBase64(m_text);
                m_info.coverType = m_coverType;
            }
            Stop();
        }
        if (m_depth == 2 && name == "description" && m_coverId.empty())
            Stop();
        --m_depth;
    }

    // What the annotation may still take before it is tidied: twice its limit, for the runs of
    // white space that tidying takes out.
    size_t AnnotationRoom() const {
        const size_t most = 2 * m_limits.maxAnnotationBytes;
        return m_annotation.size() < most ? most - m_annotation.size() : 0;
    }

    void OnText(std::string_view s) {
        if (m_tooDeep)
            return;
        if (m_inGenre) {
            if (m_text.size() < kGenreBytes)
                m_text.append(s.substr(0, kGenreBytes - m_text.size()));
        } else if (m_annotationDepth > 0) {
            // Line breaks inside the text are white space; "\n" marks a new paragraph.
            for (char c : s.substr(0, AnnotationRoom()))
                m_annotation += c == '\n' || c == '\r' ? ' ' : c;
        } else if (m_inCover) {
            if (m_text.size() + s.size() > m_limits.maxCoverBytes / 3 * 4 + 8) {
                m_coverTooLarge = true;
                Stop();
            } else {
                m_text.append(s);
            }
        }
    }

    void Stop() {
        m_stopped = true;
        m_xml.stopParser(m_parser.get(), XML_FALSE);
    }

    void Fail() {
        if (m_stopped && !m_entities) {
            Finish();
            return;
        }
        const XML_Error code = m_xml.getErrorCode(m_parser.get());
        if (m_entities)
            m_info.problem = kBookEntities;
        else if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING)
            m_info.problem = kBookBadEncoding;
        else
            m_info.problem = std::string(kBookBrokenXml) + "ред " +
                             std::to_string(m_xml.getCurrentLineNumber(m_parser.get()));
        Finish();
    }

    void Finish() {
        if (m_done)
            return;
        m_done = true;
        std::string annotation = TidyAnnotation(m_annotation);
        CutUtf8(annotation, m_limits.maxAnnotationBytes);
        m_info.annotation = std::move(annotation);
        if (m_coverTooLarge && m_info.problem.empty())
            m_info.problem = kBookCoverTooLarge;
    }

    const ExpatLibrary& m_xml;
    BookInfo& m_info;
    const BookLimits& m_limits;
    static constexpr size_t kMaxDepth = 256;
    static constexpr uint64_t kMostTokenBytes = uint64_t{16} << 20;
    static_assert(kMostTokenBytes >= 2 * kLargestPiece, "a run of text spans a piece or two");
    static constexpr size_t kNameBytes = 32;         // longer than any name looked for
    static constexpr size_t kAttributeBytes = 1024;  // a cover's id and type
    static constexpr size_t kGenreBytes = 1024;

    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> m_parser;
    uint64_t m_fed = 0;        // bytes given to the parser
    uint64_t m_lastEvent = 0;  // where the last element or text began
    size_t m_depth = 0;
    std::array<std::string, 5> m_names;  // of the open elements of the first levels
    std::string m_text;
    std::string m_annotation;
    std::string m_coverId;
    std::string m_coverType;
    int m_annotationDepth = 0;
    bool m_inGenre = false;
    bool m_inCover = false;
    bool m_coverTooLarge = false;
    bool m_entities = false;
    bool m_tooDeep = false;
    bool m_stopped = false;
    bool m_done = false;
};

// Hands the book to the reader in pieces put straight into the parser's buffer, as `read`
// fills them (the bytes it gave, 0 at the end, or below 0 with the problem set). The first
// piece holds the description of most books, and the reader stops as soon as it has what it
// wants; the pieces after it grow fourfold up to a limit, so that a book is fed in a few large
// pieces: a token cut by a piece's end is scanned again from its start with the next one.
template <class Read>
void FeedInPieces(Fb2Reader& reader, BookInfo& info, Read&& read) {
    for (size_t piece = size_t{64} << 10;; piece = std::min(4 * piece, Fb2Reader::kLargestPiece)) {
        char* const buffer = reader.Buffer(piece);
        if (buffer == nullptr) {
            if (info.problem.empty())
                info.problem = kBookTooLarge;
            return;
        }
        const int64_t got = read(buffer, piece);
        if (got < 0) {
            if (info.problem.empty())
                info.problem = kBookUnreadable;
            return;
        }
        const bool last = got == 0;
        if (!reader.Parsed(static_cast<size_t>(got), last) || last)
            return;
    }
}

// The parser's functions for a plain book of `size` bytes; nothing, with the problem told in
// info, when the book is over the limit or there is no XML library.
const ExpatLibrary* ParserFor(uint64_t size, BookInfo& info, const BookLimits& limits) {
    if (size > limits.maxBookBytes) {
        info.problem = kBookTooLarge;
        return nullptr;
    }
    const auto& xml = LoadedExpat();
    if (!xml.problem.empty()) {
        info.problem = xml.problem;
        return nullptr;
    }
    return &xml.functions;
}

void ReadPlain(std::string_view bytes, BookInfo& info, const BookLimits& limits) {
    const ExpatLibrary* xml = ParserFor(bytes.size(), info, limits);
    if (xml == nullptr)
        return;
    Fb2Reader reader(*xml, info, limits);
    size_t at = 0;
    FeedInPieces(reader, info, [&](char* buffer, size_t n) -> int64_t {
        const size_t k = std::min(n, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, k);
        at += k;
        return static_cast<int64_t>(k);
    });
}

bool IsZip(std::string_view bytes) {
    return bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

// The index of the archive's first FB2 entry; -1 when it has none.
zip_int64_t FirstFb2(const ZipLibrary& zip, zip_t* archive) {
    const zip_int64_t entries = zip.getNumEntries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip.getName(archive, static_cast<zip_uint64_t>(i), 0);
        if (name != nullptr && EndsWithAscii(name, ".fb2"))
            return i;
    }
    return -1;
}

uint64_t LittleEndian(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t k = width; k-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

// The number of entries the archive's end record gives (its zip64 form where the short one
// has no room), or nothing when there is no such record.
std::optional<uint64_t> ZipEntryCount(std::string_view bytes) {
    constexpr size_t kEndSize = 22, kMostComment = 0xFFFF;
    if (bytes.size() < kEndSize)
        return std::nullopt;
    const size_t lowest =
        bytes.size() > kEndSize + kMostComment ? bytes.size() - kEndSize - kMostComment : 0;
    for (size_t at = bytes.size() - kEndSize + 1; at-- > lowest;) {
        if (bytes.substr(at, 4) != std::string_view("PK\x05\x06", 4))
            continue;
        const uint64_t entries = LittleEndian(bytes, at + 10, 2);
        if (entries != 0xFFFF)
            return entries;
        // The zip64 locator lies just before, and names where the zip64 end record is.
        constexpr size_t kLocatorSize = 20, kEnd64Size = 56;
        if (at < kLocatorSize ||
            bytes.substr(at - kLocatorSize, 4) != std::string_view("PK\x06\x07", 4))
            return std::nullopt;
        const uint64_t end64 = LittleEndian(bytes, at - kLocatorSize + 8, 8);
        if (end64 > bytes.size() - kEnd64Size ||
            bytes.substr(static_cast<size_t>(end64), 4) != std::string_view("PK\x06\x06", 4))
            return std::nullopt;
        return LittleEndian(bytes, static_cast<size_t>(end64) + 32, 8);
    }
    return std::nullopt;
}

// The zip library reads every entry's record when it opens an archive, and keeps each: a
// book's archive holds one or a few, so one of many is refused before it is opened.
constexpr uint64_t kMostZipEntries = 1000;

void ReadPacked(std::string_view bytes, BookInfo& info, const BookLimits& limits) {
    const std::optional<uint64_t> entries = ZipEntryCount(bytes);
    if (!entries) {
        info.problem = kBookBrokenZip;
        return;
    }
    if (*entries > kMostZipEntries) {
        info.problem = kBookTooLarge;
        return;
    }
    const auto& loadedZip = LoadedZip();
    const auto& xml = LoadedExpat();
    for (const std::string* problem : {&loadedZip.problem, &xml.problem})
        if (!problem->empty()) {
            info.problem = *problem;
            return;
        }
    const ZipLibrary& zip = loadedZip.functions;
    zip_error_t error;
    zip.errorInit(&error);
    zip_source_t* source = zip.sourceBufferCreate(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip.errorFini(&error);
        info.problem = kBookBrokenZip;
        return;
    }
    auto close = [&zip](zip_t* z) { zip.discard(z); };
    std::unique_ptr<zip_t, decltype(close)> archive(zip.openFromSource(source, ZIP_RDONLY, &error),
                                                    close);
    zip.errorFini(&error);
    if (!archive) {
        zip.sourceFree(source);
        info.problem = kBookBrokenZip;
        return;
    }
    const zip_int64_t chosen = FirstFb2(zip, archive.get());
    if (chosen < 0) {
        info.problem = kBookBrokenZip;
        return;
    }
    auto closeFile = [&zip](zip_file_t* f) { zip.fclose(f); };
    std::unique_ptr<zip_file_t, decltype(closeFile)> file(
        zip.fopenIndex(archive.get(), static_cast<zip_uint64_t>(chosen), 0), closeFile);
    if (!file) {
        info.problem = kBookBrokenZip;
        return;
    }
    // The sizes an archive declares may lie; what counts is what comes out of it.
    Fb2Reader reader(xml.functions, info, limits);
    uint64_t total = 0;
    FeedInPieces(reader, info, [&](char* buffer, size_t n) -> int64_t {
        // A byte over the limit is enough to tell the limit was passed.
        const uint64_t left = limits.maxBookBytes - std::min(total, limits.maxBookBytes);
        const zip_int64_t got = zip.fread(
            file.get(), buffer, static_cast<zip_uint64_t>(std::min<uint64_t>(n, left + 1)));
        if (got < 0) {
            if (info.problem.empty())
                info.problem = kBookBrokenZip;
            return -1;
        }
        total += static_cast<uint64_t>(got);
        if (total > limits.maxBookBytes) {
            info.problem = kBookTooLarge;
            return -1;
        }
        return got;
    });
}

// A plain book read from the file straight into the parser's buffer, so that it is held once.
void ReadPlainFile(const RandomAccessFile& file, BookInfo& info, const BookLimits& limits) {
    const ExpatLibrary* xml = ParserFor(file.Size(), info, limits);
    if (xml == nullptr)
        return;
    Fb2Reader reader(*xml, info, limits);
    uint64_t at = 0;
    FeedInPieces(reader, info, [&](char* buffer, size_t n) -> int64_t {
        const auto got = file.ReadAt(
            at, buffer,
            static_cast<size_t>(std::min<uint64_t>(n, file.Size() - std::min(at, file.Size()))));
        if (!got)
            return -1;
        at += *got;
        return static_cast<int64_t>(*got);
    });
}

}  // namespace

BookInfo ReadBookInfoFromBytes(std::string_view bytes, const BookLimits& limits) {
    BookInfo info;
    info.fileSize = bytes.size();
    if (IsZip(bytes))
        ReadPacked(bytes, info, limits);
    else
        ReadPlain(bytes, info, limits);
    return info;
}

BookInfo ReadBookInfo(std::string_view path, const BookLimits& limits) {
    BookInfo info;
    if (!FileExists(path)) {
        info.problem = kBookNotFound;
        return info;
    }
    // An ordinary file only: a named pipe or a device (a link to /dev/zero) is refused at once.
    auto file = RandomAccessFile::Open(path);
    if (!file) {
        info.problem = kBookUnreadable;
        return info;
    }
    info.fileSize = file->Size();
    if (file->Size() > limits.maxFileBytes) {
        info.problem = kBookTooLarge;
        return info;
    }
    char signature[4] = {};
    const auto got = file->ReadAt(0, signature, sizeof signature);
    if (!got) {
        info.problem = kBookUnreadable;
        return info;
    }
    if (!IsZip(std::string_view(signature, *got))) {
        ReadPlainFile(*file, info, limits);
        return info;
    }
    // An archive is opened in memory.
    std::string bytes(static_cast<size_t>(file->Size()), '\0');
    const auto read = file->ReadAt(0, bytes.data(), bytes.size());
    if (!read) {
        info.problem = kBookUnreadable;
        return info;
    }
    bytes.resize(*read);
    ReadPacked(bytes, info, limits);
    return info;
}

}  // namespace pf
