// The FB2 to EPUB converter against a table of books, each showing one thing (support/
// fb2_books), and against the books of the sample mirror: what epubcheck says of each EPUB, and
// what each EPUB holds compared with the book it came from, read by the tests' own parsers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "book/book_info.h"
#include "book/epub.h"
#include "support/epub_contents.h"
#include "support/epubcheck.h"
#include "support/fb2_books.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::EpubContents;
using test::Fb2Facts;
using test::XmlNode;

constexpr int64_t kModified = 1700000000;
constexpr const char* kModifiedText = "2023-11-14T22:13:20Z";

EpubOptions Options() {
    EpubOptions options;
    options.modified = kModified;
    return options;
}

struct Converted {
    std::string name, shows;
    std::string fb2;  // the file
    Fb2Facts facts;
    EpubOutcome outcome;
    std::string epub;
    EpubContents contents;
};

// Every good book of the table and every book of the sample mirror.
const std::vector<test::Fb2TableRow>& Rows() {
    static const std::vector<test::Fb2TableRow> rows = [] {
        std::vector<test::Fb2TableRow> all = test::GoodFb2Books();
        std::vector<std::filesystem::path> mirror;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(PF_SOURCE_DIR) / "data" / "sample" / "mirror")) {
            if (entry.is_regular_file())
                mirror.push_back(entry.path());
        }
        std::sort(mirror.begin(), mirror.end());
        for (const auto& path : mirror) {
            const std::string bytes = test::FileBytes(path);
            all.push_back({"sample " + path.filename().string(),
                           "a book of the sample mirror",
                           bytes,
                           bytes,
                           {}});
        }
        return all;
    }();
    return rows;
}

Converted Convert(const test::Fb2TableRow& row) {
    Converted book{row.name, row.shows, row.bytes, test::ReadFb2Facts(row.xml), {}, {}, {}};
    book.outcome = ConvertFb2BytesToEpub(book.fb2, book.epub, Options());
    if (book.outcome.problem.empty())
        book.contents = test::ReadEpub(book.epub);
    return book;
}

// A row converted, once for the test program, when a test first asks for it.
const Converted& Book(std::string_view name) {
    static std::map<std::string, Converted, std::less<>> converted;
    auto it = converted.find(name);
    if (it == converted.end()) {
        const auto& rows = Rows();
        const auto row = std::find_if(rows.begin(), rows.end(), [name](const test::Fb2TableRow& r) {
            return r.name == name;
        });
        if (row == rows.end())
            throw std::runtime_error("no book " + std::string(name));
        it = converted.emplace(row->name, Convert(*row)).first;
    }
    return it->second;
}

// Every row converted.
std::vector<const Converted*> Books() {
    std::vector<const Converted*> books;
    for (const test::Fb2TableRow& row : Rows())
        books.push_back(&Book(row.name));
    return books;
}

// The books whose check by epubcheck takes longest (thousands of documents, each validated,
// and NCX rules that compare every entry with every other), checked by a test of their own.
bool Large(std::string_view name) {
    return name == "5000 sections" || name == "20 MB paragraph";
}

// The book's publication when it was converted and can be read; else a failure and nullptr.
const EpubContents* Publication(const Converted& book) {
    EXPECT_EQ(book.facts.problem, "") << "the test's own reading of the book";
    if (!book.outcome.problem.empty()) {
        ADD_FAILURE() << "not converted: " << book.outcome.problem;
        return nullptr;
    }
    if (!book.contents.problem.empty()) {
        ADD_FAILURE() << "the EPUB cannot be read: " << book.contents.problem;
        return nullptr;
    }
    return &book.contents;
}

std::string Trace(const Converted& book) {
    return book.name + " (" + book.shows + ")";
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

bool HasCyrillic(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) == 0xD0 || static_cast<unsigned char>(c) == 0xD1;
    });
}

// The deepest nesting of element `list` inside element `item` lists below node (nav's ol/li,
// the NCX's navPoint).
size_t Nesting(const XmlNode& node, std::string_view level) {
    size_t deepest = 0;
    for (const auto& child : node.children) {
        if (!child->IsText())
            deepest = std::max(deepest, Nesting(*child, level));
    }
    return deepest + (node.name == level ? 1 : 0);
}

// The words of a contents tree's labels: nav's links, the NCX's navLabel texts.
std::vector<std::string> LabelWords(const XmlNode& tree, std::string_view label) {
    std::vector<std::string> words;
    for (const XmlNode* node : tree.Descendants()) {
        if (node->name == label)
            test::AppendWords(*node, test::IsXhtmlInline, words);
    }
    return words;
}

const XmlNode* TocNav(const EpubContents& epub) {
    for (const test::EpubItem& item : epub.manifest) {
        const XmlNode* root =
            item.properties.find("nav") != std::string::npos ? epub.Document(item.path) : nullptr;
        if (root == nullptr)
            continue;
        for (const XmlNode* node : root->Descendants()) {
            if (node->name == "nav" && node->HasToken("epub:type", "toc"))
                return node;
        }
    }
    return nullptr;
}

