/*
 * Turns the start, end and text events of an FB2 file into an Fb2Book: metadata, XHTML documents,
 * a tree of contents, links, ids and decoded pictures. Fb2BookReader sends each event to the
 * description, a body or a binary, going by the depth and the names of the open elements, with one
 * State behind them. In a body, a stack of Open entries remembers what each element left open in
 * the XHTML, so that it can be closed later and a long document can be ended between blocks. What
 * may depend on text still to come, such as a link to a later note, is left as a hole. Finish
 * comes last and tidies the metadata.
 */
#include "book/fb2_book.h"

#include <algorithm>
#include <cstdio>

#include "base/utf8.h"
#include "book/epub.h"

namespace pf::book_detail {

namespace {

constexpr std::string_view kXlink = "http://www.w3.org/1999/xlink";
// A content document that has grown past this is ended at the next place where one may be.
constexpr size_t kSplitBytes = size_t{300} << 10;
constexpr size_t kFieldBytes = size_t{64} << 10;  // a text of the description
constexpr size_t kLabelBytes = 1024;              // a title in the contents
constexpr size_t kMostPeople = 100;               // authors, translators, genres, series
constexpr size_t kIdBytes = 200;

enum class El : uint8_t {
    Other,
    Body,
    Section,
    Title,
    Subtitle,
    P,
    V,
    Stanza,
    Poem,
    Epigraph,
    Cite,
    TextAuthor,
    Date,
    Annotation,
    EmptyLine,
    Image,
    Table,
    Tr,
    Td,
    Th,
    Emphasis,
    Strong,
    Strike,
    Sub,
    Sup,
    Code,
    Style,
    A,
};

// Names are compared exactly, so case matters. An unknown name gives Other, whose text is still
// kept by the body's methods.
El Classify(std::string_view name) {
    struct Entry {
        std::string_view name;
        El el;
    };
    static constexpr Entry kNames[] = {
        {"p", El::P},
        {"emphasis", El::Emphasis},
        {"strong", El::Strong},
        {"a", El::A},
        {"v", El::V},
        {"section", El::Section},
        {"title", El::Title},
        {"empty-line", El::EmptyLine},
        {"subtitle", El::Subtitle},
        {"stanza", El::Stanza},
        {"poem", El::Poem},
        {"epigraph", El::Epigraph},
        {"cite", El::Cite},
        {"text-author", El::TextAuthor},
        {"image", El::Image},
        {"sup", El::Sup},
        {"sub", El::Sub},
        {"strikethrough", El::Strike},
        {"code", El::Code},
        {"style", El::Style},
        {"date", El::Date},
        {"annotation", El::Annotation},
        {"table", El::Table},
        {"tr", El::Tr},
        {"td", El::Td},
        {"th", El::Th},
        {"body", El::Body},
    };
    for (const Entry& e : kNames)
        if (e.name == name)
            return e.el;
    return El::Other;
}

// What the XHTML around a place lets in.
enum class Ctx : uint8_t {
    Flow,    // blocks and text (body, section, blockquote, div, aside)
    Phrase,  // text and inline elements only (p, headings, spans)
    Table,   // rows only
    Row,     // cells only
};

// What an element became in the XHTML, as opposed to El, which is what it was in the FB2. BodyEnd,
// the titles and the splitting go by this.
enum class Role : uint8_t {
    Body,
    Section,
    Aside,
    Container,    // a div or blockquote
    Heading,      // a section's title
    NoteTitle,    // a footnote's title: the way back to its reference
    Block,        // a paragraph-like element
    Inline,       // an inline element
    Link,         // an open <a>
    Table,        // a table or one of its parts
    Transparent,  // no element of its own
};

// An FB2 element open inside a body, with what it left open in the XHTML.
struct Open {
    El el = El::Other;
    Role role = Role::Transparent;
    Ctx inner = Ctx::Flow;
    bool titled = false;         // a section or footnote that has had its title
    // Only the pointer is kept, so the text must outlive the entry; string literals do.
    const char* close = "";      // the element's own end tag(s)
    const char* wrapClose = "";  // end tags of the rows or cells made around it
    uint32_t toc = kNone;        // a section's entry
    uint32_t link = kNone;
    uint32_t aside = kNone;  // a footnote's target
    // 0 stands for not set: BodyStart then fills it in for an element that holds a phrase.
    size_t phraseStart = 0;  // where a phrase's text began in the document
};

bool AllSpace(std::string_view s) {
    return std::all_of(s.begin(), s.end(), IsSpace);
}

// An XML name without colons, as ids must be: letters, digits, "_", "-", "." and the
// Cyrillic letters kept, any other character as "_", and a letter first.
std::string IdName(std::string_view fb2Id) {
    // Works by code points, so a valid character of several bytes becomes one "_", not one for
    // each byte. "1 б" gives "1_б" and then "id1_б". Different ids may come out alike here;
    // UniqueId tells them apart.
    std::string out;
    for (size_t i = 0; i < fb2Id.size() && out.size() < kIdBytes;) {
        const utf8::Decoded d = utf8::DecodeAt(fb2Id, i);
        const char32_t c = d.codePoint;
        const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        const bool cyrillic = d.valid && ((c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451);
        if (ascii && d.valid)
            out += static_cast<char>(c);
        else if (cyrillic)
            utf8::Append(out, c);
        else
            out += '_';
        i += d.length;
    }
    // A letter first: the converter's own ids begin with "_".
    const char first = out.empty() ? '0' : out[0];
    if ((first >= '0' && first <= '9') || first == '-' || first == '.' || first == '_')
        out.insert(0, "id");
    return out;
}

// A link outside the book, made a valid URL; empty for any other (a file of the library, a
// script).
std::string ExternalUrl(std::string_view href) {
    // Without a colon there is no scheme, so a relative name such as "other.fb2" ends here.
    const size_t colon = href.find(':');
    if (colon == std::string_view::npos)
        return {};
    const std::string_view scheme = href.substr(0, colon);
    if (!EqualsAscii(scheme, "http") && !EqualsAscii(scheme, "https") &&
        !EqualsAscii(scheme, "ftp") && !EqualsAscii(scheme, "mailto"))
        return {};
    // A scheme with nothing after it, as in "http:", is no address either.
    if (href.size() > 4096 || TidyLine(href).size() <= colon + 1)
        return {};
    std::string out;
    bool fragment = false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (size_t i = 0; i < href.size(); ++i) {
        const auto c = static_cast<unsigned char>(href[i]);
        // Bytes from 0x7F up are encoded one by one, so a non-ASCII character becomes the escapes
        // of its UTF-8 bytes.
        bool encode = c <= 0x20 || c >= 0x7F ||
                      std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos;
        // A percent sign that already begins an escape is kept, or it would be encoded twice:
        // "a%20b" stays as it is, while "50%" becomes "50%25".
        if (c == '%' && !(i + 2 < href.size() && isHex(href[i + 1]) && isHex(href[i + 2])))
            encode = true;
        // Only the first "#" may stand, as the start of the fragment; a later one becomes "%23".
        if (c == '#') {
            encode = fragment;
            fragment = true;
        }
        if (encode) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A class name made of letters, digits, "-" and "_" only.
std::string ClassName(std::string_view name) {
    // Other characters are dropped, not replaced: "my style" gives "mystyle". A name that would
    // not begin with a letter gets an "s" before it, so "1st" gives "s1st". The result is empty
    // when nothing is left, and the caller then writes no class.
    std::string out;
    for (char c : name.substr(0, 64))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_')
            out += c;
    if (!out.empty() && !(out[0] >= 'a' && out[0] <= 'z') && !(out[0] >= 'A' && out[0] <= 'Z'))
        out.insert(0, "s");
    return out;
}

// A small positive whole number, as a cell's span.
std::string_view SpanValue(std::string_view v) {
    // Lets through 1 to 999 without leading zeros. For "0", "007", "+2" or "1000" the result is
    // empty and the attribute is left out.
    if (v.empty() || v.size() > 3 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        v[0] == '0')
        return {};
    return v;
}

// The word written comes from the lists here and not from the book, so it needs no escaping. An
// align of "center" with a valign of "top" gives "text-align: center; vertical-align: top;", and
// unknown words add nothing.
std::string CellStyle(const XML_Char** attrs) {
    std::string style;
    const std::string_view align = AttributeValue(attrs, "align");
    for (std::string_view a : {"left", "right", "center", "justify"})
        if (EqualsAscii(align, a))
            style += "text-align: " + std::string(a) + ";";
    const std::string_view valign = AttributeValue(attrs, "valign");
    for (std::string_view a : {"top", "middle", "bottom", "baseline"})
        if (EqualsAscii(valign, a))
            style +=
                std::string(style.empty() ? "" : " ") + "vertical-align: " + std::string(a) + ";";
    return style;
}

// The caller must have checked that at + 1 lies inside b. The casts through unsigned char keep a
// byte such as 0xFF from spreading its sign over the higher bits.
unsigned BigEndian16(std::string_view b, size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 8 |
           static_cast<unsigned char>(b[at + 1]);
}

// Needs four bytes from at. The halves are unsigned, so the shift cannot run into a sign bit.
uint32_t BigEndian32(std::string_view b, size_t at) {
    return BigEndian16(b, at) << 16 | BigEndian16(b, at + 2);
}

// The low byte comes first, as GIF stores its sizes: the bytes 0x40 0x01 give 320.
unsigned LittleEndian16(std::string_view b, size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<unsigned char>(b[at]);
}

// The size of a JPEG from its frame header, found by walking the markers before it by their
// lengths; false when there is none. Its height may be 0 (given later, by a DNL marker).
bool JpegSize(std::string_view b, uint32_t& width, uint32_t& height) {
    // Begins after FF D8, which PictureKindOf has already matched.
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF)
            return false;
        const auto marker = static_cast<unsigned char>(b[at + 1]);
        // Steps over one byte only: the second FF may itself be the first byte of the marker.
        if (marker == 0xFF) {
            ++at;  // fill
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;  // markers without a length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return false;  // the image's end, or its data, before any frame
        const unsigned length = BigEndian16(b, at + 2);
        // C0 to CF are frame headers except for C4, C8 and CC, which lie in the same range but
        // carry no picture size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Counted from the marker, the length is at 2, the precision at 4, the height at 5 and
            // the width at 7, so nine bytes must be there. A width of 0 is refused, while a height
            // of 0 passes.
            if (length < 8 || at + 9 > b.size() || BigEndian16(b, at + 7) == 0)
                return false;
            height = BigEndian16(b, at + 5);
            width = BigEndian16(b, at + 7);
            return true;
        }
        // The length counts its own two bytes but not the marker's, so less than 2 cannot be
        // right. A segment at offset 2 with length 16 is followed by the next marker at 2 + 2 + 16
        // = 20.
        if (length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}

}  // namespace

// Which bytes text (0) and attributes (1 and 0) must escape.
constexpr std::array<uint8_t, 256> kEscapes = [] {
    // Each value is a set of bits: 1 for bytes replaced everywhere, 2 for those replaced in
    // attributes only.
    std::array<uint8_t, 256> e{};
    e['&'] = e['<'] = e['>'] = 1;
    e['"'] = e['\n'] = e['\r'] = e['\t'] = 2;
    return e;
}();

// Copies whole stretches and stops only at bytes that must be replaced; run is where the stretch
// not yet copied begins. For "a<b" it appends "a", then the entity, and the last append adds "b".
// The bytes replaced are all ASCII, so a UTF-8 character is never cut.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    // Text tests the low bit and attributes both: a quotation mark passes through text unchanged
    // and becomes an entity in an attribute.
    const uint8_t mask = attribute ? 3 : 1;
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((kEscapes[static_cast<unsigned char>(c)] & mask) == 0)
            continue;
        out.append(text.data() + run, i - run);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += ' ';  // white space in an attribute
        }
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

std::string Escaped(std::string_view text, bool attribute) {
    std::string out;
    AppendEscaped(out, text, attribute);
    return out;
}

// The kind of a picture by its bytes, whatever the book says it is, and its size from its
// header; no kind for anything that is not a whole enough JPEG, PNG or GIF to tell its width,
// as readers need.
PictureKind PictureKindOf(std::string_view b) {
    uint32_t width = 0, height = 0;
    if (b.starts_with("\xFF\xD8") && JpegSize(b, width, height))
        return {"image/jpeg", width, height};
    // IHDR must be the first chunk: its type stands at 12, the width at 16 and the height at 20,
    // so 24 bytes are enough to judge by.
    if (b.size() >= 24 && b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)) &&
        b.substr(12, 4) == "IHDR" && BigEndian32(b, 16) != 0 && BigEndian32(b, 20) != 0)
        return {"image/png", BigEndian32(b, 16), BigEndian32(b, 20)};
    // The width and the height follow the six bytes of the signature, at 6 and 8.
    if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a")) &&
        LittleEndian16(b, 6) != 0 && LittleEndian16(b, 8) != 0)
        return {"image/gif", LittleEndian16(b, 6), LittleEndian16(b, 8)};
    return {};
}

