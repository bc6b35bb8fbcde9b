// The FB2 to EPUB converter against a table of books, each showing one thing (support/
// fb2_books), and against the books of the sample mirror: what epubcheck says of each EPUB, and
// what each EPUB holds compared with the book it came from, read by the tests' own parsers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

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

// The same moment in two forms: seconds since 1970 for the converter, and the text expected in the
// package.
constexpr int64_t kModified = 1700000000;
constexpr const char* kModifiedText = "2023-11-14T22:13:20Z";

// A fixed time keeps the clock out of the output; without it, two conversions of one book could
// differ.
EpubOptions Options() {
    EpubOptions options;
    options.modified = kModified;
    return options;
}

// Books() fills this by position, so the order of the members matters.
struct Converted {
    std::string name, shows;
    std::string fb2;  // the file
    // What the tests' own parser finds in the book, the measure for what the EPUB holds.
    Fb2Facts facts;
    EpubOutcome outcome;
    std::string epub;
    // Stays empty when the conversion failed; Publication() keeps the tests from reading it then.
    EpubContents contents;
};

// Every good book of the table and every book of the sample mirror, converted once for the
// test program.
const std::vector<Converted>& Books() {
    // Built at the first call and kept until the program ends, so the pointers that the tests take
    // into it stay valid.
    static const std::vector<Converted> books = [] {
        std::vector<test::Fb2TableRow> rows = test::GoodFb2Books();
        std::vector<std::filesystem::path> mirror;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(PF_SOURCE_DIR) / "data" / "sample" / "mirror")) {
            if (entry.is_regular_file())
                mirror.push_back(entry.path());
        }
        // Directories are listed in no set order; sorting gives the books the same order in each
        // run.
        std::sort(mirror.begin(), mirror.end());
        for (const auto& path : mirror) {
            const std::string bytes = test::FileBytes(path);
            // The sample's bytes go in twice, because a row keeps the file to convert apart from
            // the XML that the facts are read from.
            rows.push_back({"sample " + path.filename().string(),
                            "a book of the sample mirror",
                            bytes,
                            bytes,
                            {}});
        }
        std::vector<Converted> converted;
        for (const test::Fb2TableRow& row : rows) {
            Converted book{row.name, row.shows, row.bytes, test::ReadFb2Facts(row.xml), {}, {}, {}};
            book.outcome = ConvertFb2BytesToEpub(book.fb2, book.epub, Options());
            // Only a successful conversion leaves an archive worth reading.
            if (book.outcome.problem.empty())
                book.contents = test::ReadEpub(book.epub);
            converted.push_back(std::move(book));
        }
        return converted;
    }();
    return books;
}

// The book's publication when it was converted and can be read; else a failure and nullptr.
const EpubContents* Publication(const Converted& book) {
    // A failure here is noted, but the checks go on. ASSERT could not be used in any case, since
    // it returns without a value.
    EXPECT_EQ(book.facts.problem, "") << "the test's own reading of the book";
    if (!book.outcome.problem.empty()) {
        ADD_FAILURE() << "not converted: " << book.outcome.problem;
        return nullptr;
    }
    if (!book.contents.problem.empty()) {
        ADD_FAILURE() << "the EPUB cannot be read: " << book.contents.problem;
        return nullptr;
    }
    // Points into the list that Books() keeps, so callers own nothing.
    return &book.contents;
}

std::string Trace(const Converted& book) {
    return book.name + " (" + book.shows + ")";
}

// The blank depends on the text gathered so far, so none stands before the first word.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// In UTF-8 the letters of the Russian and Bulgarian alphabets begin with the byte D0 or D1, and
// neither value can be a later byte of a character. The tests use this to tell a message in
// Bulgarian from one in plain English.
bool HasCyrillic(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) == 0xD0 || static_cast<unsigned char>(c) == 0xD1;
    });
}

// The deepest nesting of element `list` inside element `item` lists below node (nav's ol/li,
// the NCX's navPoint).
size_t Nesting(const XmlNode& node, std::string_view level) {
    // Takes the deepest child, so neighbours do not add up, and then counts the node itself if it
    // has the name. A list inside an item of another list gives 2 for "ol".
    size_t deepest = 0;
    for (const auto& child : node.children) {
        if (!child->IsText())
            deepest = std::max(deepest, Nesting(*child, level));
    }
    return deepest + (node.name == level ? 1 : 0);
}

