#pragma once
// An FB2 book read for the EPUB writer: its metadata, and its bodies already written as XHTML
// content documents. What only the end of the book can tell (which pictures exist and what they
// are, where an id is, which links are notes) is left as holes in the documents, filled when
// they are written out. Internal to book/.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "book/book_reading.h"
#include "book/sha1.h"

namespace pf::book_detail {

inline constexpr uint32_t kNone = UINT32_MAX;

struct Fb2Person {
    std::string first, middle, last, nick;
};

struct Fb2Series {
    std::string name, number;
};

struct Fb2Metadata {
    std::string title;
    std::string lang;
    std::string id;          // document-info's
    std::string annotation;  // paragraphs separated by "\n"
    std::vector<Fb2Person> authors, translators;
    std::vector<std::string> genres;
    std::vector<Fb2Series> series;
};

enum class HoleKind : uint8_t {
    LinkOpen,   // item: a link
    LinkClose,  // item: a link
    Image,      // item: an image reference
    BackOpen,   // item: a footnote's target: the link back to its first reference, if any
    BackClose,
    BackOnly,  // a paragraph with the link back alone, for a footnote with no title
};

struct Hole {
    uint32_t at;  // in the document's body text
    uint32_t item;
    HoleKind kind;
};

struct XhtmlDocument {
    std::string name;  // e.g. "c0001.xhtml"
    std::string body;  // what goes inside <body>, holes left out
    std::vector<Hole> holes;
};

// A picture of the book, by its binary's id, in the order the text first uses them.
struct Fb2Image {
    std::string fb2Id;
    std::string bytes;      // decoded; empty when its binary is missing or of no known kind
    std::string mediaType;  // from the bytes, not from what the binary says
    std::string file;       // in the EPUB, given once the book is read
    uint32_t width = 0;     // in pixels, from its header
    uint32_t height = 0;    // 0 too when the header does not give it
    bool used = false;      // by the text or as the cover
    bool filled = false;    // its binary was read
};

// What a picture's bytes tell: its media type, empty for none the readers take, and its size.
struct PictureKind {
    std::string mediaType;
    uint32_t width = 0, height = 0;
    bool operator==(const PictureKind&) const = default;
};
PictureKind PictureKindOf(std::string_view bytes);

struct ImageRef {
    uint32_t image;
    std::string alt;  // escaped for an attribute
};

enum class LinkKind : uint8_t { Dropped, Plain, Noteref };

struct Link {
    uint32_t target;  // a Target
    uint32_t doc;     // where the link is
    bool noteType;    // <a type="note">
    LinkKind kind = LinkKind::Dropped;
    uint32_t to = kNone;  // the target it goes to, once resolved
};

// An FB2 id, as defined by an element or asked for by a link.
struct Target {
    uint32_t doc = kNone;    // kNone: no element has the id
    uint32_t id = kNone;     // its XHTML id, in Fb2Book::ids
    uint32_t aside = kNone;  // the footnote it lies in (a Target), or kNone
    bool isAside = false;
    // For a footnote: its first reference (a Link), the way back.
    uint32_t back = kNone;
};

// The ids the converter makes begin with "_", which no id made from the book's own does: a
// section's for the contents, a note reference's for the way back.
std::string SectionId(uint64_t n);
std::string ReferenceId(uint32_t link);

// An entry of the contents: a section (or a body, at the root).
struct TocNode {
    std::string label;  // tidied title text; empty for an untitled section
    uint32_t doc = 0;
    std::string anchor;  // the id in doc; empty for a document's start
    uint32_t parent = kNone;
    std::vector<uint32_t> children;
    bool body = false;   // a body's root
    bool notes = false;  // a notes body's root
};

struct Fb2Book {
    Fb2Metadata meta;
    std::vector<XhtmlDocument> documents;
    std::vector<Fb2Image> images;
    std::vector<ImageRef> imageRefs;
    std::vector<Link> links;
    std::vector<Target> targets;
    std::vector<std::string> ids;      // of the targets that exist
    std::vector<TocNode> toc;          // the roots are the bodies' nodes
    uint32_t cover = kNone;            // an image
    std::array<uint8_t, 20> digest{};  // of the FB2's bytes
};

// Reads an FB2 into an Fb2Book as the parser goes.
class Fb2BookReader : public XmlSink {
  public:
    // mostBytes bounds what the documents and their model may take in memory.
    Fb2BookReader(Fb2Book& book, const std::atomic<bool>* stop, uint64_t mostBytes);
    ~Fb2BookReader() override;

    // After the parse: the problem of a book that is no FB2 or has no text (kept as given
    // when there is one already); empty for a book to write.
    std::string Finish(std::string problem);

  private:
    struct State;
    void OnStart(std::string_view name, const XML_Char** attrs) override;
    void OnEnd(std::string_view name) override;
    void OnText(std::string_view text) override;
    void OnBytes(std::string_view bytes) override;

    std::unique_ptr<State> m;
};

// XML text escaped for an element's content; for an attribute (attribute) also '"' and the
// white space that an attribute's value would not keep.
void AppendEscaped(std::string& out, std::string_view text, bool attribute = false);
std::string Escaped(std::string_view text, bool attribute = false);

}  // namespace pf::book_detail