namespace {

// A link's or a picture's target: xlink's href, whatever its prefix, or a plain href.
std::string_view Href(const XML_Char** attrs) {
    // The xlink attribute wins when both are there; an empty one counts as missing.
    const std::string_view href = AttributeValue(attrs, "href", kXlink);
    return href.empty() ? UnqualifiedAttribute(attrs, "href") : href;
}

// Indexed by heading level minus one. The texts are static because Open keeps only a pointer to
// its end tag.
const char* const kHeadingClose[] = {"</h1>\n", "</h2>\n", "</h3>\n",
                                     "</h4>\n", "</h5>\n", "</h6>\n"};

}  // namespace

// What the reader remembers from one event to the next. Documents, targets, images and entries of
// the contents are referred to by index, since their lists grow while the book is read.
struct Fb2BookReader::State {
    State(Fb2Book& b, const std::atomic<bool>* s, uint64_t most)
        : book(b), stop(s), mostBytes(most) {}

    Fb2Book& book;
    const std::atomic<bool>* stop;
    BoundedParser* parser = nullptr;

    // Counts the element being started or ended too: the root is at 1, a body or a binary at 2.
    size_t depth = 0;
    // The name at depth d is in names[d - 1], cut to 32 bytes. Entries below the current depth are
    // left over from elements already closed, so names[k] means something only at depth k + 1 or
    // deeper.
    std::array<std::string, 5> names;  // of the open elements of the first levels
    bool sawRoot = false;
    uint64_t bytes = 0;
    // The bytes are hashed for an identifier until the description has given one.
    Sha1 sha;
    bool hashing = true;
    uint32_t sinceCheck = 0;