// The words of a contents tree's labels: nav's links, the NCX's navLabel texts.
std::vector<std::string> LabelWords(const XmlNode& tree, std::string_view label) {
    // Words are gathered from each element of that name, with the inline XHTML elements told apart
    // so that markup inside a word need not split it.
    std::vector<std::string> words;
    for (const XmlNode* node : tree.Descendants()) {
        if (node->name == label)
            test::AppendWords(*node, test::IsXhtmlInline, words);
    }
    return words;
}

const XmlNode* TocNav(const EpubContents& epub) {
    for (const test::EpubItem& item : epub.manifest) {
        // Only items marked as navigation are opened. One whose document cannot be had is passed
        // over in the same way as the rest.
        const XmlNode* root =
            item.properties.find("nav") != std::string::npos ? epub.Document(item.path) : nullptr;
        if (root == nullptr)
            continue;
        for (const XmlNode* node : root->Descendants()) {
            // A navigation document may hold several nav elements, such as a list of landmarks;
            // only the table of contents is wanted.
            if (node->name == "nav" && node->HasToken("epub:type", "toc"))
                return node;
        }
    }
    return nullptr;
}

// A publication made by hand, whole or with three faults, to show that the tools of the table
// see faults: epubcheck's messages are read, and the reader finds what dangles.
std::string HandMade(bool faulty) {
    // The faults are an attribute that XHTML 5 does not allow, a picture that is not in the
    // archive, and a link to an id that no element has. None of them breaks the XML, so both
    // versions can be parsed.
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
    // The number in each entry is its zip method, 0 for stored and 8 for deflated. The EPUB
    // container format wants mimetype first and stored.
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

TEST(EpubConformance, TheToolsOfTheTableSeeFaults) {
    const EpubContents whole = test::ReadEpub(HandMade(false));
    const EpubContents faulty = test::ReadEpub(HandMade(true));
    ASSERT_EQ(whole.problem, "");
    // The faults lie in what the pages refer to, so reading the publication itself must still
    // succeed.
    ASSERT_EQ(faulty.problem, "");
    EXPECT_EQ(whole.entries.front().name, "mimetype");
    EXPECT_EQ(whole.entries.front().method, 0);
    EXPECT_EQ(whole.entries.back().method, 8);
    // The em inside "Вътрешна" must not split the word, and the full stops are dropped. The first
    // 1 is the noteref and the second the link back from the note. The page's title in its head is
    // not counted.
    EXPECT_EQ(Joined(whole.SpineWords()), "Първа глава Вътрешна дума 1 1 Бележка");
    // A reference dangles when its target is not in the manifest, or when it has a fragment that
    // is not among the ids of the target. The ids are looked up only after own is known to be
    // found.
    const auto dangling = [](const EpubContents& epub) {
        const auto ids = epub.Ids();
        std::vector<std::string> found;
        for (const test::EpubReference& r : epub.References()) {
            const auto own = ids.find(r.target);
            if (epub.ItemAt(r.target) == nullptr ||
                (!r.fragment.empty() && (own == ids.end() || !own->second.count(r.fragment))))
                found.push_back(r.value);
        }
        return found;
    };
    EXPECT_EQ(dangling(whole), std::vector<std::string>{});
    // The second value is a link within the page, so its target exists and only the id is lacking.
    EXPECT_EQ(dangling(faulty), (std::vector<std::string>{"gone.png", "#nowhere"}));

    // The skip comes after the reader's own checks, so those run even where epubcheck cannot.
    const std::string missing = test::EpubcheckUnavailable();
    if (!missing.empty())
        GTEST_SKIP() << "epubcheck cannot run here: " << missing;
    const test::TempDir dir;
    dir.Write("whole.epub", HandMade(false));
    dir.Write("faulty.epub", HandMade(true));
    const auto reports = test::RunEpubcheck(
        {(dir.path() / "whole.epub").string(), (dir.path() / "faulty.epub").string()});
    // The reports are read by index below and follow the order of the paths.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].Clean()) << reports[0].Describe();
    // A set, because one fault can bring several messages with the same id.
    std::set<std::string> errors;
    for (const test::EpubcheckMessage& m : reports[1].messages) {
        if (m.severity == "ERROR")
            errors.insert(m.id);
    }
    // One id for each fault: RSC-005 for the attribute, RSC-007 for the absent picture, RSC-012
    // for the fragment that is not defined.
    EXPECT_EQ(errors, (std::set<std::string>{"RSC-005", "RSC-007", "RSC-012"}))
        << reports[1].Describe();
}

TEST(EpubConformance, EveryBookPassesEpubcheck) {
    const std::string missing = test::EpubcheckUnavailable();
    if (!missing.empty())
        GTEST_SKIP() << "epubcheck cannot run here: " << missing;
    const test::TempDir dir;
    std::vector<std::string> paths;
    // Runs in step with paths. Books that failed to convert are in neither list, so a report's
    // index is not an index into Books().
    std::vector<const Converted*> checked;
    for (const Converted& book : Books()) {
        SCOPED_TRACE(Trace(book));
        if (!book.outcome.problem.empty()) {
            ADD_FAILURE() << "not converted: " << book.outcome.problem;
            continue;
        }
        // Numbered names are distinct and valid as file names, whatever the book is called.
        const std::string name = std::to_string(paths.size()) + ".epub";
        dir.Write(name, book.epub);
        paths.push_back((dir.path() / name).string());
        checked.push_back(&book);
    }
    const auto start = std::chrono::steady_clock::now();
    // One run takes all the publications, and the time printed below is for the whole batch.
    const std::vector<test::EpubcheckReport> reports = test::RunEpubcheck(paths);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("epubcheck of %zu publications: %.1f s\n", paths.size(), took.count());
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(Trace(*checked[i]));
        EXPECT_TRUE(reports[i].Clean()) << reports[i].Describe();
    }
}

