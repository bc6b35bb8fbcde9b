#pragma once
// What the readers of books share (the look inside a book, the EPUB converter): a bounded
// streaming XML parser over expat and the feeding of a book to it, plain or packed, from a file
// or from bytes. Internal to book/.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "book/book_info.h"
#include "book/book_libraries.h"

namespace pf::book_detail {

bool EqualsAscii(std::string_view a, std::string_view b);
bool EndsWithAscii(std::string_view s, std::string_view tail);
bool IsSpace(char c);
// Cuts at a character boundary so the text stays valid UTF-8.
void CutUtf8(std::string& s, size_t maxBytes);
// One line: every run of white space, line breaks included, as one space.
std::string TidyLine(std::string_view raw);
// Each paragraph ("\n" before each) on its own line, runs of white space as one space, no
// empty lines.
std::string TidyAnnotation(std::string_view raw);

// Base64 as books carry it (folded over lines, padded or not), decoded as it comes.
class Base64Decoder {
  public:
    void Feed(std::string_view text, std::string& out);

  private:
    uint32_t m_acc = 0;
    int m_bits = 0;
};
std::string DecodeBase64(std::string_view text);

// The single-byte encodings that expat does not know itself: Windows-1251 and KOI8-R.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info);
// The code point of a KOI8-R byte.
char32_t Koi8rCodePoint(unsigned char byte);

class BoundedParser;

// What the parser calls back with. Element names are local names (the namespace or prefix
// left out); attributes come as expat gives them (see AttributeValue).
class XmlSink {
  public:
    virtual ~XmlSink() = default;
    virtual void OnStart(std::string_view name, const XML_Char** attrs) = 0;
    virtual void OnEnd(std::string_view name) = 0;
    virtual void OnText(std::string_view text) = 0;
    // The raw bytes of the book, each once and in order, before they are parsed.
    virtual void OnBytes(std::string_view) {}

    // The parser that calls back, while it does: a sink ends the parse through it.
    BoundedParser* parser = nullptr;
};

// expat under the limits every reader of a book keeps: elements at most 256 deep, no token of
// more than 16 MB, no entity declarations. A sink ends the parse early by Stop (what it wanted
// is read) or Fail (with the problem).
class BoundedParser {
  public:
    // With namespaces, attribute names in a namespace come as "<uri>\x01<local>"; without,
    // as written ("l:href").
    BoundedParser(const ExpatLibrary& xml, XmlSink& sink, std::string& problem, bool namespaces);

    static constexpr char kNamespaceSeparator = '\x01';
    static constexpr size_t kMaxDepth = 256;
    static constexpr uint64_t kMostTokenBytes = uint64_t{16} << 20;
    static constexpr size_t kMostPerCall = size_t{1} << 30;  // the parser counts in int
    // The largest piece fed at once; a token may span a few.
    static constexpr size_t kLargestPiece = size_t{4} << 20;
    static_assert(kMostTokenBytes >= 2 * kLargestPiece, "a run of text spans a piece or two");

    bool done() const { return m_done; }
    size_t depth() const { return m_depth; }

    // Room for the next n bytes in the parser's own buffer, so that they are read or unpacked
    // straight into it and not copied there; null when it cannot be had.
    char* Buffer(size_t n);
    // Parses the n bytes put in the buffer; false once parsing has ended, by success or
    // failure.
    bool Parsed(size_t n, bool last);

    // From inside a callback: the rest of the book is not wanted.
    void Stop();
    // From inside a callback: the book cannot be read; the problem is the one given.
    void Fail(std::string_view problem);

  private:
    struct ParserFree {
        decltype(&::XML_ParserFree) free;
        void operator()(XML_Parser p) const { free(p); }
    };
    static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attrs);
    static void XMLCALL End(void* self, const XML_Char* name);
    static void XMLCALL Text(void* self, const XML_Char* s, int len);
    static void XMLCALL EntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*);
    void Seen();
    std::string_view Local(std::string_view name) const;
    void ParseFailed();

    const ExpatLibrary& m_xml;
    XmlSink& m_sink;
    std::string& m_problem;
    const bool m_namespaces;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> m_parser;
    uint64_t m_fed = 0;        // bytes given to the parser
    uint64_t m_lastEvent = 0;  // where the last element or text began
    size_t m_depth = 0;
    bool m_entities = false;
    bool m_tooDeep = false;
    bool m_stopped = false;  // by the sink, or for a problem already told
    bool m_done = false;
};

// The value of the attribute of that local name; with namespaceUri, only one in that
// namespace (parsed with namespaces), else one of any prefix or none.
std::string_view AttributeValue(const XML_Char** attrs, std::string_view local,
                                std::string_view namespaceUri = {});
// The value of the attribute of exactly that name (with namespaces: one in no namespace).
std::string_view UnqualifiedAttribute(const XML_Char** attrs, std::string_view name);

// Whether the bytes begin as a zip archive does.
bool IsZip(std::string_view bytes);
// The index of the archive's first FB2 entry; -1 when it has none.
zip_int64_t FirstFb2(const ZipLibrary& zip, zip_t* archive);
// The number of entries the archive's end record gives (its zip64 form where the short one
// has no room), or nothing when there is no such record.
std::optional<uint64_t> ZipEntryCount(std::string_view bytes);
// The zip library reads every entry's record when it opens an archive, and keeps each: a
// book's archive holds one or a few, so one of many is refused before it is opened.
inline constexpr uint64_t kMostZipEntries = 1000;

// How a book is fed to a parser that the feeder makes once the book's size and the libraries
// have been looked at.
struct FeedOptions {
    BookLimits limits;
    bool namespaces = false;
    // Checked between pieces: a stop ends the feed with `stopped` as the problem.
    const std::atomic<bool>* stop = nullptr;
    std::string_view stopped;
};

// Feeds a book (an FB2 or a zip archive holding one, told apart by content) to sink. The
// problem is left empty when the book was read to its end or the sink stopped it. fileSize
// gets the size of the file as it lies on disk.
void FeedBookBytes(std::string_view bytes, XmlSink& sink, const FeedOptions& options,
                   std::string& problem);
void FeedBookFile(std::string_view path, XmlSink& sink, const FeedOptions& options,
                  std::string& problem, uint64_t& fileSize);

}  // namespace pf::book_detail