// What a check found wrong with a publication, a line each.
using Problems = std::vector<std::string>;
using Check = void (*)(const Fb2Facts& fb2, const EpubContents& epub, Problems& problems);

void Want(Problems& problems, bool ok, std::string what) {
    if (!ok)
        problems.push_back(std::move(what));
}

std::string Quoted(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts)
        all += (all.empty() ? "'" : ", '") + text + "'";
    return "{" + all + "}";
}

const XmlNode* ElementWithId(
    const std::map<std::string, std::map<std::string, const XmlNode*>>& ids,
    const std::string& path, const std::string& id) {
    const auto own = ids.find(path);
    if (own == ids.end())
        return nullptr;
    const auto it = own->second.find(id);
    return it == own->second.end() ? nullptr : it->second;
}

bool Within(const XmlNode* node, const XmlNode* ancestor) {
    for (const XmlNode* up = node; up != nullptr; up = up->parent) {
        if (up == ancestor)
            return true;
    }
    return false;
}

void CheckWords(const Fb2Facts& fb2, const EpubContents& epub, Problems& problems) {
    const std::string missing = test::FirstMissingWord(fb2.words, epub.SpineWords());
    Want(problems, missing.empty(), missing + " is missing from the spine's text");
}

// Every picture the text shows arrives as its bytes with the type of its bytes, the cover too;
// every reference of every document resolves, to an item and to an id in it.
void CheckPictures(const Fb2Facts& fb2, const EpubContents& epub, Problems& problems) {
    const auto references = epub.References();
    const auto ids = epub.Ids();
    std::set<std::string> shown;
    for (const test::EpubReference& r : references) {
        if (r.external)
            continue;
        shown.insert(r.target);
        const std::string where = r.document + ": " + r.value;
        const bool item = epub.ItemAt(r.target) != nullptr;
        Want(problems, item, where + " names no item of the manifest");
        if (item && !r.fragment.empty()) {
            Want(problems, ElementWithId(ids, r.target, r.fragment) != nullptr,
                 where + " names no id of " + r.target);
        }
    }
    for (const test::EpubItem& item : epub.manifest)
        Want(problems, epub.Entry(item.path) != nullptr, "no entry for the item " + item.path);

    const auto holding = [&epub](const std::string& bytes) -> const test::EpubItem* {
        for (const test::EpubItem& item : epub.manifest) {
            if (epub.ItemBytes(item.id) == bytes)
                return &item;
        }
        return nullptr;
    };
    for (const std::string& id : fb2.imageIds) {
        const auto binary = fb2.binaries.find(id);
        if (binary == fb2.binaries.end())
            continue;  // missing: only the references above count
        const test::EpubItem* item = holding(binary->second);
        if (item == nullptr) {
            problems.push_back("the bytes of the picture " + id + " are in no item");
            continue;
        }
        Want(problems, item->mediaType == test::PictureType(binary->second),
             item->path + " is typed " + item->mediaType);
        Want(problems, shown.count(item->path) > 0, "no document shows " + item->path);
    }

    const test::EpubItem* cover = nullptr;
    for (const test::EpubItem& item : epub.manifest) {
        if (item.properties.find("cover-image") != std::string::npos)
            cover = &item;
    }
    const auto binary = fb2.binaries.find(fb2.coverId);
    if (binary == fb2.binaries.end()) {
        Want(problems, cover == nullptr, "a cover-image without a cover");
        Want(problems, epub.NamedMeta("cover").empty(), "a cover meta without a cover");
        return;
    }
    if (cover == nullptr) {
        problems.push_back("no cover-image");
        return;
    }
    Want(problems, epub.ItemBytes(cover->id) == binary->second, "the cover's bytes differ");
    Want(problems, cover->mediaType == test::PictureType(binary->second),
         "the cover is typed " + cover->mediaType);
    Want(problems, epub.NamedMeta("cover") == cover->id,
         "the cover meta names '" + epub.NamedMeta("cover") + "'");
    const test::EpubItem* first = epub.spine.empty() ? nullptr : epub.Item(epub.spine.front());
    Want(problems,
         first != nullptr && std::any_of(references.begin(), references.end(),
                                         [&](const test::EpubReference& r) {
                                             return r.document == first->path &&
                                                    r.target == cover->path;
                                         }),
         "the first page of the spine does not show the cover");
}

// External links keep their address; an internal one reaches the id it named.
void CheckLinks(const Fb2Facts& fb2, const EpubContents& epub, Problems& problems) {
    const auto references = epub.References();
    const auto ids = epub.Ids();
    for (const std::string& link : fb2.externalLinks) {
        Want(problems,
             std::any_of(references.begin(), references.end(),
                         [&](const test::EpubReference& r) {
                             return r.external && r.value == link && r.element->name == "a";
                         }),
             "no link to " + link);
    }
    // As many links to each id in the text (the contents not counted) as the book has.
    std::map<std::string, size_t> wanted, reaching;
    for (const std::string& id : fb2.internalLinks) {
        if (fb2.ids.count(id) > 0)
            ++wanted[id];
    }
    const XmlNode* nav = TocNav(epub);
    for (const test::EpubReference& r : references) {
        if (!r.external && r.element->name == "a" && !(nav && Within(r.element, nav)) &&
            ElementWithId(ids, r.target, r.fragment) != nullptr)
            ++reaching[r.fragment];
    }
    for (const auto& [id, count] : wanted) {
        Want(problems, reaching[id] >= count,
             std::to_string(reaching[id]) + " links reach #" + id + " for " +
                 std::to_string(count) + " in the book");
    }
}