TEST(EpubConformance, EveryWordOfTheBodiesArrivesInOrder) {
    for (const Converted& book : Books()) {
        SCOPED_TRACE(Trace(book));
        const EpubContents* epub = Publication(book);
        if (epub == nullptr)
            continue;
        // With no words to look for, the comparison below would pass without having checked
        // anything.
        ASSERT_FALSE(book.facts.words.empty()) << "a book of the table without words";
        // An empty result means that no word is missing. Additional words in the spine are no
        // failure of this test.
        EXPECT_EQ(test::FirstMissingWord(book.facts.words, epub->SpineWords()), "")
            << "is missing from the spine's text";
    }
}

TEST(EpubConformance, PicturesArriveByteForByteAndNoReferenceDangles) {
    for (const Converted& book : Books()) {
        SCOPED_TRACE(Trace(book));
        const EpubContents* epub = Publication(book);
        if (epub == nullptr)
            continue;
        const auto references = epub->References();
        const auto ids = epub->Ids();
        // Filled from the links inside the publication, and used further down to show that a
        // picture is not merely packed but also shown.
        std::set<std::string> referenced;
        for (const test::EpubReference& r : references) {
            // Links that leave the publication have no item in the manifest to be compared with.
            if (r.external)
                continue;
            referenced.insert(r.target);
            SCOPED_TRACE(r.document + ": " + r.value);
            const test::EpubItem* item = epub->ItemAt(r.target);
            EXPECT_NE(item, nullptr) << "names no item of the manifest";
            // Leaves this reference without ending the test, so the remaining ones are checked
            // too.
            if (item == nullptr || r.fragment.empty())
                continue;
            const auto own = ids.find(r.target);
            EXPECT_TRUE(own != ids.end() && own->second.count(r.fragment))
                << "names no id of " << r.target;
        }
        // The other direction: each item the manifest lists must be present in the archive.
        for (const test::EpubItem& item : epub->manifest)
            EXPECT_NE(epub->Entry(item.path), nullptr) << "the manifest's " << item.path;

        // Each picture the text shows, as its bytes, with the type of its bytes, shown.
        const auto arrived = [&](const std::string& bytes) -> const test::EpubItem* {
            // Found by content and not by name, since the converter may name pictures as it likes.
            // Two equal pictures in the book can therefore share one item.
            for (const test::EpubItem& item : epub->manifest) {
                if (epub->ItemBytes(item.id) == bytes)
                    return &item;
            }
            return nullptr;
        };
        for (const std::string& id : book.facts.imageIds) {
            const auto binary = book.facts.binaries.find(id);
            if (binary == book.facts.binaries.end())
                continue;  // missing: only the references above count
            SCOPED_TRACE("picture " + id);
            const test::EpubItem* item = arrived(binary->second);
            ASSERT_NE(item, nullptr) << "its bytes are in no item";
            // The type is judged from the bytes themselves, so a wrong content-type in the FB2
            // must not be passed on.
            EXPECT_EQ(item->mediaType, test::PictureType(binary->second));
            EXPECT_TRUE(referenced.count(item->path)) << "no document shows " << item->path;
        }

        // The cover: its bytes as the cover image, named for EPUB 2 readers, on the first page.
        const auto cover = book.facts.binaries.find(book.facts.coverId);
        const test::EpubItem* coverItem = nullptr;
        for (const test::EpubItem& item : epub->manifest) {
            if (item.properties.find("cover-image") != std::string::npos)
                coverItem = &item;
        }
        // True both for a book that names no cover and for one whose cover id has no binary. In
        // each case the EPUB must not claim a cover in either of its two forms.
        if (cover == book.facts.binaries.end()) {
            EXPECT_EQ(coverItem, nullptr) << "a cover-image without a cover";
            EXPECT_EQ(epub->NamedMeta("cover"), "");
            continue;
        }
        // Ends the test here, because coverItem is dereferenced from now on.
        ASSERT_NE(coverItem, nullptr) << "no cover-image";
        EXPECT_EQ(epub->ItemBytes(coverItem->id), cover->second);
        EXPECT_EQ(coverItem->mediaType, test::PictureType(cover->second));
        // This entry holds the item's id in the manifest, not its path.
        EXPECT_EQ(epub->NamedMeta("cover"), coverItem->id);
        ASSERT_FALSE(epub->spine.empty());
        const test::EpubItem* first = epub->Item(epub->spine.front());
        ASSERT_NE(first, nullptr);
        // Looks for a reference that starts in the first document of the spine and ends at the
        // cover's item.
        EXPECT_TRUE(std::any_of(references.begin(), references.end(), [&](const auto& r) {
            return r.document == first->path && r.target == coverItem->path;
        })) << "the first page of the spine does not show the cover";
    }
}