    // The description's texts.
    std::string* capture = nullptr;
    size_t captureDepth = 0;
    bool inAnnotation = false;
    std::string annotation;
    // Points into meta.authors or meta.translators. It stays good because those lists grow only at
    // a new child of title-info, where it is set again.
    Fb2Person* person = nullptr;  // the author or translator being read

    // The bodies.
    int bodies = 0;
    bool inBody = false;
    bool notesBody = false;
    std::vector<Open> open;
    size_t unsplittable = 0;  // open entries a document cannot be ended inside
    uint32_t doc = kNone;
    // Set by StartSection at a top section and cleared by NewDocument.
    bool docHasSection = false;
    uint32_t bodyToc = kNone;
    uint32_t label = kNone;  // the entry whose title is being read
    uint32_t aside = kNone;  // the footnote open now
    int links = 0;           // links open now
    int noteTitles = 0;

    std::unordered_map<std::string, uint32_t> targetOf;
    // Covers the whole book, not one document, so an id made from the book's own is unique across
    // the documents.
    std::unordered_set<std::string> usedIds;
    // The next number to try after an id that was taken: many ids may come out alike.
    std::unordered_map<std::string, uint64_t> nextNumber;
    uint64_t sections = 0;
    // Keyed by the id without its "#". References and binaries share it, so either may come first.
    std::unordered_map<std::string, uint32_t> imageOf;

    uint64_t mostBytes;
    uint64_t doneBytes = 0;   // of the documents before the current one
    uint64_t modelBytes = 0;  // of the holes, links, ids and entries of the contents, roughly

    uint32_t binary = kNone;  // the image being decoded
    Base64Decoder decoder;

    // Needs an open document: doc is kNone until the first body starts.
    std::string& Out() { return book.documents[doc].body; }
    void Put(std::string_view s) { Out() += s; }

    void CheckStop() {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            parser->Fail(kEpubStopped);
    }

    // The first taker gets the id itself and numbers start at 2, so a second "note" becomes
    // "note_2". The search goes on from the last number used for that base, and each result is
    // still checked, since the book may have a "note_2" of its own.
    std::string UniqueId(std::string base) {
        if (usedIds.insert(base).second)
            return base;
        uint64_t& n = nextNumber.try_emplace(base, 2).first->second;
        for (;; ++n) {
            std::string id = base + "_" + std::to_string(n);
            if (usedIds.insert(id).second)
                return id;
        }
    }

    // A link may come before or after the element it points to. Whichever names the id first makes
    // an empty target, and DefineId fills in the place; a target whose doc is still kNone has not
    // been claimed by an element.
    uint32_t TargetKey(std::string_view fb2Id) {
        const auto [it, added] =
            targetOf.try_emplace(std::string(fb2Id), static_cast<uint32_t>(book.targets.size()));
        if (added) {
            book.targets.emplace_back();
            Cost(128 + fb2Id.size());
        }
        return it->second;
    }

    // The XHTML id for an element of the current document with that FB2 id; empty when it has
    // none, or when another element has it already.
    std::string DefineId(std::string_view fb2Id, uint32_t* key = nullptr) {
        if (fb2Id.empty())
            return {};
        const uint32_t k = TargetKey(fb2Id);
        Target& t = book.targets[k];
        if (t.doc != kNone)
            return {};
        // Records the document open at this moment, so a caller that may split has to do so before
        // it asks for the id.
        t.doc = doc;
        t.id = static_cast<uint32_t>(book.ids.size());
        book.ids.push_back(UniqueId(IdName(fb2Id)));
        Cost(96 + 2 * book.ids.back().size());
        // The footnote the element lies in. A footnote's own target has kNone here, because
        // StartSection sets aside only after this call.
        t.aside = aside;
        // Written only when an id was made, so the caller must look at the result before it uses
        // key.
        if (key != nullptr)
            *key = k;
        return book.ids.back();
    }

    // The leading space lets the result follow a tag name directly. Nothing is escaped: IdName
    // leaves no character that would need it.
    static std::string IdAttribute(const std::string& id) {
        return id.empty() ? std::string() : " id=\"" + id + "\"";
    }

    // An id for an element that has no tag of its own in the XHTML.
    void PutAnchor(std::string_view fb2Id) {
        const std::string id = DefineId(fb2Id);
        if (!id.empty())
            Put("<span id=\"" + id + "\"></span>");
    }

    // What the documents and their model hold: a book whose XHTML would grow far beyond its
    // own size (millions of ids, of empty verses) is refused before it takes the memory.
    void Cost(size_t bytes) { modelBytes += bytes; }