// Each note's call is a noteref to an aside of type footnote, which links back to a call of it.
void CheckNotes(const Fb2Facts& fb2, const EpubContents& epub, Problems& problems) {
    const auto references = epub.References();
    const auto ids = epub.Ids();
    size_t noterefs = 0;
    for (const test::EpubReference& call : references) {
        if (!call.element->HasToken("epub:type", "noteref"))
            continue;
        ++noterefs;
        const std::string where = call.document + ": noteref " + call.value;
        const XmlNode* aside = ElementWithId(ids, call.target, call.fragment);
        if (aside == nullptr) {
            problems.push_back(where + " resolves to nothing");
            continue;
        }
        Want(problems, aside->name == "aside" && aside->HasToken("epub:type", "footnote"),
             where + " leads to <" + aside->name + "> of type '" + aside->AttributeOr("epub:type") +
                 "'");
        bool back = false;
        for (const test::EpubReference& link : references) {
            if (link.external || link.fragment.empty() || !Within(link.element, aside))
                continue;
            const XmlNode* to = ElementWithId(ids, link.target, link.fragment);
            for (const test::EpubReference& other : references) {
                back = back || (other.element->HasToken("epub:type", "noteref") &&
                                ElementWithId(ids, other.target, other.fragment) == aside &&
                                to != nullptr && Within(other.element, to));
            }
        }
        Want(problems, back, where + ": the note links back to no call of it");
    }
    size_t notes = 0;
    for (const std::string& id : fb2.noteLinks)
        notes += fb2.ids.count(id);
    Want(problems, noterefs == notes,
         std::to_string(noterefs) + " noterefs for " + std::to_string(notes) + " calls of notes");
}

// The package's metadata as the description gives it.
void CheckMetadata(const Fb2Facts& fb2, const EpubContents& epub, Problems& problems) {
    const test::EpubEntry* first = epub.entries.empty() ? nullptr : &epub.entries.front();
    Want(problems,
         first != nullptr && first->name == "mimetype" && first->method == 0 &&
             first->bytes == "application/epub+zip",
         "mimetype is not the first entry, stored, with the EPUB media type");
    Want(problems, epub.package.root->AttributeOr("version") == "3.0", "not EPUB 3.0");

    const std::string uid = epub.package.root->AttributeOr("unique-identifier");
    std::string id = "(none)";
    for (const XmlNode* node : epub.Metadata("dc:identifier")) {
        if (node->AttributeOr("id") == uid)
            id = node->Text();
    }
    if (!fb2.id.empty()) {
        Want(problems, id.ends_with(fb2.id), "the identifier " + id);
    } else {
        const std::string uuid = id.starts_with("urn:uuid:") ? id.substr(9) : id;
        Want(problems,
             uuid.size() == 36 && uuid[8] == '-' && uuid[13] == '-' && uuid[18] == '-' &&
                 uuid[23] == '-' &&
                 uuid.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos,
             "the identifier is not a UUID: " + id);
    }

    const auto texts = [&epub](std::string_view name) {
        std::vector<std::string> found;
        for (const XmlNode* node : epub.Metadata(name))
            found.push_back(node->Text());
        return found;
    };
    const auto titles = texts("dc:title");
    Want(problems, !titles.empty() && titles.front() == fb2.title, "the title " + Quoted(titles));
    const std::string language = fb2.lang.empty() ? "bg" : fb2.lang;
    Want(problems, texts("dc:language") == std::vector<std::string>{language},
         "the language " + Quoted(texts("dc:language")));
    std::vector<std::string> modified;
    for (const XmlNode* meta : epub.Metadata("meta")) {
        if (meta->AttributeOr("property") == "dcterms:modified")
            modified.push_back(meta->Text());
    }
    Want(problems, modified == std::vector<std::string>{kModifiedText},
         "modified " + Quoted(modified));

    // Authors in order, each filed as "Last, First"; translators with the role trl.
    const auto creators = epub.Metadata("dc:creator");
    Want(problems, creators.size() == fb2.authors.size(),
         std::to_string(creators.size()) + " creators for " + std::to_string(fb2.authors.size()) +
             " authors");
    for (size_t i = 0; i < std::min(creators.size(), fb2.authors.size()); ++i) {
        const test::Fb2Person& author = fb2.authors[i];
        const std::string name = creators[i]->Text();
        Want(problems,
             name.find(author.first) != std::string::npos &&
                 name.find(author.last) != std::string::npos &&
                 (!author.first.empty() || !author.last.empty() ||
                  name.find(author.nickname) != std::string::npos),
             "the creator " + name);
        const auto fileAs = epub.Refinements(creators[i]->AttributeOr("id"), "file-as");
        const std::string want =
            author.first.empty() ? author.last : author.last + ", " + author.first;
        Want(problems,
             author.last.empty() ? fileAs.size() <= 1
                                 : fileAs.size() == 1 && fileAs.front().starts_with(want),
             "the creator " + name + " filed as " + Quoted(fileAs));
    }
    std::vector<std::string> translators;
    for (const XmlNode* node : epub.Metadata("dc:contributor")) {
        const auto roles = epub.Refinements(node->AttributeOr("id"), "role");
        if (std::find(roles.begin(), roles.end(), "trl") != roles.end())
            translators.push_back(node->Text());
    }
    Want(problems, translators.size() == fb2.translators.size(),
         "the translators " + Quoted(translators));
    for (size_t i = 0; i < std::min(translators.size(), fb2.translators.size()); ++i) {
        Want(problems, translators[i].find(fb2.translators[i].last) != std::string::npos,
             "the translator " + translators[i]);
    }

    // The series as EPUB 3 gives it and as calibre does.
    std::vector<std::string> collections, collectionIds;
    for (const XmlNode* meta : epub.Metadata("meta")) {
        if (meta->AttributeOr("property") == "belongs-to-collection") {
            collections.push_back(meta->Text());
            collectionIds.push_back(meta->AttributeOr("id"));
        }
    }
    Want(problems,
         collections == (fb2.series.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{fb2.series}),
         "the collections " + Quoted(collections));
    Want(problems, epub.NamedMeta("calibre:series") == fb2.series,
         "calibre:series '" + epub.NamedMeta("calibre:series") + "'");
    if (!fb2.series.empty() && !fb2.seriesNumber.empty()) {
        const auto position = collectionIds.empty()
                                  ? std::vector<std::string>{}
                                  : epub.Refinements(collectionIds.front(), "group-position");
        Want(problems, position == std::vector<std::string>{fb2.seriesNumber},
             "group-position " + Quoted(position));
        const std::string index = epub.NamedMeta("calibre:series_index");
        Want(problems, index == fb2.seriesNumber || index == fb2.seriesNumber + ".0",
             "calibre:series_index '" + index + "'");
    }

    // A subject for each genre, and the annotation as text.
    const auto subjects = texts("dc:subject");
    Want(problems,
         subjects.size() == fb2.genres.size() &&
             std::find(subjects.begin(), subjects.end(), "") == subjects.end(),
         "the subjects " + Quoted(subjects) + " for the genres " + Quoted(fb2.genres));
    const auto descriptions = texts("dc:description");
    std::vector<std::string> words;
    if (!descriptions.empty())
        test::SplitWords(descriptions.front(), words);
    Want(problems, descriptions.size() == (fb2.annotationWords.empty() ? 0u : 1u),
         "the descriptions " + Quoted(descriptions));
    Want(problems, words == fb2.annotationWords,
         "the description's words " + Joined(words) + " for " + Joined(fb2.annotationWords));
}

