#include "book/book_info.h"

#include <algorithm>
#include <array>
#include <memory>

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

    // Feeds the next piece; false once parsing has ended, by success or failure.
    bool Feed(std::string_view bytes, bool last) {
        if (m_done)
            return false;
        const auto status =
            m_xml.parse(m_parser.get(), bytes.data(), static_cast<int>(bytes.size()), last);
        if (status == XML_STATUS_ERROR) {
            Fail();
            return false;
        }
        if (last)
            Finish();
        return !m_done;
    }

  private:
    struct ParserFree {
        decltype(&::XML_ParserFree) free;
        void operator()(XML_Parser p) const { free(p); }
    };

    static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attrs) {
        static_cast<Fb2Reader*>(self)->OnStart(LocalName(name), attrs);
    }
    static void XMLCALL End(void* self, const XML_Char* name) {
        static_cast<Fb2Reader*>(self)->OnEnd(LocalName(name));
    }
    static void XMLCALL Text(void* self, const XML_Char* s, int len) {
        static_cast<Fb2Reader*>(self)->OnText(std::string_view(s, static_cast<size_t>(len)));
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
        return m_path.size() >= 2 && m_path[0] == "FictionBook" && m_path[1] == a &&
               (b.empty() || (m_path.size() >= 3 && m_path[2] == b));
    }

    void OnStart(std::string_view name, const XML_Char** attrs) {
        m_path.emplace_back(name);
        if (In("description", "title-info")) {
            if (m_path.size() == 4 && name == "genre")
                m_inGenre = true, m_text.clear();
            if (m_path.size() >= 4 && m_path[3] == "annotation") {
                ++m_annotationDepth;
                if (name == "p" || name == "empty-line")
                    m_annotation += '\n';
            }
            if (m_path.size() == 5 && m_path[3] == "coverpage" && name == "image") {
                const std::string_view href = Attribute(attrs, "href");
                if (m_coverId.empty() && href.size() > 1 && href[0] == '#')
                    m_coverId = href.substr(1);
            }
        } else if (m_path.size() == 2 && name == "binary" && !m_coverId.empty() &&
                   Attribute(attrs, "id") == m_coverId) {
            m_inCover = true;
            m_coverType = Attribute(attrs, "content-type");
            m_text.clear();
        }
    }

    void OnEnd(std::string_view name) {
        if (m_inGenre && name == "genre") {
            m_inGenre = false;
            std::string genre = TidyAnnotation(m_text);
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
        if (m_path.size() == 2 && name == "description" && m_coverId.empty())
            Stop();
        m_path.pop_back();
    }

    void OnText(std::string_view s) {
        if (m_inGenre) {
            if (m_text.size() < 1024)
                m_text.append(s);
        } else if (m_annotationDepth > 0) {
            // Line breaks inside the text are white space; "\n" marks a new paragraph.
            if (m_annotation.size() < 2 * m_limits.maxAnnotationBytes)
                for (char c : s)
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
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> m_parser;
    std::vector<std::string> m_path;
    std::string m_text;
    std::string m_annotation;
    std::string m_coverId;
    std::string m_coverType;
    int m_annotationDepth = 0;
    bool m_inGenre = false;
    bool m_inCover = false;
    bool m_coverTooLarge = false;
    bool m_entities = false;
    bool m_stopped = false;
    bool m_done = false;
};

constexpr size_t kChunk = 64 << 10;

void ReadPlain(std::string_view bytes, BookInfo& info, const BookLimits& limits) {
    if (bytes.size() > limits.maxBookBytes) {
        info.problem = kBookTooLarge;
        return;
    }
    const auto& xml = LoadedExpat();
    if (!xml.problem.empty()) {
        info.problem = xml.problem;
        return;
    }
    Fb2Reader reader(xml.functions, info, limits);
    size_t at = 0;
    while (true) {
        const size_t n = std::min(kChunk, bytes.size() - at);
        const bool last = at + n == bytes.size();
        if (!reader.Feed(bytes.substr(at, n), last) || last)
            break;
        at += n;
    }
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

void ReadPacked(std::string_view bytes, BookInfo& info, const BookLimits& limits) {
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
    std::string chunk(kChunk, '\0');
    uint64_t total = 0;
    while (true) {
        const zip_int64_t n = zip.fread(file.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (info.problem.empty())
                info.problem = kBookBrokenZip;
            return;
        }
        total += static_cast<uint64_t>(n);
        if (total > limits.maxBookBytes) {
            info.problem = kBookTooLarge;
            return;
        }
        const bool last = n == 0;
        if (!reader.Feed(std::string_view(chunk.data(), static_cast<size_t>(n)), last) || last)
            return;
    }
}

}  // namespace

BookInfo ReadBookInfoFromBytes(std::string_view bytes, const BookLimits& limits) {
    BookInfo info;
    info.fileSize = bytes.size();
    if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4))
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
    const auto size = FileSize(path);
    if (!size) {
        info.problem = kBookUnreadable;
        return info;
    }
    if (*size > limits.maxFileBytes) {
        info.fileSize = *size;
        info.problem = kBookTooLarge;
        return info;
    }
    auto bytes = ReadFileBytes(path);
    if (!bytes) {
        info.fileSize = *size;
        info.problem = kBookUnreadable;
        return info;
    }
    return ReadBookInfoFromBytes(*bytes, limits);
}

}  // namespace pf