    // Runs only now and then, from OnStart and OnText, so a book can go somewhat past the limit
    // before it is refused.
    void CheckCost() {
        if (doneBytes + modelBytes + (doc == kNone ? 0 : Out().size()) > mostBytes)
            parser->Fail(kEpubTooLarge);
    }

    void NewDocument() {
        // Must come before doc moves on: CheckCost adds the current document by itself, and
        // doneBytes holds those before it.
        if (doc != kNone)
            doneBytes += Out().size();
        char name[32];
        // Four digits are the least, not the most: c0001.xhtml comes first, and the 10000th is
        // c10000.xhtml.
        std::snprintf(name, sizeof name, "c%04zu.xhtml", book.documents.size() + 1);
        book.documents.push_back({name, {}, {}});
        doc = static_cast<uint32_t>(book.documents.size() - 1);
        docHasSection = false;
    }

    // The hole lies at the end of the text written so far, so its filling comes before whatever is
    // put next. Documents only grow at their end, so each one's holes are in order of position.
    void AddHole(HoleKind kind, uint32_t item) {
        book.documents[doc].holes.push_back({static_cast<uint32_t>(Out().size()), item, kind});
        Cost(2 * sizeof(Hole));
    }

    // Ends the document inside the open sections and goes on in a new one, where they are
    // opened again (without their ids, which stay where they are).
    void Split() {
        // End tags are written from the innermost element outwards. The entries stay on the stack
        // with their close texts, so BodyEnd later closes the reopened sections in the new
        // document.
        for (size_t i = open.size(); i-- > 0;)
            Put(open[i].close);
        NewDocument();
        for (const Open& o : open)
            if (o.role == Role::Section)
                Put("<section>");
    }

    // Has to run before the next element writes anything and before its entry is on the stack. A
    // document can grow well past the limit while a long table, quotation or footnote is open.
    void MaybeSplit() {
        if (unsplittable == 0 && Out().size() > kSplitBytes)
            Split();
    }

    // Only "#" with an id after it names a picture of the book. The entry is made even if the
    // binary has not been read, and used tells it from a binary kept just in case.
    uint32_t ImageFor(std::string_view href) {
        if (href.size() < 2 || href[0] != '#')
            return kNone;
        const auto [it, added] = imageOf.try_emplace(std::string(href.substr(1)),
                                                     static_cast<uint32_t>(book.images.size()));
        if (added) {
            book.images.emplace_back().fb2Id = href.substr(1);
            Cost(160 + href.size());
        }
        book.images[it->second].used = true;
        return it->second;
    }

    void PutImage(const XML_Char** attrs) {
        const uint32_t image = ImageFor(Href(attrs));
        if (image == kNone)
            return;
        std::string alt = TidyLine(AttributeValue(attrs, "alt"));
        // Cut before it is escaped, or the cut could fall in the middle of an entity.
        CutUtf8(alt, kLabelBytes);
        // Each use has a reference of its own, because the alternative text belongs to the use and
        // the picture may be shared.
        book.imageRefs.push_back({image, Escaped(alt, true)});
        Cost(sizeof(ImageRef) + book.imageRefs.back().alt.size());
        AddHole(HoleKind::Image, static_cast<uint32_t>(book.imageRefs.size() - 1));
    }

    // Remembers the depth so that OnEnd can tell the end of this element from the ends of elements
    // inside it, whose text is captured too.
    void Capture(std::string* to) {
        capture = to;
        captureDepth = depth;
    }

    // Picks out the few parts of the description that are kept. Each starts a capture at most, and
    // the text itself arrives later through CaptureText until OnEnd stops it.
    void DescriptionStart(std::string_view name, const XML_Char** attrs) {
        const bool titleInfo = names[2] == "title-info";
        // Has to come before the test of capture below, which is already set while an annotation
        // is read.
        if (inAnnotation && (name == "p" || name == "empty-line")) {
            if (annotation.size() < kFieldBytes)
                annotation += '\n';
            return;
        }
        if (capture != nullptr || depth < 4)
            return;
        Fb2Metadata& meta = book.meta;
        if (titleInfo && depth == 4) {
            // A new child of title-info ends the person before it. An author past the limit leaves
            // this null, so the names inside are dropped instead of going to the previous author.
            person = nullptr;
            if (name == "book-title") {
                Capture(&meta.title);
            } else if (name == "genre" && meta.genres.size() < kMostPeople) {
                meta.genres.emplace_back();
                Capture(&meta.genres.back());
            } else if (name == "lang") {
                Capture(&meta.lang);
            } else if (name == "author" && meta.authors.size() < kMostPeople) {
                person = &meta.authors.emplace_back();
            } else if (name == "translator" && meta.translators.size() < kMostPeople) {
                person = &meta.translators.emplace_back();
            } else if (name == "annotation") {
                inAnnotation = true;
                Capture(&annotation);
            } else if (name == "sequence" && meta.series.size() < kMostPeople) {
                std::string series = TidyLine(AttributeValue(attrs, "name"));
                CutUtf8(series, kLabelBytes);
                if (!series.empty())
                    meta.series.push_back({series, TidyLine(AttributeValue(attrs, "number"))});
            }
        } else if (titleInfo && depth == 5 && person != nullptr) {
            if (name == "first-name")
                Capture(&person->first);
            else if (name == "middle-name")
                Capture(&person->middle);
            else if (name == "last-name")
                Capture(&person->last);
            else if (name == "nickname")
                Capture(&person->nick);
        } else if (titleInfo && depth == 5 && names[3] == "coverpage" && name == "image") {
            // The first cover picture with a usable reference wins.
            if (book.cover == kNone)
                book.cover = ImageFor(Href(attrs));
        } else if (names[2] == "document-info" && depth == 4 && name == "id") {
            Capture(&meta.id);
        }
    }

    void CaptureText(std::string_view s) {
        // Text may arrive in several pieces, so the limit is on their sum: what goes beyond 64 KiB
        // is dropped and the book is still read.
        const size_t room = capture->size() < kFieldBytes ? kFieldBytes - capture->size() : 0;
        if (!inAnnotation) {
            capture->append(s.substr(0, room));
            return;
        }
        // Line breaks inside the text are white space; "\n" marks a new paragraph.
        for (char c : s.substr(0, room))
            *capture += c == '\n' || c == '\r' ? ' ' : c;
    }