TEST(EpubConformance, LinksKeepTheirTargets) {
    for (const Converted& book : Books()) {
        SCOPED_TRACE(Trace(book));
        const EpubContents* epub = Publication(book);
        if (epub == nullptr)
            continue;
        const auto references = epub->References();
        const auto ids = epub->Ids();
        for (const std::string& link : book.facts.externalLinks) {
            // The address must arrive unchanged and on an "a" element, so a mention in another
            // kind of element does not count.
            EXPECT_TRUE(std::any_of(references.begin(), references.end(),
                                    [&](const auto& r) {
                                        return r.external && r.value == link &&
                                               r.element->name == "a";
                                    }))
                << "no link to " << link;
        }
        for (const std::string& id : book.facts.internalLinks) {
            // A link to an id that the book itself lacks has no target to keep.
            if (!book.facts.ids.count(id))
                continue;
            EXPECT_TRUE(std::any_of(references.begin(), references.end(),
                                    [&](const auto& r) {
                                        // The fragment must still be the FB2 id, and the document
                                        // that the link names must hold that id. After a book is
                                        // divided into several files, a link to the wrong one
                                        // would fail here.
                                        const auto own = ids.find(r.target);
                                        return !r.external && r.fragment == id &&
                                               r.element->name == "a" && own != ids.end() &&
                                               own->second.count(id);
                                    }))
                << "no link to #" << id << " that reaches it";
        }
    }
}