// The navigation document and the NCX list every titled section, nested as they nest (the
// book's own title may stand above them).
void CheckContents(const Fb2Facts& fb2, const EpubContents& epub, Problems& problems) {
    const XmlNode* nav = TocNav(epub);
    const test::EpubItem* ncxItem = epub.Item(epub.spineToc);
    const XmlNode* ncx = ncxItem ? epub.Document(ncxItem->path) : nullptr;
    const XmlNode* navMap = ncx ? ncx->Find("navMap") : nullptr;
    if (nav == nullptr || navMap == nullptr) {
        problems.push_back("no navigation document with a toc, or no NCX named by the spine");
        return;
    }
    Want(problems, ncxItem->mediaType == "application/x-dtbncx+xml", "the NCX's media type");
    const std::string inNav = test::FirstMissingWord(fb2.titleWords, LabelWords(*nav, "a"));
    Want(problems, inNav.empty(), inNav + " is missing from the navigation document");
    const std::string inNcx =
        test::FirstMissingWord(fb2.titleWords, LabelWords(*navMap, "navLabel"));
    Want(problems, inNcx.empty(), inNcx + " is missing from the NCX");
    if (fb2.allTitled && fb2.titledDepth > 0) {
        for (const auto& [tree, level] : {std::pair{nav, "ol"}, std::pair{navMap, "navPoint"}}) {
            const size_t depth = Nesting(*tree, level);
            Want(problems, depth == fb2.titledDepth || depth == fb2.titledDepth + 1,
                 std::string(level) + " nested " + std::to_string(depth) + " deep for " +
                     std::to_string(fb2.titledDepth) + " levels of sections");
        }
    }
}