    void StartBody(const XML_Char** attrs) {
        ++bodies;
        inBody = true;
        // The first body is the book's text whatever its name; a named one after it holds notes.
        notesBody = bodies > 1 && !AttributeValue(attrs, "name").empty();
        // Comes before the entry of the contents is made, which records the new document's index.
        NewDocument();
        // The body's own entry is the root its sections hang from; ParentToc falls back to it when
        // no open section has one.
        bodyToc = static_cast<uint32_t>(book.toc.size());
        TocNode root;
        root.doc = doc;
        root.body = true;
        root.notes = notesBody;
        book.toc.push_back(std::move(root));
        aside = kNone;
        links = noteTitles = 0;
        unsplittable = 0;
        Open body;
        body.el = El::Body;
        body.role = Role::Body;
        // This entry stays at the bottom of the stack until the body ends. It is pushed without
        // being counted in unsplittable, which fits, as Unsplittable is false for it.
        open.push_back(body);
    }

    uint32_t ParentToc() const {
        for (size_t i = open.size(); i-- > 0;)
            if (open[i].toc != kNone)
                return open[i].toc;
        return bodyToc;
    }

    // Footnotes count as sections too, so a title further inside one gets a deeper heading.
    size_t SectionDepth() const {
        size_t d = 0;
        for (const Open& o : open)
            d += o.role == Role::Section || o.role == Role::Aside;
        return d;
    }

    // A paragraph-like element.
    void PutBlock(Open& o, std::string_view tag, std::string_view cls, const std::string& id,
                  const char* close) {
        Put("<");
        Put(tag);
        Put(IdAttribute(id));
        if (!cls.empty()) {
            Put(" class=\"");
            Put(cls);
            Put("\"");
        }
        Put(">");
        o.role = Role::Block;
        o.inner = Ctx::Phrase;
        o.close = close;
        // Taken after the start tag, so StartInPhrase can tell whether the block already has
        // content.
        o.phraseStart = Out().size();
    }

    // Unlike PutBlock it lets blocks in, and its role keeps a document from being ended inside it.
    void PutContainer(Open& o, std::string_view tag, std::string_view cls, const std::string& id,
                      const char* close) {
        Put("<");
        Put(tag);
        Put(IdAttribute(id));
        Put(" class=\"");
        Put(cls);
        Put("\">");
        o.role = Role::Container;
        o.inner = Ctx::Flow;
        o.close = close;
    }

    // A section with an id in a notes body becomes a footnote, and any other a plain section. Only
    // sections outside notes bodies get an entry in the contents. The caller pushes o afterwards,
    // so open still holds just the ancestors.
    void StartSection(Open& o, std::string_view fb2Id) {
        const bool top = open.size() == 1;
        // With a footnote already open, a section inside it stays a plain one: footnotes do not
        // nest.
        if (notesBody && !fb2Id.empty() && aside == kNone) {
            // The split comes first, because DefineId records the current document as the place of
            // the note.
            MaybeSplit();
            uint32_t key = kNone;
            const std::string id = DefineId(fb2Id, &key);
            // Empty when an earlier element has the id already; the section then goes on below as
            // a plain one.
            if (!id.empty()) {
                book.targets[key].isAside = true;
                Put("<aside epub:type=\"footnote\"" + IdAttribute(id) + ">");
                o.role = Role::Aside;
                o.inner = Ctx::Flow;
                o.close = "</aside>\n";
                o.aside = key;
                aside = key;
                return;
            }
        }
        if (top && !notesBody) {
            // Each top section begins a document of its own; the first one joins what came
            // before it in the body (its title, an epigraph).
            if (docHasSection)
                Split();
            docHasSection = true;
        } else {
            MaybeSplit();
        }
        std::string id = DefineId(fb2Id);
        if (!notesBody) {
            // The contents need something to point at, so a section without an id of its own gets
            // a numbered one.
            if (id.empty())
                id = SectionId(++sections);
            const uint32_t parent = ParentToc();
            o.toc = static_cast<uint32_t>(book.toc.size());
            TocNode node;
            node.doc = doc;
            node.anchor = id;
            node.parent = parent;
            book.toc.push_back(std::move(node));
            Cost(sizeof(TocNode) + 32 + kLabelBytes / 8);
            // The parent is looked up by index again, since the push_back above may have moved the
            // nodes.
            book.toc[parent].children.push_back(o.toc);
        }
        Put("<section" + IdAttribute(id) + ">");
        o.role = Role::Section;
        o.inner = Ctx::Flow;
        o.close = "</section>\n";
    }

    void StartTitle(Open& o, const std::string& id) {
        Open& parent = open.back();
        // A footnote's title becomes the text of the way back to its reference. This hole opens it
        // and BodyEnd closes it; titled keeps BodyEnd from adding a second way back at the end of
        // the note.
        if (parent.role == Role::Aside) {
            Put("<p" + IdAttribute(id) + " class=\"note-title\">");
            AddHole(HoleKind::BackOpen, parent.aside);
            parent.titled = true;
            o.role = Role::NoteTitle;
            o.inner = Ctx::Phrase;
            o.close = "</p>\n";
            o.aside = parent.aside;
            o.phraseStart = Out().size();
            ++noteTitles;
            return;
        }
        // Poems, stanzas, quotations and the like get a paragraph with a class, so their titles
        // neither become headings nor name anything in the contents.
        if (parent.role != Role::Body && parent.role != Role::Section) {
            const char* cls = parent.el == El::Poem     ? "poem-title"
                              : parent.el == El::Stanza ? "stanza-title"
                                                        : "title";
            PutBlock(o, "p", cls, id, "</p>\n");
            return;
        }
        // The parent section is already open and counted: a body's title is h1, a top section's 1
        // + 1 = h2. From level 7 on it stays h6 and gets the class "deep".
        const size_t level = parent.role == Role::Body ? 1 : SectionDepth() + 1;
        const size_t h = std::min<size_t>(level, 6);
        Put("<h" + std::to_string(h) + IdAttribute(id) + (level > 6 ? " class=\"deep\">" : ">"));
        o.role = Role::Heading;
        o.inner = Ctx::Phrase;
        o.close = kHeadingClose[h - 1];
        o.phraseStart = Out().size();
        // The first title of a section (or of the body) names it in the contents.
        const uint32_t node = parent.role == Role::Body ? bodyToc : parent.toc;
        // Setting label makes BodyText collect the heading's text until BodyEnd clears it. The
        // node is kNone for a plain section in a notes body, which has no entry.
        if (!parent.titled && node != kNone && label == kNone)
            label = node;
        parent.titled = true;
    }