TEST(EpubConformance, NoterefsResolveToFootnotesThatLinkBack) {
    for (const Converted& book : Books()) {
        SCOPED_TRACE(Trace(book));
        const EpubContents* epub = Publication(book);
        if (epub == nullptr)
            continue;
        const auto references = epub->References();
        const auto ids = epub->Ids();
        // Gives the element with that id in that document, or nullptr when either is unknown.
        const auto element = [&ids](const std::string& path,
                                    const std::string& id) -> const XmlNode* {
            const auto own = ids.find(path);
            if (own == ids.end())
                return nullptr;
            const auto it = own->second.find(id);
            return it == own->second.end() ? nullptr : it->second;
        };
        size_t noterefs = 0;
        for (const test::EpubReference& r : references) {
            if (!r.element->HasToken("epub:type", "noteref"))
                continue;
            ++noterefs;
            SCOPED_TRACE(r.document + ": noteref " + r.value);
            const XmlNode* aside = element(r.target, r.fragment);
            // The note is dereferenced next, so a noteref that leads nowhere ends the test.
            ASSERT_NE(aside, nullptr) << "resolves to nothing";
            EXPECT_EQ(aside->name, "aside");
            EXPECT_TRUE(aside->HasToken("epub:type", "footnote"));
            // Back from the note to a noteref that calls it (or what holds one).
            bool back = false;
            // Goes through the links that lie inside this note and asks whether one leads to a
            // place that calls it. If a noteref with id r1 points at n1, a link from inside n1 to
            // r1 is what is wanted.
            for (const test::EpubReference& b : references) {
                bool inside = false;
                // Climbs from the link to its ancestors until it meets the note or runs out of
                // parents.
                for (const XmlNode* up = b.element; up != nullptr && !inside; up = up->parent)
                    inside = up == aside;
                if (!inside || b.external || b.fragment.empty())
                    continue;
                // May be nullptr. That matches nothing below, because the climb stops before it
                // compares a null parent.
                const XmlNode* to = element(b.target, b.fragment);
                // A note called from several places may link back to only one of them, so any
                // noteref that resolves to this same note will do.
                for (const test::EpubReference& call : references) {
                    if (!call.element->HasToken("epub:type", "noteref") ||
                        element(call.target, call.fragment) != aside)
                        continue;
                    // Starting at the noteref itself covers both a link straight to it and one to
                    // the paragraph around it.
                    for (const XmlNode* up = call.element; up != nullptr; up = up->parent)
                        back = back || up == to;
                }
            }
            EXPECT_TRUE(back) << "the note links back to no noteref of it";
        }
        size_t notes = 0;
        // A link whose note is not in the book adds 0, so it is not expected to become a noteref.
        for (const std::string& id : book.facts.noteLinks)
            notes += book.facts.ids.count(id);
        EXPECT_EQ(noterefs, notes) << "a noteref for each link of type note to a note";
    }
}