// What each FB2 element of the book of every element becomes: a word that only it holds lies
// inside one of these XHTML elements.
void CheckElements(const Fb2Facts&, const EpubContents& epub, Problems& problems) {
    const struct {
        const char* word;
        std::vector<std::string> inside;
    } marks[] = {
        {"наклонени", {"em", "i"}},
        {"удебелени", {"strong", "b"}},
        {"зачеркнато", {"del", "s"}},
        {"долен", {"sub"}},
        {"горен", {"sup"}},
        {"printf", {"code", "kbd", "samp"}},
        {"Първа", {"h1", "h2", "h3", "h4", "h5", "h6"}},  // a section's title
        {"Цитат", {"blockquote"}},
        {"ябълки", {"td"}},
        {"Брой", {"th"}},
        {"слято", {"td"}},
    };
    for (const auto& mark : marks) {
        const XmlNode* holder = nullptr;
        for (const std::string& idref : epub.spine) {
            const test::EpubItem* item = epub.Item(idref);
            const XmlNode* root = item && item->properties.find("nav") == std::string::npos
                                      ? epub.Document(item->path)
                                      : nullptr;
            for (const XmlNode* node : root ? root->Descendants() : std::vector<const XmlNode*>{}) {
                for (const auto& child : node->children) {
                    if (holder == nullptr && child->IsText() &&
                        child->text.find(mark.word) != std::string::npos)
                        holder = node;
                }
            }
        }
        if (holder == nullptr) {
            problems.push_back(std::string(mark.word) + " is in no document");
            continue;
        }
        bool inside = false;
        for (const XmlNode* up = holder; up != nullptr; up = up->parent) {
            inside = inside || std::find(mark.inside.begin(), mark.inside.end(), up->name) !=
                                   mark.inside.end();
        }
        Want(problems, inside, std::string(mark.word) + " is held by <" + holder->name + ">");
        if (std::string_view(mark.word) == "слято") {
            Want(problems, holder->name == "td" && holder->AttributeOr("colspan") == "2",
                 "the cell over two columns has colspan '" + holder->AttributeOr("colspan") + "'");
        }
    }
}

// A publication made by hand, whole or with three faults, to show that the tools of the table
// see faults: epubcheck's messages are read, and the reader finds what dangles.
std::string HandMade(bool faulty) {
    const std::string page =
        std::string(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
            "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"bg\">"
            "<head><title>Глава</title></head><body><section id=\"s\"><h1>Първа "
            "глава</h1><p") +
        (faulty ? " align=\"center\"" : "") +
        ">Вът<em>ре</em>шна дума<a epub:type=\"noteref\" id=\"r1\" href=\"#n1\">1</a>.</p>" +
        (faulty ? "<p><img src=\"gone.png\" alt=\"\"/><a href=\"#nowhere\">никъде</a></p>" : "") +
        "<aside epub:type=\"footnote\" id=\"n1\"><p><a href=\"#r1\">1</a> Бележка.</p>"
        "</aside></section></body></html>";
    return test::ZipOf({
        {"mimetype", 0, "application/epub+zip"},
        {"META-INF/container.xml", 8,
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
         "full-path=\"OEBPS/book.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"},
        {"OEBPS/book.opf", 8,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><package "
         "xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier "
         "id=\"uid\">pf-test-hand-made</dc:identifier><dc:title>Ръчна книга</dc:title>"
         "<dc:language>bg</dc:language><meta property=\"dcterms:modified\">" +
             std::string(kModifiedText) +
             "</meta></metadata><manifest><item id=\"nav\" href=\"nav.xhtml\" "
             "media-type=\"application/xhtml+xml\" properties=\"nav\"/><item id=\"c1\" "
             "href=\"text/c1.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
             "<spine><itemref idref=\"c1\"/></spine></package>"},
        {"OEBPS/nav.xhtml", 8,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><html "
         "xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
         "<head><title>Съдържание</title></head><body><nav epub:type=\"toc\"><ol><li><a "
         "href=\"text/c1.xhtml#s\">Първа глава</a></li></ol></nav></body></html>"},
        {"OEBPS/text/c1.xhtml", 8, page},
    });
}

TEST(EpubConformance, EpubcheckAndTheReaderSeeAHandMadePublication) {
    const EpubContents whole = test::ReadEpub(HandMade(false));
    ASSERT_EQ(whole.problem, "");
    EXPECT_EQ(whole.entries.front().name, "mimetype");
    EXPECT_EQ(whole.entries.front().method, 0);
    EXPECT_EQ(whole.entries.back().method, 8);
    EXPECT_EQ(Joined(whole.SpineWords()), "Първа глава Вътрешна дума 1 1 Бележка");

    const std::string missing = test::EpubcheckUnavailable();
    if (!missing.empty())
        GTEST_SKIP() << "epubcheck cannot run here: " << missing;
    const test::TempDir dir;
    dir.Write("whole.epub", HandMade(false));
    dir.Write("faulty.epub", HandMade(true));
    const auto reports = test::RunEpubcheck(
        {(dir.path() / "whole.epub").string(), (dir.path() / "faulty.epub").string()});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].Clean()) << reports[0].Describe();
    std::set<std::string> errors;
    for (const test::EpubcheckMessage& m : reports[1].messages) {
        if (m.severity == "ERROR")
            errors.insert(m.id);
    }
    EXPECT_EQ(errors, (std::set<std::string>{"RSC-005", "RSC-007", "RSC-012"}))
        << reports[1].Describe();
}