    void StartLink(Open& o, const XML_Char** attrs) {
        const std::string_view href = Href(attrs);
        // Set before the early returns, so that a link which gets no tag still holds a phrase and
        // its text is kept.
        o.inner = Ctx::Phrase;
        // A link inside a link, or inside the way back from a note, is its text only.
        if (links > 0 || noteTitles > 0)
            return;
        // The target may not have been read yet, so the start tag is left as a hole. The end tag
        // becomes one too, through o.link in BodyEnd.
        if (href.size() > 1 && href[0] == '#') {
            Link link;
            link.target = TargetKey(href.substr(1));
            link.doc = doc;
            link.noteType = AttributeValue(attrs, "type") == "note";
            book.links.push_back(std::move(link));
            Cost(2 * sizeof(Link));
            o.link = static_cast<uint32_t>(book.links.size() - 1);
            AddHole(HoleKind::LinkOpen, o.link);
        } else {
            const std::string url = ExternalUrl(href);
            // With no usable address the role stays Transparent: the text is written without a
            // tag, and BodyEnd does not count a link down.
            if (url.empty())
                return;
            Put("<a href=\"" + Escaped(url, true) + "\">");
            o.close = "</a>";
        }
        // BodyEnd lowers links for this role alone, so the role and the count must be set
        // together.
        o.role = Role::Link;
        ++links;
    }

    // Returns false, with nothing written, when the element is not an inline one, and the caller
    // then deals with it.
    bool StartInline(Open& o, El el, const XML_Char** attrs, std::string_view fb2Id) {
        const char* tag = nullptr;
        switch (el) {
            case El::Emphasis:
                tag = "em";
                break;
            case El::Strong:
                tag = "strong";
                break;
            case El::Strike:
                tag = "s";
                break;
            case El::Sub:
                tag = "sub";
                break;
            case El::Sup:
                tag = "sup";
                break;
            case El::Code:
                tag = "code";
                break;
            case El::Style:
                tag = "span";
                break;
            case El::A:
                // The id gets an element of its own, so it is kept even when the link ends up
                // without a tag.
                PutAnchor(fb2Id);
                StartLink(o, attrs);
                return true;
            default:
                return false;
        }
        // Gives end tags as literals, as Open needs. A tag added to the switch above must be added
        // here as well, since at() throws for one it does not find.
        static const std::unordered_map<std::string_view, const char*> kClose = {
            {"em", "</em>"},   {"strong", "</strong>"}, {"s", "</s>"},       {"sub", "</sub>"},
            {"sup", "</sup>"}, {"code", "</code>"},     {"span", "</span>"},
        };
        Put("<");
        Put(tag);
        Put(IdAttribute(DefineId(fb2Id)));
        if (el == El::Style) {
            const std::string cls = ClassName(AttributeValue(attrs, "name"));
            if (!cls.empty())
                Put(" class=\"" + cls + "\"");
        }
        Put(">");
        o.role = Role::Inline;
        o.inner = Ctx::Phrase;
        o.close = kClose.at(tag);
        return true;
    }

    // The caller passes the end tags because they may also have to close a row and a table made
    // around the cell. A cell holds a phrase, so paragraphs inside it become lines.
    void StartCell(Open& o, El el, const XML_Char** attrs, std::string_view fb2Id,
                   const char* close) {
        std::string tag = el == El::Th ? "<th" : "<td";
        tag += IdAttribute(DefineId(fb2Id));
        for (std::string_view span : {"colspan", "rowspan"}) {
            const std::string_view v = SpanValue(AttributeValue(attrs, span));
            if (!v.empty())
                tag += " " + std::string(span) + "=\"" + std::string(v) + "\"";
        }
        const std::string style = CellStyle(attrs);
        if (!style.empty())
            tag += " style=\"" + style + "\"";
        Put(tag + ">");
        o.role = Role::Table;
        o.inner = Ctx::Phrase;
        o.close = close;
        o.phraseStart = Out().size();
    }

    void StartInFlow(Open& o, El el, const XML_Char** attrs, std::string_view fb2Id) {
        // A section decides for itself in StartSection. For the rest the split has to come before
        // the cases below, whose ids are recorded with the current document.
        if (el != El::Section)
            MaybeSplit();
        switch (el) {
            case El::Section:
                StartSection(o, fb2Id);
                return;
            case El::Title:
                StartTitle(o, DefineId(fb2Id));
                return;
            case El::P:
                PutBlock(o, "p", {}, DefineId(fb2Id), "</p>\n");
                return;
            case El::V:
                PutBlock(o, "p", "v", DefineId(fb2Id), "</p>\n");
                return;
            case El::Subtitle:
                PutBlock(o, "p", "subtitle", DefineId(fb2Id), "</p>\n");
                return;
            case El::TextAuthor:
                PutBlock(o, "p", "text-author", DefineId(fb2Id), "</p>\n");
                return;
            case El::Date:
                PutBlock(o, "p", "date", DefineId(fb2Id), "</p>\n");
                return;
            case El::Poem:
                PutContainer(o, "div", "poem", DefineId(fb2Id), "</div>\n");
                return;
            case El::Stanza:
                PutContainer(o, "div", "stanza", DefineId(fb2Id), "</div>\n");
                return;
            case El::Annotation:
                PutContainer(o, "div", "annotation", DefineId(fb2Id), "</div>\n");
                return;
            case El::Epigraph:
                PutContainer(o, "blockquote", "epigraph", DefineId(fb2Id), "</blockquote>\n");
                return;
            case El::Cite:
                PutContainer(o, "blockquote", "cite", DefineId(fb2Id), "</blockquote>\n");
                return;
            // Written whole at once. The entry stays Transparent, so its end adds nothing, and the
            // same goes for the image below.
            case El::EmptyLine:
                PutAnchor(fb2Id);
                Put("<p class=\"empty-line\">&#160;</p>\n");
                return;
            case El::Image:
                Put("<div class=\"image\"" + IdAttribute(DefineId(fb2Id)) + ">");
                PutImage(attrs);
                Put("</div>\n");
                return;
            case El::Table:
                Put("<table" + IdAttribute(DefineId(fb2Id)) + ">");
                o.role = Role::Table;
                o.inner = Ctx::Table;
                o.close = "</table>\n";
                return;
            // A row outside a table gets a table made around it, closed together with the row.
            case El::Tr:
                Put("<table><tr" + IdAttribute(DefineId(fb2Id)) + ">");
                o.role = Role::Table;
                o.inner = Ctx::Row;
                o.close = "</tr></table>\n";
                return;
            case El::Td:
            case El::Th:
                Put("<table><tr>");
                StartCell(o, el, attrs, fb2Id,
                          el == El::Th ? "</th></tr></table>\n" : "</td></tr></table>\n");
                return;
            default:
                // An inline element directly among blocks is written as it stands, with no
                // paragraph made around it.
                if (StartInline(o, el, attrs, fb2Id))
                    return;
                PutAnchor(fb2Id);  // a body inside a body, or an element FB2 does not have
                o.inner = Ctx::Flow;
                return;
        }
    }

