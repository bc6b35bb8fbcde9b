#pragma once
// A whole XML document as a tree, read with expat, for tests that look inside books and
// publications: small enough to walk by hand, with namespaces written as the usual prefixes.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pf::test {

struct XmlNode {
    // An element's name; empty for a run of text. Names are written by their namespace: those
    // of dc, epub, xlink, xml, opf and svg get that prefix ("dc:title", "epub:type",
    // "xlink:href", "svg:image"; opf only on attributes), every other element its local name,
    // every other namespaced attribute "{uri}name".
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // a text run's characters
    std::vector<std::unique_ptr<XmlNode>> children;
    XmlNode* parent = nullptr;

    bool IsText() const { return name.empty(); }
    // The attribute's value, or nullptr.
    const std::string* Attribute(std::string_view attribute) const;
    std::string AttributeOr(std::string_view attribute, std::string_view otherwise = "") const;
    // True when the space-separated attribute holds the token (epub:type, properties, class).
    bool HasToken(std::string_view attribute, std::string_view token) const;
    // All the text below, joined as it stands.
    std::string Text() const;
    // The element children of that name.
    std::vector<const XmlNode*> Children(std::string_view elementName) const;
    const XmlNode* Child(std::string_view elementName) const;
    // Every element below, depth first in document order, this one excluded.
    std::vector<const XmlNode*> Descendants() const;
    // The first element named so among this one and those below.
    const XmlNode* Find(std::string_view elementName) const;
    // How many elements up to the root (the root is 0).
    size_t Depth() const;
};

struct XmlDocument {
    std::unique_ptr<XmlNode> root;
    std::string problem;  // why the document could not be read; empty when it was
};

// encoding: when given, read in that encoding whatever the document declares.
XmlDocument ParseXml(std::string_view bytes, const char* encoding = nullptr);

// Words as a reader sees them: runs of letters and digits (Latin, Greek, Cyrillic), split at
// everything else. Appended to words.
void SplitWords(std::string_view text, std::vector<std::string>& words);
// The words of the text below node. The element names that isInline accepts join their text
// to their neighbours' (emphasis inside a word leaves it one word); every other element
// boundary ends a word.
void AppendWords(const XmlNode& node, bool (*isInline)(std::string_view name),
                 std::vector<std::string>& words);

// The first of want's words that has no place in got after the words before it (want a
// subsequence of got), as "word 12 of 40 'дума' (after '...')"; empty when every one has.
std::string FirstMissingWord(const std::vector<std::string>& want,
                             const std::vector<std::string>& got);

}  // namespace pf::test