void ExpectEpubcheckClean(bool large) {
    const std::string missing = test::EpubcheckUnavailable();
    if (!missing.empty())
        GTEST_SKIP() << "epubcheck cannot run here: " << missing;
    const test::TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> names;
    for (const test::Fb2TableRow& row : Rows()) {
        if (Large(row.name) != large)
            continue;
        SCOPED_TRACE(row.name + " (" + row.shows + ")");
        std::string epub;
        const EpubOutcome outcome = ConvertFb2BytesToEpub(row.bytes, epub, Options());
        if (!outcome.problem.empty()) {
            ADD_FAILURE() << "not converted: " << outcome.problem;
            continue;
        }
        const std::string name = std::to_string(paths.size()) + ".epub";
        dir.Write(name, epub);
        paths.push_back((dir.path() / name).string());
        names.push_back(row.name + " (" + row.shows + ")");
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<test::EpubcheckReport> reports = test::RunEpubcheck(paths);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("epubcheck of %zu publications: %.1f s\n", paths.size(), took.count());
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(reports[i].Clean()) << reports[i].Describe();
    }
}

TEST(EpubConformance, EveryBookPassesEpubcheck) {
    ExpectEpubcheckClean(false);
}

TEST(EpubConformance, TheLargestBooksPassEpubcheck) {
    ExpectEpubcheckClean(true);
}

// Each book against what its FB2 holds: one row per check, every book through each.
TEST(EpubConformance, EveryBookHoldsWhatItsFb2Holds) {
    const struct {
        const char* what;
        Check check;
    } checks[] = {
        {"every word of the bodies arrives in order", CheckWords},
        {"pictures arrive byte for byte and no reference dangles", CheckPictures},
        {"links keep their targets", CheckLinks},
        {"noterefs resolve to footnotes that link back", CheckNotes},
        {"the metadata comes from the description", CheckMetadata},
        {"the contents nest as the titled sections", CheckContents},
    };
    for (const Converted* book : Books()) {
        SCOPED_TRACE(Trace(*book));
        const EpubContents* epub = Publication(*book);
        if (epub == nullptr)
            continue;
        for (const auto& row : checks) {
            SCOPED_TRACE(row.what);
            Problems problems;
            row.check(book->facts, *epub, problems);
            EXPECT_EQ(problems, Problems{});
        }
    }
    // The book of every element: what each becomes.
    const Converted& every = Book("elements");
    if (const EpubContents* epub = Publication(every)) {
        Problems problems;
        CheckElements(every.facts, *epub, problems);
        EXPECT_EQ(problems, Problems{}) << "each element mapped to its kind";
    }
}

// The checks above against publications spoiled by hand, one fault each: every check must see
// the fault it is there for.
XmlNode& Mutable(const XmlNode* node) {
    return const_cast<XmlNode&>(*node);
}

// The first element of the publication's documents (the package first) that fits.
template <class Fits>
XmlNode* FirstElement(EpubContents& epub, Fits fits) {
    std::vector<const XmlNode*> roots{epub.package.root.get()};
    for (const auto& [path, document] : epub.documents)
        roots.push_back(document.root.get());
    for (const XmlNode* root : roots) {
        for (const XmlNode* node : root->Descendants()) {
            if (fits(*node))
                return &Mutable(node);
        }
    }
    return nullptr;
}

XmlNode* Holding(EpubContents& epub, std::string_view text) {
    return FirstElement(epub, [text](const XmlNode& node) {
        return std::any_of(node.children.begin(), node.children.end(), [text](const auto& child) {
            return child->IsText() && child->text.find(text) != std::string::npos;
        });
    });
}

XmlNode* WithAttribute(EpubContents& epub, std::string_view attribute, std::string_view value) {
    return FirstElement(
        epub, [&](const XmlNode& node) { return node.AttributeOr(attribute, "\x01") == value; });
}

void Remove(XmlNode* node) {
    auto& siblings = node->parent->children;
    siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                [node](const auto& child) { return child.get() == node; }));
}

bool SetText(XmlNode* node, std::string text) {
    if (node == nullptr)
        return false;
    node->children.clear();
    auto run = std::make_unique<XmlNode>();
    run->parent = node;
    run->text = std::move(text);
    node->children.push_back(std::move(run));
    return true;
}

bool SetAttribute(XmlNode* node, const std::string& attribute, const std::string& value) {
    if (node == nullptr)
        return false;
    node->attributes[attribute] = value;
    return true;
}

bool FlipLastByte(EpubContents& epub, const std::string& bytes) {
    for (test::EpubEntry& entry : epub.entries) {
        if (entry.bytes == bytes) {
            entry.bytes.back() ^= 1;
            return true;
        }
    }
    return false;
}

bool InsideAside(const XmlNode& node) {
    for (const XmlNode* up = &node; up != nullptr; up = up->parent) {
        if (up->name == "aside")
            return true;
    }
    return false;
}

// Removes the deepest element of that name, `times` times over.
bool RemoveDeepest(EpubContents& epub, std::string_view name, int times) {
    for (int i = 0; i < times; ++i) {
        XmlNode* deepest = nullptr;
        for (auto& [path, document] : epub.documents) {
            for (const XmlNode* node : document.root->Descendants()) {
                if (node->name == name && (!deepest || node->Depth() > deepest->Depth()))
                    deepest = &Mutable(node);
            }
        }
        if (deepest == nullptr)
            return false;
        Remove(deepest);
    }
    return true;
}