    void StartInPhrase(Open& o, El el, const XML_Char** attrs, std::string_view fb2Id) {
        o.inner = Ctx::Phrase;
        if (StartInline(o, el, attrs, fb2Id))
            return;
        // StartInline places the id itself when it takes the element, so an anchor is needed only
        // for what is left.
        PutAnchor(fb2Id);
        switch (el) {
            case El::Image:
                PutImage(attrs);
                return;
            case El::EmptyLine:
                Put("<br/>");
                return;
            case El::Other:
                return;
            default: {
                // A block inside a paragraph (the lines of a title): a line of its own.
                if (Out().size() > open.back().phraseStart)
                    Put("<br/>");
                if (label != kNone && !book.toc[label].label.empty())
                    book.toc[label].label += ' ';
                return;
            }
        }
    }

    // A document may end only inside sections and elements that make no XHTML of their own.
    static bool Unsplittable(const Open& o) {
        // Asked once when an entry is pushed and once when it is popped. Its role and inner must
        // not change in between, or the count in unsplittable would no longer come back to 0.
        return o.inner != Ctx::Flow ||
               (o.role != Role::Section && o.role != Role::Transparent && o.role != Role::Body);
    }

    // Goes first by what the XHTML around the element allows and only then by the element itself,
    // so odd nesting in the book still gives nesting that XHTML accepts. The handlers fill in o,
    // which is pushed at the end; until then open.back() is the parent.
    void BodyStart(std::string_view name, const XML_Char** attrs) {
        const El el = Classify(name);
        const std::string_view fb2Id = AttributeValue(attrs, "id");
        Open o;
        o.el = el;
        Ctx ctx = open.back().inner;
        // Tables take rows only, and rows cells only: anything else gets them made around it.
        if (ctx == Ctx::Table && el != El::Tr) {
            if (el == El::Td || el == El::Th) {
                Put("<tr>");
                o.wrapClose = "</tr>";
                ctx = Ctx::Row;
            } else {
                Put("<tr><td>");
                o.wrapClose = "</td></tr>";
                ctx = Ctx::Phrase;
            }
        } else if (ctx == Ctx::Row && el != El::Td && el != El::Th) {
            Put("<td>");
            o.wrapClose = "</td>";
            ctx = Ctx::Phrase;
        }
        switch (ctx) {
            case Ctx::Flow:
                StartInFlow(o, el, attrs, fb2Id);
                break;
            case Ctx::Phrase:
                StartInPhrase(o, el, attrs, fb2Id);
                break;
            // Only tr comes here, since anything else in a table has had its row made above.
            case Ctx::Table:
                Put("<tr" + IdAttribute(DefineId(fb2Id)) + ">");
                o.role = Role::Table;
                o.inner = Ctx::Row;
                o.close = "</tr>\n";
                break;
            case Ctx::Row:
                StartCell(o, el, attrs, fb2Id, el == El::Th ? "</th>" : "</td>");
                break;
        }
        // Where the phrase began that a block inside it breaks into lines.
        if (o.inner == Ctx::Phrase && o.phraseStart == 0)
            o.phraseStart =
                open.back().inner == Ctx::Phrase ? open.back().phraseStart : Out().size();
        // Counted after the handler has set the role and inner, which decide it.
        if (Unsplittable(o))
            ++unsplittable;
        open.push_back(o);
    }

    void BodyEnd() {
        // A copy, because the entry is popped at once and still needed for its holes and end tags.
        const Open o = open.back();
        open.pop_back();
        if (Unsplittable(o))
            --unsplittable;
        switch (o.role) {
            case Role::Link:
                --links;
                if (o.link != kNone)
                    AddHole(HoleKind::LinkClose, o.link);
                break;
            case Role::NoteTitle:
                --noteTitles;
                // The hole comes before the paragraph's end tag below, so that the way back is
                // closed inside the paragraph.
                AddHole(HoleKind::BackClose, o.aside);
                break;
            case Role::Heading:
                if (label != kNone) {
                    // The label was collected in pieces with the source's white space, so it is
                    // tidied first and cut to its limit after that.
                    std::string text = TidyLine(book.toc[label].label);
                    CutUtf8(text, kLabelBytes);
                    book.toc[label].label = std::move(text);
                    label = kNone;
                }
                break;
            case Role::Aside:
                // A note without a title gets its way back here, at its end but still inside the
                // aside.
                if (!o.titled)
                    AddHole(HoleKind::BackOnly, o.aside);
                aside = kNone;
                break;
            default:
                break;
        }
        // The element's own end tag comes first, then those of the row or cell made around it.
        Put(o.close);
        Put(o.wrapClose);
        // The last entry to go is the body's own, pushed by StartBody.
        if (open.empty())
            inBody = false;
    }

    void BodyText(std::string_view s) {
        // Takes at most 1024 bytes of a piece, and only while the label is shorter than that;
        // BodyEnd makes the final cut.
        if (label != kNone && book.toc[label].label.size() < kLabelBytes)
            book.toc[label].label.append(s.substr(0, kLabelBytes));
        switch (open.back().inner) {
            case Ctx::Flow:
                // White space between blocks only lays out the source and is dropped. Inside a
                // phrase it parts words and is kept.
                if (!AllSpace(s))
                    AppendEscaped(Out(), s);
                break;
            case Ctx::Phrase:
                AppendEscaped(Out(), s);
                break;
            case Ctx::Table:
                // Text straight inside a table or a row gets the missing cell made around it, as
                // elements do in BodyStart.
                if (!AllSpace(s)) {
                    Put("<tr><td>");
                    AppendEscaped(Out(), s);
                    Put("</td></tr>");
                }
                break;
            case Ctx::Row:
                if (!AllSpace(s)) {
                    Put("<td>");
                    AppendEscaped(Out(), s);
                    Put("</td>");
                }
                break;
        }
    }

