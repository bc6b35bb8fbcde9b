/*
 * Feeds a book, plain or zipped, through expat to an XmlSink in bounded pieces, and holds the text
 * helpers that sinks use on what they collect. FeedBookFile and FeedBookBytes choose the route by
 * the leading bytes; each route makes a BoundedParser and gives FeedInPieces a small read
 * function. Each round asks for a buffer, fills it, shows the raw bytes to the sink and then
 * parses them, which calls the sink back through the static handlers. Failures travel in the
 * shared `problem` string, while a sink that has enough stops the parser and leaves it empty.
 */
#include "book/book_reading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/cp1251.h"
#include "platform/files.h"

namespace pf::book_detail {

// Only A to Z are folded, whatever the locale; other bytes must match exactly. Sizes are compared
// first because std::equal takes no end for b and would read past it.
bool EqualsAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool EndsWithAscii(std::string_view s, std::string_view tail) {
    // The size test comes first, since the subtraction would wrap round for a text shorter than
    // the tail.
    return s.size() >= tail.size() && EqualsAscii(s.substr(s.size() - tail.size()), tail);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Shortens to at most maxBytes without splitting a character. With two 2-byte letters and a limit
// of 3, s[3] is a continuation byte, so the cut moves back to 2 and one whole letter stays.
void CutUtf8(std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes)
        return;
    size_t end = maxBytes;
    // s[end] is the first byte to be dropped: if it continues a character, that character's start
    // has to go too. The early return guarantees that the index is inside the text.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    s.resize(end);
}

// A space is written only when a visible character follows it, so runs shrink to one space and
// both ends come out trimmed.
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

// Like TidyLine, but line feeds survive as paragraph marks: several in a row become one, and those
// at either end go. So "a \n\n b\n" becomes "a\nb".
std::string TidyAnnotation(std::string_view raw) {
    std::string out;
    bool pendingSpace = false;
    for (char c : raw) {
        if (c == '\n') {
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            // A space waiting before a paragraph break is dropped, so that no paragraph ends in
            // white space.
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

namespace {

// Built at compile time. Characters outside the alphabet hold -1 rather than 0, because 0 is the
// value of 'A'.
constexpr std::array<int8_t, 256> kBase64Values = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return v;
}();

}  // namespace

// Appends the decoded bytes to out and keeps up to six unused bits in m_acc and m_bits, so a text
// may be cut anywhere between calls. For "TWFu", T (19) and W (22) give 19 * 64 + 22 = 1238 with
// 12 bits; 1238 >> 4 is 77, 'M', and four bits wait for the next character.
void Base64Decoder::Feed(std::string_view text, std::string& out) {
    // Written in place: at most three bytes for every four characters, and one left over.
    const size_t begin = out.size();
    // The extra three bytes cover a remainder: 7 characters after 6 waiting bits make 48 bits, or
    // 6 bytes, which is 7 / 4 * 3 + 3. The last resize cuts off what was not written.
    out.resize(begin + text.size() / 4 * 3 + 3);
    char* to = out.data() + begin;
    uint32_t acc = m_acc;
    int bits = m_bits;
    for (unsigned char c : text) {
        const int v = kBase64Values[c];
        if (v < 0)
            continue;  // white space and padding
        // Bits already written are not cleared: they shift out at the top, and the mask below
        // keeps them from the output.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *to++ = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    m_acc = acc;
    m_bits = bits;
    out.resize(static_cast<size_t>(to - out.data()));
}

// Bits left at the end are discarded: "TWE=" carries 18 bits, giving two bytes and two bits of
// filling.
std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    Base64Decoder decoder;
    decoder.Feed(text, out);
    return out;
}

namespace {

// RFC 1489, the bytes 0x80 to 0xFF; below them KOI8-R is ASCII.
constexpr std::array<char16_t, 128> kKoi8r = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580,
    0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451,
    0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x00A9, 0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441,
    0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419, 0x041A,
    0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

}  // namespace

// The table starts at byte 0x80, so 0xC1 reads entry 0x41.
char32_t Koi8rCodePoint(unsigned char byte) {
    return byte < 0x80 ? byte : kKoi8r[byte - 0x80];
}

// Expat calls this for an encoding it does not handle itself. Refusing a name makes the parse fail
// with an encoding error, which ParseFailed turns into kBookBadEncoding.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    const std::string_view n = name;
    char32_t (*codePoint)(unsigned char) = nullptr;
    if (EqualsAscii(n, "windows-1251") || EqualsAscii(n, "cp1251"))
        codePoint = cp1251::CodePointOf;
    else if (EqualsAscii(n, "koi8-r") || EqualsAscii(n, "koi8r"))
        codePoint = Koi8rCodePoint;
    else
        return XML_STATUS_ERROR;
    // Expat takes map[i] as the code point of byte i. Both encodings use one byte per character,
    // so no convert function is needed, and there is no data to release.
    for (int i = 0; i < 256; ++i)
        info->map[i] = static_cast<int>(codePoint(static_cast<unsigned char>(i)));
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

BoundedParser::BoundedParser(const ExpatLibrary& xml, XmlSink& sink, std::string& problem,
                             bool namespaces)
    : m_xml(xml),
      m_sink(sink),
      m_problem(problem),
      m_namespaces(namespaces),
      m_parser(
          namespaces ? xml.parserCreateNS(nullptr, kNamespaceSeparator) : xml.parserCreate(nullptr),
          ParserFree{xml.parserFree}) {
    // Expat and the sink both keep this object's address, so it must not move during the parse.
    // The feeding functions clear sink.parser before the object goes out of scope.
    m_sink.parser = this;
    m_xml.setUserData(m_parser.get(), this);
    m_xml.setElementHandler(m_parser.get(), &BoundedParser::Start, &BoundedParser::End);
    m_xml.setCharacterDataHandler(m_parser.get(), &BoundedParser::Text);
    m_xml.setUnknownEncodingHandler(m_parser.get(), &UnknownEncoding, nullptr);
    // An entity declaration is how an entity bomb starts; an FB2 needs none.
    m_xml.setEntityDeclHandler(m_parser.get(), &BoundedParser::EntityDecl);
}

// Gives n bytes inside expat's own memory, to be filled before the matching Parsed call. Null
// means that the parser has finished, the request is too large or expat could not provide the
// memory.
char* BoundedParser::Buffer(size_t n) {
    if (m_done || n > kMostPerCall)
        return nullptr;
    return static_cast<char*>(m_xml.getBuffer(m_parser.get(), static_cast<int>(n)));
}

// Parses the n bytes just put in the buffer and tells whether more are wanted. False covers
// success at the end, a sink's stop and failure alike; m_problem tells them apart.
bool BoundedParser::Parsed(size_t n, bool last) {
    if (m_done)
        return false;
    if (m_xml.parseBuffer(m_parser.get(), static_cast<int>(n), last) == XML_STATUS_ERROR) {
        ParseFailed();
        return false;
    }
    m_fed += n;
    // The parser holds a token until it ends, and goes over all of it again with each
    // piece: one that goes on and on (a name of megabytes) is no book's.
    if (!last && m_fed - m_lastEvent > kMostTokenBytes) {
        m_problem = kBookLongToken;
        m_done = true;
    }
    if (last)
        m_done = true;
    return !m_done;
}

// XML_FALSE makes the stop final, so the running parseBuffer returns an error. m_stopped is how
// ParseFailed knows that the error was asked for.
void BoundedParser::Stop() {
    m_stopped = true;
    m_xml.stopParser(m_parser.get(), XML_FALSE);
}

void BoundedParser::Fail(std::string_view problem) {
    // The first problem is kept, as it is the cause of whatever follows.
    if (m_problem.empty())
        m_problem = problem;
    Stop();
}

void XMLCALL BoundedParser::Start(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* p = static_cast<BoundedParser*>(self);
    // Expat may still deliver an event after a stop, such as the end of an empty element; the flag
    // keeps it from the sink.
    if (p->m_stopped)
        return;
    p->Seen();
    // Every open element costs the parser memory; no book nests anywhere near this deep.
    if (++p->m_depth > kMaxDepth) {
        p->m_tooDeep = true;
        p->Fail(kBookTooDeep);
        return;
    }
    p->m_sink.OnStart(p->Local(name), attrs);
}

void XMLCALL BoundedParser::End(void* self, const XML_Char* name) {
    auto* p = static_cast<BoundedParser*>(self);
    if (p->m_stopped)
        return;
    p->Seen();
    p->m_sink.OnEnd(p->Local(name));
    // The depth falls only after the sink has handled the end, mirroring Start, which raises it
    // before the sink sees the element.
    --p->m_depth;
}

void XMLCALL BoundedParser::Text(void* self, const XML_Char* s, int len) {
    auto* p = static_cast<BoundedParser*>(self);
    if (p->m_stopped)
        return;
    p->Seen();
    p->m_sink.OnText(std::string_view(s, static_cast<size_t>(len)));
}

void XMLCALL BoundedParser::EntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                       const XML_Char*, const XML_Char*, const XML_Char*,
                                       const XML_Char*) {
    // Stops at the declaration itself, before the entity can be used in the text. m_entities is
    // set as well, so that this stop gets a message of its own.
    auto* p = static_cast<BoundedParser*>(self);
    p->m_entities = true;
    p->m_stopped = true;
    p->m_xml.stopParser(p->m_parser.get(), XML_FALSE);
}

// Where the parser is: each element and each run of text comes up as soon as its bytes are in.
void BoundedParser::Seen() {
    const XML_Index at = m_xml.getCurrentByteIndex(m_parser.get());
    // Expat gives -1 when it has no position, which would become a huge unsigned number and upset
    // the token length check in Parsed.
    if (at > 0)
        m_lastEvent = static_cast<uint64_t>(at);
}

// Sinks compare bare names: "fb:body" reaches them as "body". With namespaces on, expat puts the
// URI and the separator before the name, and the last separator is where the name begins.
std::string_view BoundedParser::Local(std::string_view name) const {
    const size_t cut = name.rfind(m_namespaces ? kNamespaceSeparator : ':');
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

void BoundedParser::ParseFailed() {
    m_done = true;
    // This must be tested before m_stopped, which EntityDecl sets too; otherwise a refused
    // declaration would end without a message.
    if (m_entities) {
        m_problem = kBookEntities;
        return;
    }
    if (m_stopped)
        return;  // the sink's own end, with its problem if it had one
    const XML_Error code = m_xml.getErrorCode(m_parser.get());
    if (code == XML_ERROR_UNKNOWN_ENCODING || code == XML_ERROR_INCORRECT_ENCODING)
        m_problem = kBookBadEncoding;
    else
        m_problem = std::string(kBookBrokenXml) + "ред " +
                    std::to_string(m_xml.getCurrentLineNumber(m_parser.get()));
}

// Expat passes names and values in turn, closed by a null. A missing attribute and one with an
// empty value both read as empty, and the view lasts only as long as the handler call.
std::string_view AttributeValue(const XML_Char** attrs, std::string_view local,
                                std::string_view namespaceUri) {
    for (size_t i = 0; attrs[i] != nullptr; i += 2) {
        const std::string_view name = attrs[i];
        if (namespaceUri.empty()) {
            // A colon or the \x01 byte ends the prefix, so "l:href" and "href" both match "href",
            // whichever prefix the book declares.
            const size_t cut = name.find_last_of(std::string_view(":\x01", 2));
            // With a URI given, the exact length is checked first; it keeps the separator's index
            // in range and leaves no room for extra characters between URI and local name.
            if ((cut == std::string_view::npos ? name : name.substr(cut + 1)) == local)
                return attrs[i + 1];
        } else if (name.size() == namespaceUri.size() + 1 + local.size() &&
                   name.starts_with(namespaceUri) &&
                   name[namespaceUri.size()] == BoundedParser::kNamespaceSeparator &&
                   name.ends_with(local)) {
            return attrs[i + 1];
        }
    }
    return {};
}

// Matches the name exactly as expat gives it, so a prefixed attribute is not found by its local
// part.
std::string_view UnqualifiedAttribute(const XML_Char** attrs, std::string_view name) {
    for (size_t i = 0; attrs[i] != nullptr; i += 2)
        if (attrs[i] == name)
            return attrs[i + 1];
    return {};
}

namespace {

// Hands the book to the parser in pieces put straight into its buffer, as `read` fills them
// (the bytes it gave, 0 at the end, or below 0 with the problem set). The first piece holds
// the description of most books, and a reader may stop as soon as it has what it wants; the
// pieces after it grow fourfold up to a limit, so that a book is fed in a few large pieces: a
// token cut by a piece's end is scanned again from its start with the next one.
template <class Read>
void FeedInPieces(BoundedParser& parser, XmlSink& sink, const FeedOptions& options,
                  std::string& problem, Read&& read) {
    // The pieces go 64 KiB, 256 KiB, 1 MiB and so on, held at kLargestPiece.
    for (size_t piece = size_t{64} << 10;;
         piece = std::min(4 * piece, BoundedParser::kLargestPiece)) {
        // Looked at once before each piece, so a cancelled read ends after the piece in hand.
        // Relaxed order is enough, as only the flag's own value is used.
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
            if (problem.empty())
                problem = options.stopped;
            return;
        }
        char* const buffer = parser.Buffer(piece);
        if (buffer == nullptr) {
            if (problem.empty())
                problem = kBookTooLarge;
            return;
        }
        const int64_t got = read(buffer, piece);
        if (got < 0) {
            // A read function may already have set a more exact message; this one is only the
            // fallback.
            if (problem.empty())
                problem = kBookUnreadable;
            return;
        }
        // The sink sees the raw bytes before the events that come from them, and gets one empty
        // view at the end.
        sink.OnBytes(std::string_view(buffer, static_cast<size_t>(got)));
        const bool last = got == 0;
        // The empty last piece still has to be parsed: only then does expat report elements left
        // open or a document with no content.
        if (!parser.Parsed(static_cast<size_t>(got), last) || last)
            return;
    }
}

// The parser's functions for a plain book of `size` bytes; nothing, with the problem told,
// when the book is over the limit or there is no XML library.
const ExpatLibrary* ParserFor(uint64_t size, std::string& problem, const BookLimits& limits) {
    // The size is checked before LoadedExpat, so an oversized book is refused without loading the
    // library.
    if (size > limits.maxBookBytes) {
        problem = kBookTooLarge;
        return nullptr;
    }
    const auto& xml = LoadedExpat();
    if (!xml.problem.empty()) {
        problem = xml.problem;
        return nullptr;
    }
    return &xml.functions;
}

void FeedPlain(std::string_view bytes, XmlSink& sink, const FeedOptions& options,
               std::string& problem) {
    const ExpatLibrary* xml = ParserFor(bytes.size(), problem, options.limits);
    if (xml == nullptr)
        return;
    BoundedParser parser(*xml, sink, problem, options.namespaces);
    size_t at = 0;
    FeedInPieces(parser, sink, options, problem, [&](char* buffer, size_t n) -> int64_t {
        // Once all is copied k is 0, which FeedInPieces takes as the end.
        const size_t k = std::min(n, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, k);
        at += k;
        return static_cast<int64_t>(k);
    });
    // The parser is a local about to be destroyed, and the sink outlives it.
    sink.parser = nullptr;
}

}  // namespace

// Compares the signature of a zip's first entry; substr shortens itself for a smaller input, which
// then does not match. An archive with no entries begins with its end record and so goes the plain
// way.
bool IsZip(std::string_view bytes) {
    return bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

// Takes the first name ending in .fb2 in either letter case. Entries without a readable name are
// passed over, and a negative count skips the loop and gives -1.
zip_int64_t FirstFb2(const ZipLibrary& zip, zip_t* archive) {
    const zip_int64_t entries = zip.getNumEntries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip.getName(archive, static_cast<zip_uint64_t>(i), 0);
        if (name != nullptr && EndsWithAscii(name, ".fb2"))
            return i;
    }
    return -1;
}

// Goes from the highest byte down: 34 12 gives 0x12, then 0x1234. The caller must make sure that
// at + width stays inside the bytes.
static uint64_t LittleEndian(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t k = width; k-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

// Reads the number of entries straight from the end record, so that FeedPacked can refuse a huge
// archive before libzip is asked to open it.
std::optional<uint64_t> ZipEntryCount(std::string_view bytes) {
    constexpr size_t kEndSize = 22, kMostComment = 0xFFFF;
    if (bytes.size() < kEndSize)
        return std::nullopt;
    const size_t lowest =
        bytes.size() > kEndSize + kMostComment ? bytes.size() - kEndSize - kMostComment : 0;
    // The end record is 22 bytes plus a comment of up to 65535, so the search runs backwards over
    // that range only. In a file of 100 bytes it tries 78 first and then goes down to 0.
    for (size_t at = bytes.size() - kEndSize + 1; at-- > lowest;) {
        if (bytes.substr(at, 4) != std::string_view("PK\x05\x06", 4))
            continue;
        const uint64_t entries = LittleEndian(bytes, at + 10, 2);
        // 0xFFFF in this 16-bit field means that the real count is in the zip64 record.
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

namespace {

void FeedPacked(std::string_view bytes, XmlSink& sink, const FeedOptions& options,
                std::string& problem) {
    const BookLimits& limits = options.limits;
    const std::optional<uint64_t> entries = ZipEntryCount(bytes);
    if (!entries) {
        problem = kBookBrokenZip;
        return;
    }
    if (*entries > kMostZipEntries) {
        problem = kBookTooLarge;
        return;
    }
    const auto& loadedZip = LoadedZip();
    const auto& xml = LoadedExpat();
    // Both libraries are needed; when neither loads, the zip library's message is the one shown.
    for (const std::string* libraryProblem : {&loadedZip.problem, &xml.problem})
        if (!libraryProblem->empty()) {
            problem = *libraryProblem;
            return;
        }
    const ZipLibrary& zip = loadedZip.functions;
    zip_error_t error;
    zip.errorInit(&error);
    // The 0 tells libzip not to free the memory: it reads the caller's bytes in place, so they
    // must outlive the archive.
    zip_source_t* source = zip.sourceBufferCreate(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip.errorFini(&error);
        problem = kBookBrokenZip;
        return;
    }
    auto close = [&zip](zip_t* z) { zip.discard(z); };
    std::unique_ptr<zip_t, decltype(close)> archive(zip.openFromSource(source, ZIP_RDONLY, &error),
                                                    close);
    zip.errorFini(&error);
    if (!archive) {
        // A successful open hands the source to the archive, which frees it on discard; after a
        // failed open it is still ours to free.
        zip.sourceFree(source);
        problem = kBookBrokenZip;
        return;
    }
    const zip_int64_t chosen = FirstFb2(zip, archive.get());
    if (chosen < 0) {
        problem = kBookBrokenZip;
        return;
    }
    auto closeFile = [&zip](zip_file_t* f) { zip.fclose(f); };
    // Declared after the archive so that it is closed before the archive is discarded.
    std::unique_ptr<zip_file_t, decltype(closeFile)> file(
        zip.fopenIndex(archive.get(), static_cast<zip_uint64_t>(chosen), 0), closeFile);
    if (!file) {
        problem = kBookBrokenZip;
        return;
    }
    // The sizes an archive declares may lie; what counts is what comes out of it.
    BoundedParser parser(xml.functions, sink, problem, options.namespaces);
    uint64_t total = 0;
    FeedInPieces(parser, sink, options, problem, [&](char* buffer, size_t n) -> int64_t {
        // A byte over the limit is enough to tell the limit was passed.
        const uint64_t left = limits.maxBookBytes - std::min(total, limits.maxBookBytes);
        // At exactly the limit, left is 0 and one byte is asked for: getting none means the book
        // just fits, getting one means it is too large. The min above keeps the subtraction from
        // wrapping.
        const zip_int64_t got = zip.fread(
            file.get(), buffer, static_cast<zip_uint64_t>(std::min<uint64_t>(n, left + 1)));
        if (got < 0) {
            if (problem.empty())
                problem = kBookBrokenZip;
            return -1;
        }
        total += static_cast<uint64_t>(got);
        if (total > limits.maxBookBytes) {
            problem = kBookTooLarge;
            return -1;
        }
        return got;
    });
    sink.parser = nullptr;
}

// A plain book read from the file straight into the parser's buffer, so that it is held once.
void FeedPlainFile(const RandomAccessFile& file, XmlSink& sink, const FeedOptions& options,
                   std::string& problem) {
    const ExpatLibrary* xml = ParserFor(file.Size(), problem, options.limits);
    if (xml == nullptr)
        return;
    BoundedParser parser(*xml, sink, problem, options.namespaces);
    uint64_t at = 0;
    FeedInPieces(parser, sink, options, problem, [&](char* buffer, size_t n) -> int64_t {
        // Asks for no more than remains of the file's size; at the end that is 0 bytes, which
        // finishes the feed.
        const auto got = file.ReadAt(
            at, buffer,
            static_cast<size_t>(std::min<uint64_t>(n, file.Size() - std::min(at, file.Size()))));
        if (!got)
            return -1;
        at += *got;
        return static_cast<int64_t>(*got);
    });
    sink.parser = nullptr;
}

}  // namespace

void FeedBookBytes(std::string_view bytes, XmlSink& sink, const FeedOptions& options,
                   std::string& problem) {
    if (IsZip(bytes))
        FeedPacked(bytes, sink, options, problem);
    else
        FeedPlain(bytes, sink, options, problem);
}

void FeedBookFile(std::string_view path, XmlSink& sink, const FeedOptions& options,
                  std::string& problem, uint64_t& fileSize) {
    if (!FileExists(path)) {
        problem = kBookNotFound;
        return;
    }
    // An ordinary file only: a named pipe or a device (a link to /dev/zero) is refused at once.
    auto file = RandomAccessFile::Open(path);
    if (!file) {
        problem = kBookUnreadable;
        return;
    }
    // Set before the limit is checked, so a file refused as too large still reports its size.
    fileSize = file->Size();
    if (file->Size() > options.limits.maxFileBytes) {
        problem = kBookTooLarge;
        return;
    }
    char signature[4] = {};
    const auto got = file->ReadAt(0, signature, sizeof signature);
    if (!got) {
        problem = kBookUnreadable;
        return;
    }
    // Only the bytes really read are compared, so a file shorter than four bytes takes the plain
    // route.
    if (!IsZip(std::string_view(signature, *got))) {
        FeedPlainFile(*file, sink, options, problem);
        return;
    }
    // An archive is opened in memory.
    std::string bytes(static_cast<size_t>(file->Size()), '\0');
    const auto read = file->ReadAt(0, bytes.data(), bytes.size());
    if (!read) {
        problem = kBookUnreadable;
        return;
    }
    // Fewer bytes may come than the size promised; the zeros left over would otherwise stand after
    // the archive's end record.
    bytes.resize(*read);
    FeedPacked(bytes, sink, options, problem);
}

}  // namespace pf::book_detail