TEST(EpubConformance, TheChecksSeeTheirFaults) {
    const struct {
        const char* book;
        const char* fault;
        Check check;
        bool (*spoil)(EpubContents& epub);  // false when it found nothing to spoil
    } faults[] = {
        {"elements", "a word lost", CheckWords,
         [](EpubContents& e) { return SetText(Holding(e, "Край"), "."); }},
        {"elements", "two words swapped", CheckWords,
         [](EpubContents& e) {
             return SetText(Holding(e, "Край"), ".") &&
                    SetText(Holding(e, "Втора глава"), "Край Втора глава");
         }},
        {"lying types", "a picture's bytes changed", CheckPictures,
         [](EpubContents& e) { return FlipLastByte(e, test::kPng1x1); }},
        {"lying types", "the declared type believed", CheckPictures,
         [](EpubContents& e) {
             for (test::EpubItem& item : e.manifest) {
                 if (item.properties.find("cover-image") != std::string::npos) {
                     item.mediaType = "image/png";
                     return true;
                 }
             }
             return false;
         }},
        {"cover", "no EPUB 2 cover meta", CheckPictures,
         [](EpubContents& e) {
             return SetAttribute(WithAttribute(e, "name", "cover"), "name", "");
         }},
        {"cover", "no cover page first", CheckPictures,
         [](EpubContents& e) {
             e.spine.erase(e.spine.begin());
             return true;
         }},
        {"missing binaries", "a dangling picture", CheckPictures,
         [](EpubContents& e) {
             return SetAttribute(FirstElement(e, [](const XmlNode& n) { return n.name == "img"; }),
                                 "src", "gone.png");
         }},
        {"elements", "an id lost", CheckPictures,
         [](EpubContents& e) { return SetAttribute(WithAttribute(e, "id", "ch2"), "id", "x"); }},
        {"elements", "a link's target lost", CheckLinks,
         [](EpubContents& e) {
             XmlNode* link = FirstElement(e, [](const XmlNode& n) {
                 return n.name == "a" && n.AttributeOr("href").ends_with("#ch2");
             });
             return link != nullptr && link->attributes.erase("href") == 1;
         }},
        {"elements", "an external link changed", CheckLinks,
         [](EpubContents& e) {
             XmlNode* link = FirstElement(
                 e, [](const XmlNode& n) { return n.AttributeOr("href").starts_with("https:"); });
             return SetAttribute(link, "href", "https://library.example/books/42");
         }},
        {"notes", "a footnote that is no aside", CheckNotes,
         [](EpubContents& e) {
             XmlNode* aside = FirstElement(e, [](const XmlNode& n) { return n.name == "aside"; });
             if (aside != nullptr)
                 aside->name = "div";
             return aside != nullptr;
         }},
        {"notes", "no way back from a note", CheckNotes,
         [](EpubContents& e) {
             bool any = false;
             while (XmlNode* back = FirstElement(e, [](const XmlNode& n) {
                        return n.name == "a" && n.Attribute("href") != nullptr && InsideAside(n);
                    })) {
                 any = back->attributes.erase("href") == 1;
             }
             return any;
         }},
        {"notes", "a note's call left a plain link", CheckNotes,
         [](EpubContents& e) {
             XmlNode* call = WithAttribute(e, "epub:type", "noteref");
             return call != nullptr && call->attributes.erase("epub:type") == 1;
         }},
        {"elements", "mimetype deflated", CheckMetadata,
         [](EpubContents& e) {
             e.entries.front().method = 8;
             return true;
         }},
        {"no lang", "the locale for a language", CheckMetadata,
         [](EpubContents& e) {
             return SetText(
                 FirstElement(e, [](const XmlNode& n) { return n.name == "dc:language"; }), "C");
         }},
        {"no id", "an identifier that is no UUID", CheckMetadata,
         [](EpubContents& e) {
             return SetText(
                 FirstElement(e, [](const XmlNode& n) { return n.name == "dc:identifier"; }),
                 "pf-book");
         }},
        {"several authors", "an author not filed", CheckMetadata,
         [](EpubContents& e) {
             return SetAttribute(WithAttribute(e, "property", "file-as"), "property", "x");
         }},
        {"translators", "a translator as an author", CheckMetadata,
         [](EpubContents& e) {
             XmlNode* role = FirstElement(e, [](const XmlNode& n) {
                 return n.AttributeOr("property") == "role" && n.Text() == "trl";
             });
             return SetText(role, "aut");
         }},
        {"series", "no series index for calibre", CheckMetadata,
         [](EpubContents& e) {
             return SetAttribute(WithAttribute(e, "name", "calibre:series_index"), "name", "");
         }},
        {"series", "another place in the series", CheckMetadata,
         [](EpubContents& e) {
             return SetText(WithAttribute(e, "property", "group-position"), "4");
         }},
        {"genres", "a genre lost", CheckMetadata,
         [](EpubContents& e) {
             XmlNode* subject =
                 FirstElement(e, [](const XmlNode& n) { return n.name == "dc:subject"; });
             if (subject != nullptr)
                 Remove(subject);
             return subject != nullptr;
         }},
        {"60 deep", "a contents cut short", CheckContents,
         [](EpubContents& e) { return RemoveDeepest(e, "ol", 2); }},
        {"60 deep", "an NCX cut short", CheckContents,
         [](EpubContents& e) { return RemoveDeepest(e, "navPoint", 2); }},
        {"60 deep", "a flat NCX", CheckContents,
         [](EpubContents& e) {
             XmlNode* point =
                 FirstElement(e, [](const XmlNode& n) { return n.name == "navPoint"; });
             if (point == nullptr)
                 return false;
             while (XmlNode* inner = const_cast<XmlNode*>(point->Child("navPoint")))
                 Remove(inner);
             return true;
         }},
        {"elements", "emphasis lost", CheckElements,
         [](EpubContents& e) {
             XmlNode* em = Holding(e, "наклонени");
             if (em != nullptr)
                 em->name = "span";
             return em != nullptr;
         }},
        {"elements", "a cell that spans one column", CheckElements,
         [](EpubContents& e) {
             XmlNode* cell = Holding(e, "слято");
             return cell != nullptr && cell->attributes.erase("colspan") == 1;
         }},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(std::string(fault.book) + ": " + fault.fault);
        const Converted& book = Book(fault.book);
        if (Publication(book) == nullptr)
            continue;
        EpubContents epub = test::ReadEpub(book.epub);
        Problems before;
        fault.check(book.facts, epub, before);
        ASSERT_EQ(before, Problems{}) << "the book fails the check before it is spoiled";
        ASSERT_TRUE(fault.spoil(epub)) << "nothing to spoil";
        Problems after;
        fault.check(book.facts, epub, after);
        EXPECT_NE(after, Problems{}) << "the check does not see the fault";
    }
}