    // When this returns without setting binary, the element's text goes nowhere, as OnText finds
    // nothing that wants it.
    void StartBinary(const XML_Char** attrs) {
        const std::string id(AttributeValue(attrs, "id"));
        auto it = imageOf.find(id);
        if (it == imageOf.end()) {
            // A binary before the text that may use it is kept until the end tells.
            if (bodies > 0 || id.empty())
                return;
            it = imageOf.emplace(id, static_cast<uint32_t>(book.images.size())).first;
            book.images.emplace_back().fb2Id = id;
        }
        if (book.images[it->second].filled)
            return;  // a second binary of the id
        binary = it->second;
        // A new decoder, so that nothing left from the picture before gets into this one.
        decoder = Base64Decoder();
    }

    void EndBinary() {
        Fb2Image& image = book.images[binary];
        // Set even when the bytes turn out to be no known picture, so a later binary with the same
        // id is passed over all the same.
        image.filled = true;
        const PictureKind kind = PictureKindOf(image.bytes);
        image.mediaType = kind.mediaType;
        image.width = kind.width;
        image.height = kind.height;
        // Bytes of no known kind are not needed any more; swapping with an empty string gives the
        // memory back, which clear() need not do.
        if (image.mediaType.empty())
            std::string().swap(image.bytes);
        binary = kNone;
    }
};

// IdName never returns a name that begins with "_", so these ids cannot meet one taken from the
// book.
std::string SectionId(uint64_t n) {
    return "_s" + std::to_string(n);
}

// Links are counted from 0 and these ids from 1: the first link has "_r1".
std::string ReferenceId(uint32_t link) {
    return "_r" + std::to_string(link + 1);
}

Fb2BookReader::Fb2BookReader(Fb2Book& book, const std::atomic<bool>* stop, uint64_t mostBytes)
    : m(std::make_unique<State>(book, stop, mostBytes)) {}

Fb2BookReader::~Fb2BookReader() = default;

// The count lets Finish tell an empty file from a broken one.
void Fb2BookReader::OnBytes(std::string_view bytes) {
    m->bytes += bytes.size();
    if (m->hashing)
        m->sha.Add(bytes);
}

void Fb2BookReader::OnStart(std::string_view name, const XML_Char** attrs) {
    State& s = *m;
    // The checks in State report a failure through this pointer, so it is set before they run.
    s.parser = parser;
    ++s.depth;
    if (++s.sinceCheck >= 1024) {
        s.sinceCheck = 0;
        s.CheckStop();
        s.CheckCost();
    }
    if (s.depth == 1) {
        if (name != "FictionBook")
            parser->Fail(kEpubNotFb2);
        s.sawRoot = true;
    }
    // Only the first five levels are remembered; the test keeps deeper elements from writing past
    // the array.
    if (s.depth <= s.names.size())
        s.names[s.depth - 1] = name.substr(0, 32);
    // The body is asked first, so an element named "body" or "binary" inside it is treated as its
    // content.
    if (s.inBody)
        s.BodyStart(name, attrs);
    else if (s.depth == 2 && name == "body")
        s.StartBody(attrs);
    else if (s.depth == 2 && name == "binary")
        s.StartBinary(attrs);
    else if (s.depth >= 3 && s.names[1] == "description")
        s.DescriptionStart(name, attrs);
}

void Fb2BookReader::OnEnd(std::string_view) {
    State& s = *m;
    // Follows the order of OnStart. The depth is still that of the element that ends, and goes
    // down only after these tests.
    if (s.inBody) {
        s.BodyEnd();
    } else if (s.binary != kNone && s.depth == 2) {
        s.EndBinary();
    } else if (s.capture != nullptr && s.depth == s.captureDepth) {
        s.capture = nullptr;
        // Only the annotation's capture sets this, so clearing it after any other capture changes
        // nothing.
        s.inAnnotation = false;
    } else if (s.depth == 2 && s.names[1] == "description" && !TidyLine(s.book.meta.id).empty()) {
        // The book has an identifier of its own, so the rest of the file need not be hashed, and
        // Finish leaves the digest alone.
        s.hashing = false;
    }
    --s.depth;
}

void Fb2BookReader::OnText(std::string_view text) {
    State& s = *m;
    // Text counts by whole KiB against the same limit as elements: in pieces of 64 KiB the checks
    // run at every 16th piece. The min keeps one huge piece from overflowing the counter.
    s.sinceCheck += static_cast<uint32_t>(std::min<size_t>(text.size() >> 10, 1024));
    if (s.sinceCheck >= 1024) {
        s.sinceCheck = 0;
        s.CheckStop();
        s.CheckCost();
    }
    if (s.binary != kNone)
        s.decoder.Feed(text, s.book.images[s.binary].bytes);
    else if (s.inBody)
        s.BodyText(text);
    else if (s.capture != nullptr)
        s.CaptureText(text);
}

// Returns an empty string when the book is usable, otherwise the problem. The tests go from the
// broadest to the narrowest, so an empty file is not reported as one without a body.
std::string Fb2BookReader::Finish(std::string problem) {
    State& s = *m;
    if (!problem.empty())
        return s.bytes == 0 && problem.starts_with(kBookBrokenXml) ? std::string(kEpubEmpty)
                                                                   : problem;
    if (s.bytes == 0)
        return std::string(kEpubEmpty);
    if (!s.sawRoot)
        return std::string(kEpubNotFb2);
    if (s.bodies == 0)
        return std::string(kEpubNoBody);
    Fb2Metadata& meta = s.book.meta;
    // Tidied here and not while reading, because a text may have come in several pieces with white
    // space across their borders.
    meta.title = TidyLine(meta.title);
    meta.lang = TidyLine(meta.lang);
    meta.id = TidyLine(meta.id);
    meta.annotation = TidyAnnotation(s.annotation);
    for (std::string& genre : meta.genres)
        genre = TidyLine(genre);
    for (auto* people : {&meta.authors, &meta.translators})
        for (Fb2Person& p : *people)
            for (std::string* part : {&p.first, &p.middle, &p.last, &p.nick})
                *part = TidyLine(*part);
    // Still set only when the description gave no usable id; the digest then covers the bytes
    // passed to OnBytes.
    if (s.hashing)
        s.book.digest = s.sha.Digest();
    return {};
}

}  // namespace pf::book_detail
