/*
 * Builds a tree of nodes from XML through expat's callbacks, and offers searches and word
 * comparison over it. ParseXml feeds the bytes to the parser, while OnStart, OnText and OnEnd
 * share a Builder whose current element says where the next node hangs. Parents own their
 * children, and the parent pointers lead back up without owning. For words, AppendWords gathers
 * text into runs, SplitWords cuts the runs, and FirstMissingWord compares two resulting lists.
 */
#include "support/xml_tree.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace pf::test {
namespace {

// Expat puts this between namespace URI and local name. XML 1.0 forbids the character in
// documents, so the first one found is always the border.
constexpr char kSeparator = '\x01';

struct Namespace {
    std::string_view uri;
    std::string_view prefix;
    // When false, only attributes get the prefix: an opf "role" attribute becomes "opf:role", but
    // an opf "metadata" element stays "metadata".
    bool elements;  // its elements take the prefix too
};
constexpr Namespace kNamespaces[] = {
    {"http://purl.org/dc/elements/1.1/", "dc:", true},
    {"http://www.idpf.org/2007/ops", "epub:", true},
    {"http://www.w3.org/1999/xlink", "xlink:", true},
    {"http://www.w3.org/XML/1998/namespace", "xml:", true},
    {"http://www.w3.org/2000/svg", "svg:", true},
    {"http://www.idpf.org/2007/opf", "opf:", false},
};

std::string NameOf(const XML_Char* expatName, bool attribute) {
    const std::string_view full(expatName);
    const size_t cut = full.find(kSeparator);
    // No separator means the name is in no namespace.
    if (cut == std::string_view::npos)
        return std::string(full);
    const std::string_view uri = full.substr(0, cut);
    const std::string_view local = full.substr(cut + 1);
    for (const Namespace& ns : kNamespaces) {
        if (ns.uri == uri) {
            if (attribute || ns.elements)
                return std::string(ns.prefix) + std::string(local);
            return std::string(local);
        }
    }
    // An unlisted namespace is dropped from elements but kept on attributes, where two with the
    // same local name would otherwise share one map key.
    if (!attribute)
        return std::string(local);
    return "{" + std::string(uri) + "}" + std::string(local);
}

// The state shared by the callbacks. current is the innermost open element, null before the root
// opens and after it closes; root owns the whole tree.
struct Builder {
    std::unique_ptr<XmlNode> root;
    XmlNode* current = nullptr;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& b = *static_cast<Builder*>(data);
    auto node = std::make_unique<XmlNode>();
    node->name = NameOf(name, false);
    // Expat passes names and values alternately, ended by a null pointer.
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
        node->attributes[NameOf(attributes[i], true)] = attributes[i + 1];
    // Taken before the move, which leaves node empty.
    XmlNode* raw = node.get();
    if (b.current == nullptr) {
        b.root = std::move(node);
    } else {
        node->parent = b.current;
        b.current->children.push_back(std::move(node));
    }
    b.current = raw;
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
    auto& b = *static_cast<Builder*>(data);
    // Closing the root sets current to its null parent.
    b.current = b.current->parent;
}

void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    auto& b = *static_cast<Builder*>(data);
    if (b.current == nullptr)
        return;
    auto& children = b.current->children;
    // Expat may deliver one stretch of text in several calls. Appending to a last child that is
    // text keeps it a single node, so a word is not cut where the calls meet.
    if (children.empty() || !children.back()->IsText()) {
        auto node = std::make_unique<XmlNode>();
        node->parent = b.current;
        children.push_back(std::move(node));
    }
    // The text is not null-terminated, so length alone marks its end.
    children.back()->text.append(text, static_cast<size_t>(length));
}

// Decodes one UTF-8 character at text[i] and moves i past it; a broken byte is U+FFFD.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A continuation byte in lead position is consumed alone, so decoding can resume at the next
    // byte.
    if (lead >= 0x80 && lead < 0xC0)
        length = 1;
    // A character cut off by the end of the text uses up all the rest as one U+FFFD.
    if (i + length > text.size()) {
        i = text.size();
        return 0xFFFD;
    }
    // The shift leaves the lead byte's payload bits. For D0 B4, length 2 gives mask 1F, so 10 hex,
    // then (10 << 6) | 34 = U+0434.
    uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    i += length;
    return (lead >= 0x80 && lead < 0xC0) ? 0xFFFD : cp;
}

bool IsWordCharacter(uint32_t cp) {
    if (cp < 0x80)
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    // The two exceptions are the multiplication and division signs, which lie among the Latin
    // letters.
    if (cp >= 0xC0 && cp <= 0x24F)
        return cp != 0xD7 && cp != 0xF7;
    // Combining accents (stress marks), Greek and Cyrillic.
    return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x370 && cp <= 0x52F);
}

// run carries text not yet split across calls, so an inline element continues the word begun
// before it. With b inline, "ab<b>c</b>d" gives "abcd". What remains in run at the end is left for
// the caller to split.
void CollectRun(const XmlNode& node, bool (*isInline)(std::string_view), std::string& run,
                std::vector<std::string>& words) {
    for (const auto& child : node.children) {
        if (child->IsText()) {
            run += child->text;
        } else if (isInline(child->name)) {
            CollectRun(*child, isInline, run, words);
        } else {
            // Splitting before and after the element keeps its first and last words apart from the
            // text around it.
            SplitWords(run, words);
            run.clear();
            CollectRun(*child, isInline, run, words);
            SplitWords(run, words);
            run.clear();
        }
    }
}

}  // namespace

const std::string* XmlNode::Attribute(std::string_view attribute) const {
    const auto it = attributes.find(std::string(attribute));
    // The pointer leads into the map, so it holds only while the node and that attribute exist.
    return it == attributes.end() ? nullptr : &it->second;
}