// The package's metadata, as the description gives it.
TEST(EpubConformance, TheMetadataComesFromTheDescription) {
    for (const Converted& book : Books()) {
        SCOPED_TRACE(Trace(book));
        const EpubContents* epub = Publication(book);
        if (epub == nullptr)
            continue;
        const Fb2Facts& fb2 = book.facts;

        ASSERT_FALSE(epub->entries.empty());
        // A reader of EPUB files can recognise the format from this entry at the start of the
        // archive, which works only if it is first and not compressed.
        EXPECT_EQ(epub->entries.front().name, "mimetype");
        EXPECT_EQ(epub->entries.front().method, 0) << "mimetype is not stored";
        EXPECT_EQ(epub->entries.front().bytes, "application/epub+zip");
        EXPECT_EQ(epub->package.root->AttributeOr("version"), "3.0");

        // The package names its main identifier by id, so the identifier with that id is looked
        // for and others are ignored.
        const std::string uid = epub->package.root->AttributeOr("unique-identifier");
        const XmlNode* identifier = nullptr;
        for (const XmlNode* node : epub->Metadata("dc:identifier")) {
            if (node->AttributeOr("id") == uid)
                identifier = node;
        }
        ASSERT_NE(identifier, nullptr) << "no dc:identifier of id '" << uid << "'";
        const std::string id = identifier->Text();
        if (!fb2.id.empty()) {
            // Only the end is compared, which leaves room for a prefix such as urn:uuid: before
            // the book's own id.
            EXPECT_TRUE(id.ends_with(fb2.id)) << id;
        } else {
            // A book without an id must get a UUID. The prefix is 9 characters long, and the
            // hyphens stand at 8, 13, 18 and 23 of the remaining 36. The length is tested first so
            // that the indexes stay in range.
            const std::string uuid = id.starts_with("urn:uuid:") ? id.substr(9) : id;
            EXPECT_TRUE(uuid.size() == 36 && uuid[8] == '-' && uuid[13] == '-' && uuid[18] == '-' &&
                        uuid[23] == '-' &&
                        uuid.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos)
                << "not a UUID: " << id;
        }

        const auto titles = epub->Metadata("dc:title");
        ASSERT_FALSE(titles.empty());
        EXPECT_EQ(titles.front()->Text(), fb2.title);
        const auto languages = epub->Metadata("dc:language");
        ASSERT_EQ(languages.size(), 1u);
        // A book that states no language is given as Bulgarian.
        EXPECT_EQ(languages.front()->Text(), fb2.lang.empty() ? "bg" : fb2.lang);
        std::vector<std::string> modified;
        for (const XmlNode* meta : epub->Metadata("meta")) {
            if (meta->AttributeOr("property") == "dcterms:modified")
                modified.push_back(meta->Text());
        }
        // Comparing whole lists also rejects a second modification date.
        EXPECT_EQ(modified, std::vector<std::string>{kModifiedText});

        // Authors in order, each filed as "Last, First"; translators with the role trl.
        const auto creators = epub->Metadata("dc:creator");
        // The loop pairs creators with authors by index, so the counts have to agree first.
        ASSERT_EQ(creators.size(), fb2.authors.size());
        for (size_t i = 0; i < creators.size(); ++i) {
            const test::Fb2Person& author = fb2.authors[i];
            const std::string name = creators[i]->Text();
            SCOPED_TRACE("creator " + name);
            for (const std::string& part : {author.first, author.last}) {
                // An author without one of the names passes for that part, because an empty string
                // is found in any text.
                EXPECT_NE(name.find(part), std::string::npos);
            }
            // The nickname is asked for only when there is no proper name to show.
            if (author.first.empty() && author.last.empty()) {
                EXPECT_NE(name.find(author.nickname), std::string::npos);
            }
            const auto fileAs = epub->Refinements(creators[i]->AttributeOr("id"), "file-as");
            ASSERT_EQ(fileAs.size(), 1u) << "no file-as";
            if (!author.last.empty()) {
                // An author with only a last name is filed under it without a comma. Just the
                // beginning is compared, so a middle name may follow the first.
                const std::string want =
                    author.first.empty() ? author.last : author.last + ", " + author.first;
                EXPECT_TRUE(fileAs.front().starts_with(want)) << fileAs.front();
            }
        }
        std::vector<std::string> translators;
        for (const XmlNode* node : epub->Metadata("dc:contributor")) {
            const auto roles = epub->Refinements(node->AttributeOr("id"), "role");
            // Contributors with other roles are left out of the count.
            if (std::find(roles.begin(), roles.end(), "trl") != roles.end())
                translators.push_back(node->Text());
        }
        ASSERT_EQ(translators.size(), fb2.translators.size());
        for (size_t i = 0; i < translators.size(); ++i) {
            EXPECT_NE(translators[i].find(fb2.translators[i].last), std::string::npos)
                << translators[i];
        }

        // The series as EPUB 3 and as calibre gives it.
        std::string collectionId;
        for (const XmlNode* meta : epub->Metadata("meta")) {
            if (meta->AttributeOr("property") == "belongs-to-collection") {
                // For a book without a series this fails on any collection that has a name, and
                // the check of collectionId below catches one that has an id.
                EXPECT_EQ(meta->Text(), fb2.series);
                collectionId = meta->AttributeOr("id");
            }
        }
        EXPECT_EQ(epub->NamedMeta("calibre:series"), fb2.series);
        if (fb2.series.empty()) {
            EXPECT_EQ(collectionId, "") << "a collection without a series";
        } else if (!fb2.seriesNumber.empty()) {
            // The number refines the collection, so it is looked up through the id found in the
            // loop above.
            EXPECT_EQ(epub->Refinements(collectionId, "group-position"),
                      std::vector<std::string>{fb2.seriesNumber});
            const std::string index = epub->NamedMeta("calibre:series_index");
            // The index may be written as a whole number or with a decimal: "3" and "3.0" are both
            // taken for number 3.
            EXPECT_TRUE(index == fb2.seriesNumber || index == fb2.seriesNumber + ".0") << index;
        }

        // A subject for each genre, and the annotation as text.
        const auto subjects = epub->Metadata("dc:subject");
        // Counts are compared but not the texts, so a genre may be given by a readable name in
        // place of its code.
        EXPECT_EQ(subjects.size(), fb2.genres.size());
        for (const XmlNode* subject : subjects)
            EXPECT_NE(subject->Text(), "");
        const auto descriptions = epub->Metadata("dc:description");
        if (fb2.annotationWords.empty()) {
            // Without an annotation there must be no description at all, not an empty one.
            EXPECT_TRUE(descriptions.empty());
        } else {
            ASSERT_EQ(descriptions.size(), 1u);
            std::vector<std::string> words;
            test::SplitWords(descriptions.front()->Text(), words);
            // Comparing words leaves the converter free in how it breaks the lines between
            // paragraphs.
            EXPECT_EQ(words, fb2.annotationWords);
        }
    }
}