TEST(EpubConformance, TheSameBookGivesTheSameBytes) {
    const test::TempDir dir;
    for (const Converted* each : Books()) {
        const Converted& book = *each;
        SCOPED_TRACE(Trace(book));
        if (Publication(book) == nullptr)
            continue;
        std::string again;
        EXPECT_EQ(ConvertFb2BytesToEpub(book.fb2, again, Options()), EpubOutcome{});
        EXPECT_TRUE(again == book.epub) << "a second conversion differs";
        dir.Write("book", book.fb2);
        std::filesystem::remove(dir.path() / "book.epub");
        EXPECT_EQ(ConvertFb2ToEpub(dir.internal("book"), dir.internal("book.epub"), Options()),
                  EpubOutcome{});
        EXPECT_TRUE(dir.Read("book.epub") == book.epub) << "a file's conversion differs";
    }
}

// A failed conversion leaves the folder as it was: an existing output as it was, a missing one
// missing, and nothing else beside them.
void ExpectRefusedAndUntouched(const std::string& bytes, std::string_view problem,
                               const EpubOptions& options = Options()) {
    std::string epub;
    const EpubOutcome fromBytes = ConvertFb2BytesToEpub(bytes, epub, options);
    EXPECT_TRUE(HasCyrillic(fromBytes.problem)) << "no message in Bulgarian: " << fromBytes.problem;
    if (!problem.empty()) {
        EXPECT_EQ(fromBytes.problem, problem);
    }

    const test::TempDir dir;
    dir.Write("book.fb2", bytes);
    dir.Write("taken.epub", "вече има такъв файл");
    const test::Tree before = test::TreeOf(dir.path());
    for (const char* output : {"taken.epub", "new.epub"}) {
        SCOPED_TRACE(output);
        const EpubOutcome fromFile =
            ConvertFb2ToEpub(dir.internal("book.fb2"), dir.internal(output), options);
        EXPECT_TRUE(HasCyrillic(fromFile.problem)) << "no message: " << fromFile.problem;
        if (!problem.empty()) {
            EXPECT_EQ(fromFile.problem, problem);
        }
        EXPECT_EQ(test::TreeOf(dir.path()), before);
    }
}

TEST(EpubConformance, BrokenBooksAreRefusedAndTouchNothing) {
    for (const test::Fb2TableRow& row : test::BrokenFb2Books()) {
        SCOPED_TRACE(row.name + " (" + row.shows + ")");
        ExpectRefusedAndUntouched(row.bytes, row.problem);
    }
}

TEST(EpubConformance, AGoodBookNeverReplacesAFileAndStopsWhenAsked) {
    const std::string good = Book("cover").fb2;
    const test::TempDir dir;
    dir.Write("book.fb2", good);
    dir.Write("taken.epub", "вече има такъв файл");
    const test::Tree before = test::TreeOf(dir.path());
    const EpubOutcome outcome =
        ConvertFb2ToEpub(dir.internal("book.fb2"), dir.internal("taken.epub"), Options());
    EXPECT_TRUE(HasCyrillic(outcome.problem)) << "an existing output taken: " << outcome.problem;
    EXPECT_EQ(test::TreeOf(dir.path()), before);

    const std::atomic<bool> stop{true};
    EpubOptions stopped = Options();
    stopped.stop = &stop;
    ExpectRefusedAndUntouched(good, kEpubStopped, stopped);
}

}  // namespace
}  // namespace pf