std::string XmlNode::AttributeOr(std::string_view attribute, std::string_view otherwise) const {
    const std::string* value = Attribute(attribute);
    // An attribute present but empty gives "", not the fallback.
    return value ? *value : std::string(otherwise);
}

bool XmlNode::HasToken(std::string_view attribute, std::string_view token) const {
    const std::string* value = Attribute(attribute);
    if (value == nullptr)
        return false;
    std::string_view rest(*value);
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // min turns npos, for a last token with no space after it, into the remaining length.
        const size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
        // Whole tokens are compared, so "nav" is not found in "navigation"; an empty token is
        // never found.
        if (rest.substr(0, end) == token)
            return true;
        rest.remove_prefix(end);
    }
    return false;
}

std::string XmlNode::Text() const {
    if (IsText())
        return text;
    std::string all;
    for (const auto& child : children)
        all += child->Text();
    return all;
}

std::vector<const XmlNode*> XmlNode::Children(std::string_view elementName) const {
    std::vector<const XmlNode*> found;
    for (const auto& child : children) {
        // Text nodes have an empty name, so this test keeps them out even when elementName is
        // empty.
        if (!child->IsText() && child->name == elementName)
            found.push_back(child.get());
    }
    return found;
}

const XmlNode* XmlNode::Child(std::string_view elementName) const {
    for (const auto& child : children) {
        if (!child->IsText() && child->name == elementName)
            return child.get();
    }
    return nullptr;
}

std::vector<const XmlNode*> XmlNode::Descendants() const {
    std::vector<const XmlNode*> found;
    std::vector<const XmlNode*> stack{this};
    while (!stack.empty()) {
        const XmlNode* node = stack.back();
        stack.pop_back();
        if (node != this)
            found.push_back(node);
        // Pushed in reverse so that the first child is popped first. For a(b(c), d) the stack
        // yields b, c, d.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (!(*it)->IsText())
                stack.push_back(it->get());
        }
    }
    return found;
}

const XmlNode* XmlNode::Find(std::string_view elementName) const {
    if (name == elementName)
        return this;
    // Descendants is in document order, so the first hit is the earliest one.
    for (const XmlNode* node : Descendants()) {
        if (node->name == elementName)
            return node;
    }
    return nullptr;
}

size_t XmlNode::Depth() const {
    size_t depth = 0;
    for (const XmlNode* up = parent; up != nullptr; up = up->parent)
        ++depth;
    return depth;
}

XmlDocument ParseXml(std::string_view bytes, const char* encoding) {
    XmlDocument document;
    XML_Parser parser = XML_ParserCreateNS(encoding, kSeparator);
    // The parser keeps this object's address, so it must live through every XML_Parse call.
    Builder builder;
    XML_SetUserData(parser, &builder);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    // Fed in pieces: expat takes an int length.
    constexpr size_t kPiece = 1u << 24;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
        const size_t n = std::min(kPiece, bytes.size() - at);
        ok = XML_Parse(parser, bytes.data() + at, static_cast<int>(n), 0) == XML_STATUS_OK;
    }
    // The empty final piece tells expat that the input is over; only then are unclosed elements or
    // a document without a root reported.
    if (ok)
        ok = XML_Parse(parser, "", 0, 1) == XML_STATUS_OK;
    // A failed parse leaves root null, and the partial tree goes away with builder. The error text
    // and line are read here because they need the parser, which is freed below.
    if (!ok) {
        document.problem = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(parser));
    } else {
        document.root = std::move(builder.root);
    }
    XML_ParserFree(parser);
    return document;
}

void SplitWords(std::string_view text, std::vector<std::string>& words) {
    size_t i = 0;
    // npos means no word is open.
    size_t start = std::string_view::npos;
    while (i < text.size()) {
        // Remembers where the character begins, as NextCodePoint moves i past it. In "ab, c" the
        // comma at 2 closes the word from 0, giving "ab".
        const size_t at = i;
        const bool inWord = IsWordCharacter(NextCodePoint(text, i));
        if (inWord && start == std::string_view::npos) {
            start = at;
        } else if (!inWord && start != std::string_view::npos) {
            words.emplace_back(text.substr(start, at - start));
            start = std::string_view::npos;
        }
    }
    // A word that reaches the end of the text has no separator to close it.
    if (start != std::string_view::npos)
        words.emplace_back(text.substr(start));
}

void AppendWords(const XmlNode& node, bool (*isInline)(std::string_view),
                 std::vector<std::string>& words) {
    std::string run;
    if (node.IsText())
        run = node.text;
    else
        CollectRun(node, isInline, run, words);
    // Adds the words of the last run, which CollectRun leaves unsplit.
    SplitWords(run, words);
}

std::string FirstMissingWord(const std::vector<std::string>& want,
                             const std::vector<std::string>& got) {
    size_t at = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        // at never goes back, so order counts. With want a b c and got a c b, a matches at 0 and b
        // at 2, and c is reported as word 3 of 3 after 'a b'.
        while (at < got.size() && got[at] != want[i])
            ++at;
        if (at == got.size()) {
            std::string before;
            // Quotes up to three preceding words; the test on i keeps the unsigned subtraction
            // from wrapping.
            for (size_t k = i >= 3 ? i - 3 : 0; k < i; ++k)
                before += (before.empty() ? "" : " ") + want[k];
            return "word " + std::to_string(i + 1) + " of " + std::to_string(want.size()) + " '" +
                   want[i] + "' (after '" + before + "')";
        }
        // A matched word is used up, so a word wanted twice must occur twice in got.
        ++at;
    }
    return {};
}

}  // namespace pf::test
