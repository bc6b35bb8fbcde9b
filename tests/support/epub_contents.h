#pragma once
// What an EPUB holds, read with libzip and expat for tests: the archive's entries, the package
// document's metadata, manifest and spine, every content document as a tree, and the words,
// references and ids a test compares against the book it came from.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/xml_tree.h"

namespace pf::test {

struct EpubEntry {
    std::string name;
    uint16_t method = 0;  // ZIP_CM_STORE (0) or ZIP_CM_DEFLATE (8), as the archive says
    std::string bytes;
};

struct EpubItem {
    std::string id, href, mediaType, properties;
    std::string path;  // the entry's name: href resolved against the package document
};

// A link or a source in a document: every href, src and xlink:href.
struct EpubReference {
    std::string document;  // the path of the document that holds it
    const XmlNode* element = nullptr;
    std::string value;      // as written
    bool external = false;  // has a scheme (https:, mailto:...)
    std::string target;     // the path it names (the document itself for "#id"); "" if external
    std::string fragment;   // after "#", "" when none
};

struct EpubContents {
    std::string problem;             // why the publication could not be read; empty when it was
    std::vector<EpubEntry> entries;  // in the archive's order
    std::string packagePath;         // from META-INF/container.xml
    XmlDocument package;
    const XmlNode* metadata = nullptr;  // the package's <metadata>
    std::vector<EpubItem> manifest;     // in the package's order
    std::vector<std::string> spine;     // the itemrefs' idrefs, in order
    std::string spineToc;               // the spine's toc attribute (the NCX's item id)
    // Every XHTML document and the NCX, by path, as trees.
    std::map<std::string, XmlDocument> documents;

    const EpubEntry* Entry(std::string_view name) const;
    const EpubItem* Item(std::string_view id) const;
    const EpubItem* ItemAt(std::string_view path) const;
    // The bytes of the manifest item of that id ("" when there is none).
    std::string ItemBytes(std::string_view id) const;
    const XmlNode* Document(std::string_view path) const;

    // The metadata's elements of that name ("dc:title", "meta"...), in order.
    std::vector<const XmlNode*> Metadata(std::string_view name) const;
    // The text of every <meta refines="#id" property="property">.
    std::vector<std::string> Refinements(std::string_view id, std::string_view property) const;
    // The content of <meta name="name" content="...">, "" when there is none.
    std::string NamedMeta(std::string_view name) const;

    // The words of the spine's documents in spine order.
    std::vector<std::string> SpineWords() const;
    // Every href, src and xlink:href of every document (the package's manifest not included).
    std::vector<EpubReference> References() const;
    // The ids of each document, to their elements.
    std::map<std::string, std::map<std::string, const XmlNode*>> Ids() const;
};

EpubContents ReadEpub(std::string_view bytes);

// An archive of the entries in their order, each stored or deflated as its method says, for
// publications made by hand.
std::string ZipOf(const std::vector<EpubEntry>& entries);

// The XHTML elements whose text runs on inside a word (em, span...). A link is not one of
// them: a note's call may lose its brackets, "word[1]" becoming "word<a>1</a>".
bool IsXhtmlInline(std::string_view name);

// A path inside the archive: relative taken from the folder of base, ".." and "." resolved,
// %XX decoded.
std::string ResolvePath(std::string_view base, std::string_view relative);

}  // namespace pf::test