TEST(EpubConformance, TheContentsNestAsTheTitledSections) {
    for (const Converted& book : Books()) {
        SCOPED_TRACE(Trace(book));
        const EpubContents* epub = Publication(book);
        if (epub == nullptr)
            continue;
        const XmlNode* nav = TocNav(*epub);
        ASSERT_NE(nav, nullptr) << "no navigation document with a toc";
        // The spine's toc attribute gives the id of the NCX, the contents that EPUB 2 readers use.
        const test::EpubItem* ncxItem = epub->Item(epub->spineToc);
        ASSERT_NE(ncxItem, nullptr) << "the spine names no NCX";
        EXPECT_EQ(ncxItem->mediaType, "application/x-dtbncx+xml");
        const XmlNode* ncx = epub->Document(ncxItem->path);
        ASSERT_NE(ncx, nullptr);
        const XmlNode* navMap = ncx->Find("navMap");
        ASSERT_NE(navMap, nullptr);

        // Each title word must appear among the labels in the book's order; labels of other
        // entries may stand between them.
        EXPECT_EQ(test::FirstMissingWord(book.facts.titleWords, LabelWords(*nav, "a")), "")
            << "is missing from the navigation document: " << Joined(LabelWords(*nav, "a"));
        EXPECT_EQ(test::FirstMissingWord(book.facts.titleWords, LabelWords(*navMap, "navLabel")),
                  "")
            << "is missing from the NCX";
        // The book's own title may stand above its sections.
        if (book.facts.allTitled && book.facts.titledDepth > 0) {
            // Sections titled two deep must give lists nested two deep, or three with the book's
            // title on top. Books with untitled sections are left out, since their depth is not
            // settled by the titles alone.
            const size_t depth = book.facts.titledDepth;
            EXPECT_GE(Nesting(*nav, "ol"), depth);
            EXPECT_LE(Nesting(*nav, "ol"), depth + 1);
            EXPECT_GE(Nesting(*navMap, "navPoint"), depth);
            EXPECT_LE(Nesting(*navMap, "navPoint"), depth + 1);
        }
    }
}

// What each FB2 element of the book of every element becomes: a word that only it holds lies
// inside one of these XHTML elements.
TEST(EpubConformance, EachElementIsMappedToItsKind) {
    // Where several elements carry the same meaning, any of them is accepted.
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
    const auto& books = Books();
    const auto book = std::find_if(books.begin(), books.end(),
                                   [](const Converted& b) { return b.name == "elements"; });
    ASSERT_NE(book, books.end());
    const EpubContents* epub = Publication(*book);
    if (epub == nullptr)
        return;
    for (const auto& mark : marks) {
        SCOPED_TRACE(mark.word);
        const XmlNode* holder = nullptr;
        for (const std::string& idref : epub->spine) {
            const test::EpubItem* item = epub->Item(idref);
            // The navigation document is skipped even when it is in the spine: it repeats the
            // section titles, so "Първа" could be found in a link there and not in its heading.
            const XmlNode* root = item && item->properties.find("nav") == std::string::npos
                                      ? epub->Document(item->path)
                                      : nullptr;
            for (const XmlNode* node : root ? root->Descendants() : std::vector<const XmlNode*>{}) {
                for (const auto& child : node->children) {
                    // Keeps the first element whose own text holds the word. The word must lie
                    // within one text node to be found.
                    if (holder == nullptr && child->IsText() &&
                        child->text.find(mark.word) != std::string::npos)
                        holder = node;
                }
            }
        }
        ASSERT_NE(holder, nullptr) << "in no document";
        bool inside = false;
        // Climbs through all ancestors, because the element in question may be further out: the
        // text of a quotation can sit in a paragraph inside the blockquote.
        for (const XmlNode* up = holder; up != nullptr; up = up->parent) {
            inside = inside || std::find(mark.inside.begin(), mark.inside.end(), up->name) !=
                                   mark.inside.end();
        }
        EXPECT_TRUE(inside) << "held by <" << holder->name << ">";
    }
    // The cell that spans two columns says so.
    for (const auto& [path, document] : epub->documents) {
        for (const XmlNode* node : document.root->Descendants()) {
            // The table above already demands a td with this word, so this loop cannot pass merely
            // by finding no such cell.
            if (node->name == "td" && node->Text().find("слято") != std::string::npos) {
                EXPECT_EQ(node->AttributeOr("colspan"), "2");
            }
        }
    }
}

TEST(EpubConformance, TheSameBookGivesTheSameBytes) {
    const test::TempDir dir;
    for (const Converted& book : Books()) {
        SCOPED_TRACE(Trace(book));
        if (Publication(book) == nullptr)
            continue;
        std::string again;
        // Equal to a default outcome, which means no problem and nothing else reported.
        EXPECT_EQ(ConvertFb2BytesToEpub(book.fb2, again, Options()), EpubOutcome{});
        // Compared inside EXPECT_TRUE so that a difference does not print two whole archives.
        EXPECT_TRUE(again == book.epub) << "a second conversion differs";
        // The file has no extension, so the conversion has to go by its contents.
        dir.Write("book", book.fb2);
        // One folder serves all the books, and an output that already exists would be refused.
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
    // The same bytes are tried first in memory and then as a file; both ways must refuse with a
    // message in Bulgarian.
    std::string epub;
    const EpubOutcome fromBytes = ConvertFb2BytesToEpub(bytes, epub, options);
    EXPECT_TRUE(HasCyrillic(fromBytes.problem)) << "no message in Bulgarian: " << fromBytes.problem;
    // An empty expected problem leaves the wording open.
    if (!problem.empty()) {
        EXPECT_EQ(fromBytes.problem, problem);
    }

    const test::TempDir dir;
    dir.Write("book.fb2", bytes);
    dir.Write("taken.epub", "вече има такъв файл");
    // A snapshot of the whole folder, so a changed book and a leftover temporary file show up as
    // well as a changed output.
    const test::Tree before = test::TreeOf(dir.path());
    // One output exists and the other does not, and the expected problem is the same for both. The
    // book's own problem must therefore be reported even where the output is also taken.
    for (const char* output : {"taken.epub", "new.epub"}) {
        SCOPED_TRACE(output);
        const EpubOutcome fromFile =
            ConvertFb2ToEpub(dir.internal("book.fb2"), dir.internal(output), options);
        EXPECT_TRUE(HasCyrillic(fromFile.problem)) << "no message: " << fromFile.problem;
        if (!problem.empty()) {
            EXPECT_EQ(fromFile.problem, problem);
        }
        // Checked after each output against the one snapshot, so the second attempt also starts
        // from an unchanged folder.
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
    // A book that is known to convert, so a refusal below can come only from the taken output or
    // from the stop.
    const std::string good = Books().front().fb2;
    const test::TempDir dir;
    dir.Write("book.fb2", good);
    dir.Write("taken.epub", "вече има такъв файл");
    const test::Tree before = test::TreeOf(dir.path());
    const EpubOutcome outcome =
        ConvertFb2ToEpub(dir.internal("book.fb2"), dir.internal("taken.epub"), Options());
    // Any message in Bulgarian is accepted here; what counts is that the file keeps its contents.
    EXPECT_TRUE(HasCyrillic(outcome.problem)) << "an existing output taken: " << outcome.problem;
    EXPECT_EQ(test::TreeOf(dir.path()), before);

    // Set before the conversion begins, so the result does not depend on timing. The options hold
    // only its address, so it must live until the last call.
    const std::atomic<bool> stop{true};
    EpubOptions stopped = Options();
    stopped.stop = &stop;
    // The stop is expected for the taken output too, so it must be reported ahead of the file that
    // is in the way.
    ExpectRefusedAndUntouched(good, kEpubStopped, stopped);
}

}  // namespace
}  // namespace pf
