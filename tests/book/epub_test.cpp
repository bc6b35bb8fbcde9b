/*
 * Builds small FB2 books as strings, converts them to EPUB and checks the archive by plain string
 * search. Most tests run the same path: Fb2 wraps the fragments into a book, Convert turns it into
 * EPUB bytes, Unzip reads those into a list of entries, and helpers such as Entry, Values, Spine
 * and TextOf pick out what is compared. No XML parser is involved, so the checks depend on the
 * exact form of the markup, down to attribute order and quotes. The tests that write files work in
 * a temporary directory, and the last one also stops a conversion from a second thread through a
 * shared atomic flag.
 */
#include "book/epub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "book/book_libraries.h"
#include "platform/packer.h"
#include "platform/process.h"
#include "support/fb2_books.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using namespace std::chrono_literals;

// The fragments go in as raw XML, so a caller escapes its own text. Both l and xlink are bound to
// the XLink namespace, which lets a test write a link with either prefix, while other is bound to
// a foreign one whose href must not count as a link. The encoding is just the label in the
// declaration: nothing is converted, and the caller supplies bytes that agree with it.
std::string Fb2(std::string_view titleInfo, std::string_view bodies, std::string_view binaries = {},
                std::string_view encoding = "utf-8") {
    return std::string("<?xml version=\"1.0\" encoding=\"") + std::string(encoding) +
           "\"?>\n<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "xmlns:other=\"http://other.example/ns\">\n<description><title-info>" +
           std::string(titleInfo) + "</title-info></description>\n" + std::string(bodies) +
           std::string(binaries) + "</FictionBook>\n";
}

using test::Base64;

// The entries of an EPUB, in the archive's order.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Reads the whole archive into memory through the library's function table. A failure to open is
// recorded without ending the test, and the empty list returned makes later lookups come back
// empty.
Entries Unzip(const std::string& epub) {
    const auto& loaded = LoadedZip();
    EXPECT_EQ(loaded.problem, "");
    const ZipLibrary& zip = loaded.functions;
    Entries entries;
    zip_error_t error;
    zip.errorInit(&error);
    // The 0 tells the library not to free the buffer, which still belongs to epub. The archive
    // reads from that memory until it is discarded, so epub must stay alive and unchanged
    // throughout; a temporary passed as the argument lives long enough.
    zip_source_t* source = zip.sourceBufferCreate(epub.data(), epub.size(), 0, &error);
    zip_t* archive = source ? zip.openFromSource(source, ZIP_RDONLY, &error) : nullptr;
    zip.errorFini(&error);
    if (archive == nullptr) {
        ADD_FAILURE() << "not a zip archive";
        return entries;
    }
    // The index order is the archive's order, and the list keeps it. Entry and DocumentWith return
    // the first match, so they depend on it when several entries would do.
    for (zip_int64_t i = 0; i < zip.getNumEntries(archive, 0); ++i) {
        std::string bytes;
        zip_file_t* file = zip.fopenIndex(archive, static_cast<zip_uint64_t>(i), 0);
        char buffer[65536];
        // A read gives 0 at the end and a negative number on an error, and both end the loop. The
        // test of file comes first, so an entry that does not open is still listed under its name,
        // with no bytes.
        for (zip_int64_t got; file && (got = zip.fread(file, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<size_t>(got));
        if (file)
            zip.fclose(file);
        entries.emplace_back(zip.getName(archive, static_cast<zip_uint64_t>(i), 0), bytes);
    }
    // Discarding closes the archive without writing anything back and releases the source it was
    // opened from, so the source needs no call of its own.
    zip.discard(archive);
    return entries;
}

// An entry that is absent and one that is empty both come back as an empty string. Callers rely on
// this: a search in the result then finds nothing and the expectation fails.
std::string Entry(const Entries& entries, std::string_view name) {
    for (const auto& [n, bytes] : entries)
        if (n == name)
            return bytes;
    return {};
}

// Every value of the attribute in an XML text, in order.
std::vector<std::string> Values(std::string_view text, std::string_view attribute) {
    std::vector<std::string> values;
    // The leading space and the closing =" keep longer names out: asking for id does not match
    // idref, and asking for href does not match xlink:href, because a colon stands before that
    // href. References written as xlink:href are therefore not among the values of href.
    const std::string key = " " + std::string(attribute) + "=\"";
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        const size_t begin = at + key.size();
        // The value is taken as it stands in the markup, with entities such as &quot; left
        // undecoded. Without a closing quote the length becomes huge and substr cuts it to the
        // rest of the text.
        values.emplace_back(text.substr(begin, text.find('"', begin) - begin));
    }
    return values;
}

// The text of an XHTML document, tags left out.
std::string TextOf(std::string_view xhtml) {
    std::string text;
    bool inTag = false;
    // The minimum turns a failed search into the end of the text, since substr throws for a
    // position past the end; a text without a body thus gives an empty result. Nothing is put in
    // place of a tag, so <p>a</p><p>b</p> gives "ab" unless the markup has a line break between
    // them.
    for (char c : xhtml.substr(std::min(xhtml.find("<body"), xhtml.size()))) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    return text;
}

// The lines of a text that hold more than white space, joined by " | ".
std::string Lines(std::string_view text) {
    std::string out, line;
    // The index runs one past the last character so that a final line without a line break is also
    // flushed. For "a\n \nb" the flushes come at 1, 3 and 5: the first adds "a", the second holds
    // a lone space and is skipped, the third adds "b", giving "a | b".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n') {
            line += text[i];
            continue;
        }
        if (line.find_first_not_of(" \t") != std::string::npos)
            out += (out.empty() ? "" : " | ") + line;
        line.clear();
    }
    return out;
}

// The spine's documents in order, from the package document.
std::vector<std::string> Spine(const Entries& entries) {
    const std::string opf = Entry(entries, "OEBPS/content.opf");
    std::map<std::string, std::string> hrefOf;
    // The space after item keeps the itemref elements of the spine from matching. The manifest is
    // read whole before the spine, because an itemref names its document by the manifest id alone.
    for (size_t at = opf.find("<item "); at != std::string::npos; at = opf.find("<item ", at + 1)) {
        const std::string item = opf.substr(at, opf.find("/>", at) - at);
        // An item without an id or an href makes at(0) throw, which fails the test instead of
        // mapping an empty name.
        hrefOf[Values(item, "id").at(0)] = Values(item, "href").at(0);
    }
    std::vector<std::string> spine;
    // An idref with no matching item yields an empty name here, which the later lookup of "OEBPS/"
    // plus that name does not find.
    for (const std::string& idref : Values(opf, "idref"))
        spine.push_back(hrefOf[idref]);
    return spine;
}

// Every href and src of every document names an entry, and every fragment an id of it.
void ExpectEveryReferenceResolves(const Entries& entries) {
    std::map<std::string, std::vector<std::string>> idsOf;
    // All ids are gathered before any link is checked, because a link may point to a document
    // later in the archive. The names lose the six characters of "OEBPS/", since references inside
    // the documents are relative to that folder.
    for (const auto& [name, bytes] : entries)
        if (name.ends_with(".xhtml"))
            idsOf[name.substr(6)] = Values(bytes, "id");
    for (const auto& [name, bytes] : entries) {
        if (!name.ends_with(".xhtml"))
            continue;
        std::vector<std::string> refs = Values(bytes, "href");
        for (std::string& src : Values(bytes, "src"))
            refs.push_back(src);
        for (const std::string& ref : refs) {
            if (ref.starts_with("http") || ref.starts_with("mailto:"))
                continue;
            // A reference without a # is kept whole, as find then gives npos. A bare "#x" leaves
            // an empty file name and fails the next check, so a link within one document must name
            // that document too. The navigation document and the cover page also end in .xhtml and
            // are held to the same rule.
            const std::string file = ref.substr(0, ref.find('#'));
            EXPECT_FALSE(Entry(entries, "OEBPS/" + file).empty())
                << name << " names a missing entry: " << ref;
            if (ref.find('#') == std::string::npos)
                continue;
            const std::string fragment = ref.substr(ref.find('#') + 1);
            const auto& ids = idsOf[file];
            EXPECT_NE(std::find(ids.begin(), ids.end(), fragment), ids.end())
                << name << " links to a missing id: " << ref;
        }
    }
}

// For books that must convert: a problem fails the test, yet whatever bytes there are get returned
// and the test goes on. Tests that expect a problem call ConvertFb2BytesToEpub themselves.
std::string Convert(const std::string& fb2, const EpubOptions& options = {}) {
    std::string epub;
    const EpubOutcome outcome = ConvertFb2BytesToEpub(fb2, epub, options);
    EXPECT_EQ(outcome.problem, "");
    return epub;
}

// The name of the document that holds the text.
std::string DocumentWith(const Entries& entries, std::string_view text) {
    // The search runs over the raw markup, so a tag can be part of what is looked for:
    // "вложеното</a>" finds the link and not the paragraph it leads to. The first document in
    // archive order wins, contents and cover page included, so the text should be one that no
    // heading repeats. An empty result means not found.
    for (const auto& [name, bytes] : entries)
        if (name.ends_with(".xhtml") && bytes.find(text) != std::string::npos)
            return name.substr(6);
    return {};
}

TEST(Epub, IdsLinksAndNotesResolveAcrossDocuments) {
    const std::string book =
        Fb2("<book-title>Мостът</book-title><author><first-name>Иво</first-name>"
            "<last-name>Сивов</last-name></author>",
            "<body><title><p>Мостът</p></title>"
            "<section id=\"one\"><title><p>Първа</p></title>"
            "<p>Към <a l:href=\"#deep\">вложеното</a> във втората.</p>"
            "<p>Бележка<a l:href=\"#n1\" type=\"note\">[1]</a>, втора<a xlink:href=\"#n2-text\" "
            "type=\"note\">[2]</a>, без бележка<a l:href=\"#n9\" type=\"note\">[9]</a>, "
            "чужда<a other:href=\"#one\">връзка</a>.</p>"
            "<p id=\"7 а\">Цифрово id.</p><p>Към <a l:href=\"#7 а\">него</a>.</p>"
            "<p id=\"one\">Същото id още веднъж.</p>"
            "</section>"
            "<section><title><p>Втора</p></title><section><p>Под нея.</p>"
            "<cite><p id=\"deep\">Вложеното.</p></cite></section></section>"
            "</body>"
            "<body name=\"notes\"><title><p>Бележки</p></title>"
            "<section id=\"n1\"><title><p>1</p></title><p>Първа бележка.</p></section>"
            "<section id=\"n2\"><p id=\"n2-text\">Втора бележка.</p></section></body>");
    const std::string epub = Convert(book);
    // Equal bytes from two runs mean that nothing such as the current time or a random number may
    // get into the archive or its identifier.
    EXPECT_EQ(Convert(book), epub) << "the same book gives the same bytes";
    const Entries entries = Unzip(epub);
    ExpectEveryReferenceResolves(entries);

    // An id on a nested element, in another document than the link.
    const std::string first = DocumentWith(entries, "вложеното</a>");
    const std::string second = DocumentWith(entries, "Вложеното.");
    // The link and its target stand in different top sections and must land in different
    // documents, or the next check would not show a link that crosses them. Two texts that were
    // both missing would give two equal empty names and stop here as well.
    ASSERT_NE(first, second);
    EXPECT_NE(Entry(entries, "OEBPS/" + first).find("href=\"" + second + "#deep\">вложеното"),
              std::string::npos);

    // Note references go to the footnotes, one of them to the note around the id it names;
    // the missing note leaves the text without a link; a link in a foreign namespace is none.
    const std::string text = Entry(entries, "OEBPS/" + first);
    const std::string notes = DocumentWith(entries, "Първа бележка.");
    const std::string notesText = Entry(entries, "OEBPS/" + notes);
    std::vector<std::string> noterefs;
    for (size_t at = text.find("epub:type=\"noteref\""); at != std::string::npos;
         at = text.find("epub:type=\"noteref\"", at + 1))
        noterefs.push_back(text.substr(at, text.find('>', at) - at));
    // Three references are marked as notes in the book, but the one to n9 has no note behind it
    // and must not be counted. The assertion stops the test before the two elements are indexed.
    ASSERT_EQ(noterefs.size(), 2u) << text;
    EXPECT_NE(noterefs[0].find("href=\"" + notes + "#n1\""), std::string::npos) << noterefs[0];
    // The book links to n2-text, a paragraph inside the note, yet the href must name n2, the
    // section around it, because that is the id the footnote element carries.
    EXPECT_NE(noterefs[1].find("href=\"" + notes + "#n2\""), std::string::npos) << noterefs[1];
    // The tags of the dead note reference and of the foreign link disappear while their texts
    // stay. The book has no space before the foreign link, so "чужда" and "връзка" run together.
    EXPECT_NE(text.find("без бележка[9], чуждавръзка."), std::string::npos) << text;
    for (const char* note : {"n1", "n2"}) {
        SCOPED_TRACE(note);
        const size_t aside =
            notesText.find("<aside epub:type=\"footnote\" id=\"" + std::string(note) + "\"");
        ASSERT_NE(aside, std::string::npos) << notesText;
        const std::string body = notesText.substr(aside, notesText.find("</aside>", aside) - aside);
        // A note must hold exactly one link, the one back to its reference. It is checked in both
        // directions: the href names the document with the reference, and the id after the # is
        // present there.
        const std::vector<std::string> back = Values(body, "href");
        ASSERT_EQ(back.size(), 1u) << body;
        const std::string refId = back[0].substr(back[0].find('#') + 1);
        EXPECT_EQ(back[0], first + "#" + refId);
        EXPECT_NE(text.find("id=\"" + refId + "\""), std::string::npos);
    }

    // Ids are XML names, each once; the one of a digit still takes its link.
    for (const auto& [name, bytes] : entries) {
        if (!name.ends_with(".xhtml"))
            continue;
        for (const std::string& id : Values(bytes, "id")) {
            // The cast is needed because the bytes of Cyrillic letters in UTF-8 are negative where
            // char is signed, and isdigit is undefined for such values.
            EXPECT_TRUE(!id.empty() && !std::isdigit(static_cast<unsigned char>(id[0])) &&
                        id.find_first_of(" :#") == std::string::npos)
                << id;
        }
    }
    // The id "7 а" begins with a digit and holds a space, neither of which an XML name allows, so
    // it becomes "id7_а": a prefix in front and an underscore for the space. The link must be
    // rewritten in the same way to keep its target.
    EXPECT_NE(text.find("id=\"id7_а\">Цифрово"), std::string::npos) << text;
    EXPECT_NE(text.find("href=\"" + first + "#id7_а\">него"), std::string::npos) << text;
    // The section already took the id "one", so the paragraph repeating it is written without an
    // id. A second copy would make the document invalid and the link ambiguous.
    EXPECT_NE(text.find("<p>Същото id още веднъж.</p>"), std::string::npos) << text;
}

TEST(Epub, PicturesAreTypedByTheirBytesAndMissingOnesDropped) {
    // Pictures with their sizes in their headers, as readers need them, and the rest
    // left out.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\2\0\0\0\2-png", 28);
    // The lengths are given because these strings hold zero bytes, at which a constructor without
    // a length would stop. They must be changed together with the literals: here 12 bytes of
    // header and 5 of "-jpeg" make 17.
    const std::string jpeg("\xFF\xD8\xFF\xC0\0\x11\x08\0\2\0\2\3-jpeg", 17);
    const std::string gif("GIF89a\2\0\2\0-gif", 14);
    // The declared types and the names contradict the bytes on purpose of the check: the cover
    // says image/jpeg but holds a PNG, and photo.png holds a JPEG. The cut picture keeps the first
    // 20 bytes of the PNG, which end after the width and before the height. The last binary is a
    // good picture that nothing refers to.
    const std::string book = Fb2(
        "<book-title>Картини</book-title><coverpage><image l:href=\"#cover\"/></coverpage>",
        "<body><section><p>Корица и в текста: <image l:href=\"#cover\" alt=\"к&quot;\"/>.</p>"
        "<image l:href=\"#photo.png\" alt=\"снимка\"/>"
        "<p>Малка <image xlink:href=\"#anim\"/>, липсваща <image l:href=\"#gone.jpg\"/>, "
        "непозната <image l:href=\"#junk\"/>, отрязана <image l:href=\"#cut\"/>, външна <image "
        "l:href=\"http://x.example/a.png\"/>."
        "</p><image l:href=\"#gone2\"/></section></body>",
        "<binary id=\"cover\" content-type=\"image/jpeg\">" + Base64(png) +
            "</binary><binary id=\"photo.png\" content-type=\"image/png\">" + Base64(jpeg) +
            "</binary><binary id=\"anim\" content-type=\"image/jpeg\">" + Base64(gif) +
            "</binary><binary id=\"junk\" content-type=\"image/png\">" + Base64("not a picture") +
            "</binary><binary id=\"cut\" content-type=\"image/png\">" + Base64(png.substr(0, 20)) +
            "</binary><binary id=\"unused\" content-type=\"image/png\">" + Base64(png) +
            "</binary>");
    const Entries entries = Unzip(Convert(book));
    ExpectEveryReferenceResolves(entries);
    const std::string opf = Entry(entries, "OEBPS/content.opf");
    // The pictures the text uses, each once, by what their bytes are.
    struct Want {
        std::string_view item;
        std::string bytes;
    };
    const Want wants[] = {
        {"<item id=\"cover-image\" href=\"i0001.png\" media-type=\"image/png\" "
         "properties=\"cover-image\"/>",
         png},
        {"<item id=\"i0002\" href=\"i0002.jpg\" media-type=\"image/jpeg\"/>", jpeg},
        {"<item id=\"i0003\" href=\"i0003.gif\" media-type=\"image/gif\"/>", gif},
    };
    // The file name is taken from the expected item itself, so a single table entry checks the
    // manifest line and the stored bytes, which must equal the decoded binary unchanged.
    for (const Want& w : wants) {
        EXPECT_NE(opf.find(w.item), std::string::npos) << w.item << "\n" << opf;
        const std::string file = Values(std::string(" ") + std::string(w.item), "href").at(0);
        EXPECT_EQ(Entry(entries, "OEBPS/" + file), w.bytes) << file;
    }
    // Adding a bool counts the names that begin with "OEBPS/i". Three is the whole number: the
    // cover is stored once though it is used on its page and in the text, and the unreadable, cut
    // and unused pictures are not stored at all.
    size_t pictures = 0;
    for (const auto& [name, bytes] : entries)
        pictures += name.starts_with("OEBPS/i");
    EXPECT_EQ(pictures, 3u);
    // This is the EPUB 2 way to name the cover, next to the cover-image property of EPUB 3. Its
    // content is the manifest id of the picture, not its file name, so the two must stay equal.
    EXPECT_NE(opf.find("<meta name=\"cover\" content=\"cover-image\"/>"), std::string::npos);
    const std::vector<std::string> spine = Spine(entries);
    ASSERT_FALSE(spine.empty());
    // The cover page comes first in the reading order, which is why the text is looked up at
    // position 1 below.
    EXPECT_EQ(spine[0], "cover.xhtml");
    EXPECT_NE(Entry(entries, "OEBPS/cover.xhtml").find("xlink:href=\"i0001.png\""),
              std::string::npos);

    const std::string text = Entry(entries, "OEBPS/" + spine.at(1));
    EXPECT_NE(text.find("<img src=\"i0001.png\" alt=\"к&quot;\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<img src=\"i0002.jpg\" alt=\"снимка\"/>"), std::string::npos);
    // A picture without an alt in the book gets an empty one, since XHTML requires the attribute.
    // A dropped picture takes nothing else with it: the spaces and commas around it stay, hence
    // "липсваща ," with the space before the comma.
    EXPECT_NE(text.find("Малка <img src=\"i0003.gif\" alt=\"\"/>, липсваща , непозната , "
                        "отрязана , външна ."),
              std::string::npos)
        << text;
    // The three are the cover inside the paragraph, the photo and the GIF. The picture standing
    // alone between paragraphs with an unknown target leaves no element either.
    EXPECT_EQ(Values(text, "src").size(), 3u) << text;
}

// The cover page draws the cover in an SVG of the picture's own size, which readers scale to
// the page keeping its shape; a picture whose header gives no height stays an <img>.
TEST(Epub, TheCoverPageScalesTheCoverInItsOwnShape) {
    // The sizes are read off the headers. The GIF has the bytes 2C 01, low byte first: 0x012C, or
    // 300, by 2. The first JPEG has a segment of length 4, which counts its own two bytes, then a
    // filling FF before the frame marker; its height 01 02 comes before its width 00 07, giving "7
    // 258". The last JPEG has a height of 0, so no shape can be told from it.
    const struct {
        const char* name;
        std::string bytes;
        const char* file;
        const char* size;  // "W H"; nullptr: no SVG
    } cases[] = {
        {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\3\0\0\0\5-png", 28), "i0001.png",
         "3 5"},
        {"GIF, its size little-endian", std::string("GIF87a\x2c\x01\2\0-gif", 14), "i0001.gif",
         "300 2"},
        {"JPEG, its frame after other segments",
         std::string("\xFF\xD8\xFF\xE0\0\4JF\xFF\xFF\xC2\0\x11\x08\x01\x02\0\7\3-jpeg", 24),
         "i0001.jpg", "7 258"},
        {"JPEG whose height comes later", std::string("\xFF\xD8\xFF\xC0\0\x11\x08\0\0\0\7\3-j", 14),
         "i0001.jpg", nullptr},
    };
    // The binaries are all declared as image/png, so the extension expected in each case can come
    // only from the bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Entries entries = Unzip(Convert(
            Fb2("<book-title>Корица</book-title><coverpage><image l:href=\"#c\"/></coverpage>",
                "<body><section><p>Текст.</p></section></body>",
                "<binary id=\"c\" content-type=\"image/png\">" + Base64(c.bytes) + "</binary>")));
        const std::string page = Entry(entries, "OEBPS/cover.xhtml");
        const std::string opf = Entry(entries, "OEBPS/content.opf");
        EXPECT_EQ(Entry(entries, std::string("OEBPS/") + c.file), c.bytes);
        const std::string item =
            "<item id=\"cover-page\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"";
        // Without a known size there is nothing to put in a viewBox, so the page falls back to an
        // <img> with the book's title as its alt. The manifest item then must not have the svg
        // property, which EPUB 3 reserves for documents that contain SVG.
        if (c.size == nullptr) {
            EXPECT_NE(page.find(std::string("<img src=\"") + c.file + "\" alt=\"Корица\"/>"),
                      std::string::npos)
                << page;
            EXPECT_NE(opf.find(item + "/>"), std::string::npos) << opf;
            continue;
        }
        // The expected size serves twice: whole, as the end of the viewBox, and split at the space
        // for the width and height of the image element. For "3 5" the viewBox is "0 0 3 5", the
        // width 3 and the height 5.
        const std::string size = c.size;
        const std::string width = size.substr(0, size.find(' '));
        const std::string height = size.substr(size.find(' ') + 1);
        EXPECT_NE(page.find("viewBox=\"0 0 " + size + "\" preserveAspectRatio=\"xMidYMid meet\""),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find("<image width=\"" + width + "\" height=\"" + height +
                            "\" xlink:href=\"" + c.file + "\"/>"),
                  std::string::npos)
            << page;
        EXPECT_EQ(page.find("<img"), std::string::npos) << page;
        EXPECT_NE(opf.find(item + " properties=\"svg\"/>"), std::string::npos) << opf;
    }
}

TEST(Epub, EveryEncodingArrivesAsTheRightLetters) {
    const std::string words = "Привет, ёжик Ё!";
    // Turns UTF-8 into UTF-16 with a byte order mark in front. The mark matters, because the
    // book's declaration says just utf-16 and leaves the byte order open.
    auto utf16 = [](const std::string& text, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (size_t i = 0; i < text.size();) {
            // The books here hold letters of the first plane only.
            const unsigned char c = static_cast<unsigned char>(text[i]);
            char32_t cp = c;
            size_t n = 1;
            // The first byte tells the length and gives the top bits; each following byte adds
            // six. For "П", the bytes D0 9F: D0 & 1F is 0x10, shifted by six it is 0x400, and with
            // 1F from the second byte the result is 0x041F. Big-endian output is then 04 1F,
            // little-endian 1F 04.
            if (c >= 0xE0)
                cp = c & 0x0F, n = 3;
            else if (c >= 0xC0)
                cp = c & 0x1F, n = 2;
            for (size_t k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += n;
            const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    // The text must already be in the bytes of the named encoding. For UTF-16 the whole book is
    // first made as UTF-8 and then converted, declaration included.
    auto book = [](std::string_view encoding, std::string_view text) {
        return Fb2("<book-title>Т</book-title>",
                   "<body><section><p>" + std::string(text) + "</p></section></body>", {},
                   encoding);
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cases spell the same words, so one expected paragraph fits them all. The KOI8-R label is
    // in capitals, which checks that encoding names are matched whatever their case.
    const Case cases[] = {
        {"utf-8", book("utf-8", words)},
        {"windows-1251",
         book("windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2\x2c\x20\xb8\xe6\xe8\xea\x20\xa8\x21")},
        {"koi8-r", book("KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4\x2c\x20\xa3\xd6\xc9\xcb\x20\xb3\x21")},
        {"utf-16, little-endian", utf16(book("utf-16", words), false)},
        {"utf-16, big-endian", utf16(book("utf-16", words), true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Entries entries = Unzip(Convert(c.bytes));
        // These books have no cover, and their one section becomes c0001.xhtml. The output is
        // UTF-8 for any source encoding, so the words are compared with the UTF-8 literal.
        EXPECT_NE(Entry(entries, "OEBPS/c0001.xhtml").find("<p>" + words + "</p>"),
                  std::string::npos);
        EXPECT_NE(Entry(entries, "OEBPS/content.opf").find("encoding=\"utf-8\""),
                  std::string::npos);
    }
}

// What a 300-deep book looks like: every element a level deeper.
std::string Nested(int levels) {
    // The deepest point is the paragraph: FictionBook and body are two levels, the sections add
    // the given number and the paragraph one more. A call with 300 thus reaches 303.
    std::string body = "<body>";
    for (int i = 0; i < levels; ++i)
        body += "<section>";
    body += "<p>дъно</p>";
    for (int i = 0; i < levels; ++i)
        body += "</section>";
    return Fb2("<book-title>Дълбоко</book-title>", body + "</body>");
}

TEST(Epub, ABrokenBookIsAMessageAndTouchesNoFile) {
    const std::string good =
        Fb2("<book-title>Добра</book-title>", "<body><section><p>Текст.</p></section></body>");
    struct Case {
        const char* name;
        std::string bytes;
        std::string_view problem;  // a prefix of it
    };
    // Each input breaks at a different stage. The HTML page has a body and is still no FB2, so the
    // root element decides; the zip case feeds in a finished EPUB, a sound archive that holds no
    // FB2; the entity case is refused for the declaration, so the text is not expanded.
    const Case cases[] = {
        {"empty", "", kEpubEmpty},
        {"not XML", "просто думи, без етикети", kBookBrokenXml},
        {"cut off", good.substr(0, good.size() / 2), kBookBrokenXml},
        {"not an FB2", "<?xml version=\"1.0\"?><html><body><p>x</p></body></html>", kEpubNotFb2},
        {"no body", Fb2("<book-title>Празна</book-title>", ""), kEpubNoBody},
        {"a zip with no FB2", Convert(good), kBookBrokenZip},
        {"300 levels deep", Nested(300), kBookTooDeep},
        {"entity declarations",
         "<?xml version=\"1.0\"?><!DOCTYPE FictionBook [<!ENTITY a \"aaaa\">]>"
         "<FictionBook><body><p>&a;</p></body></FictionBook>",
         kBookEntities},
        {"an unknown encoding", Fb2("<book-title>Т</book-title>", "<body/>", {}, "x-mac-cyrillic"),
         kBookBadEncoding},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts with old content to show that a failure clears it. A caller can
        // therefore not take bytes of an earlier conversion for a result.
        std::string epub = "left over";
        EpubOutcome outcome = ConvertFb2BytesToEpub(c.bytes, epub);
        EXPECT_TRUE(outcome.problem.starts_with(c.problem)) << outcome.problem;
        EXPECT_EQ(epub, "");

        dir.Write("book.fb2", c.bytes);
        dir.Write("taken.epub", "a file of the user's");
        // The target exists already, yet the problem reported must be the book's own and not that
        // the file could not be written. The second call uses a free name and checks that a failed
        // conversion leaves no partial file behind.
        outcome = ConvertFb2ToEpub(dir.internal("book.fb2"), dir.internal("taken.epub"));
        EXPECT_TRUE(outcome.problem.starts_with(c.problem)) << outcome.problem;
        EXPECT_EQ(dir.Read("taken.epub"), "a file of the user's");
        outcome = ConvertFb2ToEpub(dir.internal("book.fb2"), dir.internal("new.epub"));
        EXPECT_TRUE(outcome.problem.starts_with(c.problem)) << outcome.problem;
        EXPECT_FALSE(dir.Exists("new.epub"));
    }
    // Only 256 levels are read: one level less is a book.
    EXPECT_EQ(ConvertFb2BytesToEpub(Nested(252), *std::make_unique<std::string>()).problem, "");

    // A good book is never written over a file that is there.
    dir.Write("book.fb2", good);
    EXPECT_EQ(ConvertFb2ToEpub(dir.internal("book.fb2"), dir.internal("taken.epub")).problem,
              kEpubNotWritten);
    EXPECT_EQ(dir.Read("taken.epub"), "a file of the user's");
    EXPECT_EQ(ConvertFb2ToEpub(dir.internal("missing.fb2"), dir.internal("new.epub")).problem,
              kBookNotFound);
    EXPECT_FALSE(dir.Exists("new.epub"));
    // The file gets the same bytes as the conversion in memory.
    EXPECT_EQ(ConvertFb2ToEpub(dir.internal("book.fb2"), dir.internal("new.epub")).problem, "");
    // The comparison covers the whole file, so the path and name of the source or the target must
    // not influence the bytes.
    EXPECT_EQ(dir.Read("new.epub"), Convert(good));
    // And so does the book packed as the copy packs it: the same book, the same identifier.
    const auto packer = FindPacker(dir.internal());
    ASSERT_TRUE(packer) << "7-Zip is needed to pack the book";
    auto child = StartProcess(*packer, {"a", "-tzip", "-bd", (dir.path() / "book.fb2.zip").string(),
                                        (dir.path() / "book.fb2").string()});
    ASSERT_TRUE(child);
    // WaitFor returns after at most about 100 ms when the packer is still running, so the empty
    // loop waits for its end without spinning. The archive must be complete before it is
    // converted.
    while (!child->WaitFor(100ms)) {
    }
    EXPECT_EQ(ConvertFb2ToEpub(dir.internal("book.fb2.zip"), dir.internal("packed.epub")).problem,
              "");
    // The two sources differ in their bytes, one being the zip and the other the plain book. Equal
    // results mean that the identifier comes from the book inside and not from the file that was
    // given.
    EXPECT_EQ(dir.Read("packed.epub"), dir.Read("new.epub"));
}

TEST(Epub, ContentsNestAsSectionsAndLargeSectionsAreSplit) {
    // The first loop leaves its 60 sections open, each with a title and a paragraph before the
    // next one starts, and the second closes them all. They form one top section with 59 levels
    // below it.
    std::string deep;
    for (int i = 1; i <= 60; ++i)
        deep += "<section><title><p>Ниво " + std::to_string(i) + "</p></title><p>Текст.</p>";
    for (int i = 1; i <= 60; ++i)
        deep += "</section>";
    // A paragraph takes about 55 bytes as UTF-8, so 12,000 of them come to some 650 KB. That is
    // more than the 400 KB allowed for one document below, which forces a split inside a single
    // section.
    std::string large = "<section><title><p>Дълга</p></title>";
    for (int i = 0; i < 12000; ++i)
        large += "<p>Абзац " + std::to_string(i) + " от дългата глава.</p>";
    large += "</section>";
    const std::string book =
        Fb2("<book-title>Съдържание</book-title>",
            "<body><title><p>Съдържание</p></title>"
            "<section><p>Първа без заглавие.</p></section>"
            "<section><p>Втора без заглавие.</p><section><p>Сцена.</p></section></section>"
            "<section><title><p>Трета, </p><p>с <emphasis>два</emphasis> реда</p></title>"
            "<section><p>Без заглавие вътре.</p><section><title><p>Вложена</p></title>"
            "<p>В нея.</p></section></section></section>"
            "<section><p>Пак без заглавие.</p></section>" +
                deep + large + "</body>");
    const Entries entries = Unzip(Convert(book));
    ExpectEveryReferenceResolves(entries);

    // The navigation document: the untitled run numbered (its first named by the body's title),
    // a scene inside one left out, an untitled section kept where it holds a titled one, and the
    // 60 levels nested.
    const std::string nav = Lines(TextOf(Entry(entries, "OEBPS/nav.xhtml")));
    // The numbers show where a run starts over. The second untitled section is "2" because the
    // first holds place 1 under the body's title; the one inside "Трета" starts again at 1, and so
    // does the one after it, as a titled section came between. The two paragraphs of that title
    // are joined into one line without the emphasis tags. The prefix ends early because many more
    // levels follow.
    EXPECT_TRUE(
        nav.starts_with("Съдържание | Съдържание | 2 | Трета, с два реда | 1 | Вложена | 1 | "
                        "Ниво 1 | Ниво 2 | "))
        << nav;
    const std::string navXhtml = Entry(entries, "OEBPS/nav.xhtml");
    size_t depth = 0, most = 0;
    for (size_t at = 0; (at = navXhtml.find("<", at)) != std::string::npos; ++at) {
        // The depth is raised before it is compared, so the outermost list counts as 1 and "Ниво
        // 60" lies in the 60th. The lists are matched without attributes; an attribute on <ol>
        // would need a change here.
        if (navXhtml.compare(at, 4, "<ol>") == 0)
            most = std::max(most, ++depth);
        else if (navXhtml.compare(at, 5, "</ol>") == 0)
            --depth;
    }
    EXPECT_EQ(most, 60u);
    const std::string ncx = Entry(entries, "OEBPS/toc.ncx");
    EXPECT_NE(ncx.find("<meta name=\"dtb:depth\" content=\"60\"/>"), std::string::npos);
    // Headings go as deep as XHTML has them, and on as the deepest, told apart.
    EXPECT_NE(DocumentWith(entries, "<h6 class=\"deep\">Ниво 60</h6>"), "");
    // Level 5 is the last to get a heading of its own rank, a plain h6. Deeper ones stay h6 and
    // carry the class deep, as "Ниво 60" shows above.
    EXPECT_NE(DocumentWith(entries, "<h6>Ниво 5</h6>"), "");

    // Each top section begins a document; the long one goes on in several, none of them
    // huge, its paragraphs in order across them.
    const std::vector<std::string> spine = Spine(entries);
    size_t paragraph = 0, documentsOfLarge = 0;
    for (const std::string& doc : spine) {
        const std::string xhtml = Entry(entries, "OEBPS/" + doc);
        EXPECT_LT(xhtml.size(), 400u << 10) << doc;
        const std::string text = TextOf(xhtml);
        bool inLarge = false;
        for (size_t at = text.find("Абзац "); at != std::string::npos;
             at = text.find("Абзац ", at + 1)) {
            // The number is read up to the space after it and compared with a count that is not
            // reset between documents. A paragraph lost, repeated or moved at a split makes the
            // two differ.
            EXPECT_EQ(std::stoul(text.substr(at + std::string("Абзац ").size())), paragraph);
            ++paragraph;
            inLarge = true;
        }
        documentsOfLarge += inLarge;
    }
    EXPECT_EQ(paragraph, 12000u);
    EXPECT_GE(documentsOfLarge, 2u);
    // The sum comes down to 5 plus the documents of the long section: four short top sections and
    // the nested one take a document each. With the long one split in two the spine has 7 entries.
    // The book has no cover, and the body's title gets no document to itself.
    EXPECT_EQ(spine.size(), 5 + 1 + documentsOfLarge - 1 + 1 - 1) << "one per top section";
}

// The contents of the navigation document as "a, b [c, d]" (nested lists in brackets), and the
// NCX's labels in order, which must be the same ones.
std::string Outline(const Entries& entries) {
    const std::string nav = Entry(entries, "OEBPS/nav.xhtml");
    // The range is limited to the toc element, so links and lists elsewhere in the navigation
    // document do not enter the outline.
    const size_t begin = nav.find("<nav epub:type=\"toc\"");
    const std::string toc = nav.substr(begin, nav.find("</nav>", begin) - begin);
    std::string outline, flat;
    int depth = 0;
    for (size_t at = toc.find('<'); at != std::string::npos; at = toc.find('<', at + 1)) {
        // The depth changes only when the tag matches, because the comparison is evaluated first.
        // The outermost list raises it from 0 and prints no bracket, and its end brings it back to
        // 0 and prints none either. With one entry holding another, "Книгата" is followed by " [",
        // then "Вътре", then "]", giving "Книгата [Вътре]".
        if (toc.compare(at, 4, "<ol>") == 0 && depth++ > 0) {
            outline += " [";
        } else if (toc.compare(at, 5, "</ol>") == 0 && --depth > 0) {
            outline += "]";
        } else if (toc.compare(at, 3, "<a ") == 0) {
            const size_t text = toc.find('>', at) + 1;
            const std::string label = toc.substr(text, toc.find('<', text) - text);
            // A label gets a comma unless it is the very first or follows an opening bracket
            // directly. It is read up to the next tag, so a label with markup inside would be cut
            // short.
            if (!outline.empty() && !outline.ends_with("["))
                outline += ", ";
            outline += label;
            flat += label + "|";
        }
    }
    const std::string ncx = Entry(entries, "OEBPS/toc.ncx");
    std::string ncxFlat;
    // Searching for navLabel and text together leaves out the NCX's other text elements, such as
    // the book's title. The comparison covers labels and their order but not the nesting, which
    // the flat list does not keep.
    for (size_t at = ncx.find("<navLabel><text>"); at != std::string::npos;
         at = ncx.find("<navLabel><text>", at + 1)) {
        const size_t text = at + std::string("<navLabel><text>").size();
        ncxFlat += ncx.substr(text, ncx.find('<', text) - text) + "|";
    }
    EXPECT_EQ(ncxFlat, flat);
    return outline;
}

// An untitled section that begins the text reads as the body's title in the contents, and the
// only section of a body without one as the book's title; other untitled ones are numbered.
TEST(Epub, TheContentsNameAnUntitledBeginningByTheBodyOrTheBook) {
    const std::string bodyTitle = "<title><p>Иван Вазов</p><p>Тялото</p></title>";
    const std::string inner = "<section><title><p>Вътре</p></title><p>Т.</p></section>";
    // The outlines are written without the notes, which the loop appends. In the run without a
    // body title both sections are numbered, since the book's title is used only where one section
    // is alone; in the last two cases the text without sections still gets an entry.
    const struct {
        const char* name;
        std::string body;
        const char* outline;
    } cases[] = {
        {"one untitled section", "<section><p>Текст.</p></section>", "Книгата"},
        {"one untitled section under a body title", bodyTitle + "<section><p>Текст.</p></section>",
         "Иван Вазов Тялото"},
        {"one untitled section holding a titled one", "<section><p>Т.</p>" + inner + "</section>",
         "Книгата [Вътре]"},
        {"the same under a body title", bodyTitle + "<section><p>Т.</p>" + inner + "</section>",
         "Иван Вазов Тялото [Вътре]"},
        {"an untitled run under a body title",
         bodyTitle + "<section><p>Едно.</p></section><section><p>Две.</p></section>" + inner,
         "Иван Вазов Тялото, 2, Вътре"},
        {"an untitled run", "<section><p>Едно.</p></section><section><p>Две.</p></section>",
         "1, 2"},
        {"a titled beginning", bodyTitle + inner + "<section><p>Едно.</p></section>", "Вътре, 1"},
        {"no section", "<p>Само текст.</p>", "Книгата"},
        {"no section under a body title", bodyTitle + "<p>Само текст.</p>", "Иван Вазов Тялото"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Entries entries =
            Unzip(Convert(Fb2("<book-title>Книгата</book-title>",
                              "<body>" + c.body +
                                  "</body><body name=\"notes\"><section id=\"n\"><p>Б.</p>"
                                  "</section></body>")));
        // The second body has a name but no title, and its entry reads "Бележки". The untitled
        // note inside it must not appear below that entry, in brackets or otherwise.
        EXPECT_EQ(Outline(entries), std::string(c.outline) + ", Бележки");
        ExpectEveryReferenceResolves(entries);
    }
}

// Books made to cost: ids that all come out as one XML name, and links to ids no element has.
TEST(Epub, AHostileBookCostsLittleTime) {
    std::string body = "<body><section>";
    std::string utf8;
    // The range ends at 0xC32F, below the surrogates at 0xD800, so each value is a valid character
    // of exactly three bytes. The first, 0x4E00, becomes E4 B8 80. The link in the same paragraph
    // has a letter in front of the character, which makes it an id that no element has.
    for (char32_t c = 0x4E00; c < 0x4E00 + 30000; ++c) {
        // Ideographs and Hangul are no letters an id keeps: each of these ids becomes "id_"
        utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
        body += "<p id=\"" + utf8 + "\"><a l:href=\"#л" + utf8 + "\">x</a></p>";
    }
    body += "</section></body>";
    const std::string book = Fb2("<book-title>Скъпа</book-title>", body);
    const auto begin = std::chrono::steady_clock::now();
    // Both the conversion and the unpacking are timed. The reference check below is left outside
    // the measurement, because it searches the lists from the start for every link.
    const Entries entries = Unzip(Convert(book));
    const auto took = std::chrono::steady_clock::now() - begin;
    std::vector<std::string> ids;
    for (const auto& [name, bytes] : entries)
        if (name.ends_with(".xhtml"))
            for (std::string& id : Values(bytes, "id"))
                ids.push_back(std::move(id));
    std::sort(ids.begin(), ids.end());
    // After sorting, equal ids stand next to each other, so one pass finds a repetition, also
    // between documents. The count that follows makes sure that the clashes were solved by
    // renaming and not by dropping ids.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id twice";
    EXPECT_GE(ids.size(), 30000u);
    ExpectEveryReferenceResolves(entries);
    // A generous bound: the machine is busy and the sanitizers slow the work down; a cost
    // that grows with the square of the ids takes minutes.
    EXPECT_LE(took, 20s);

    // Verses with nothing in them grow four times over as XHTML: past the bound set for the
    // work, the book is refused before the memory is taken.
    std::string verses = "<body><section><poem><stanza>";
    for (int i = 0; i < 250'000; ++i)
        verses += "<v/>";
    verses += "</stanza></poem></section></body>";
    const std::string swelling = Fb2("<book-title>Празни стихове</book-title>", verses);
    EpubOptions bounded;
    // The verses are 250,000 times the four bytes of <v/>, a million bytes, and about four million
    // as XHTML. The source fits under 2 MiB and is refused for its growth; under 8 MiB the same
    // book passes.
    bounded.maxWorkBytes = 2u << 20;
    std::string epub;
    EXPECT_EQ(ConvertFb2BytesToEpub(swelling, epub, bounded).problem, kEpubTooLarge);
    bounded.maxWorkBytes = 8u << 20;
    EXPECT_EQ(ConvertFb2BytesToEpub(swelling, epub, bounded).problem, "");
}

// A book of some megabytes, text and pictures, that a stop can land in at any stage.
std::string LargeBook() {
    // The first 12 bytes are a JPEG header with a size, so that the picture is recognised and
    // kept. The filling has values from 0 to 250 and so no FF, the byte that begins a JPEG marker;
    // the product may wrap, which is defined for unsigned numbers and repeats the same way each
    // run.
    std::string picture("\xFF\xD8\xFF\xC0\0\x11\x08\0\2\0\2\3", 12);
    for (uint32_t i = 0; picture.size() < (3u << 20); ++i)
        picture += static_cast<char>(i * 7919 % 251);
    std::string bodies = "<body>";
    for (int s = 0; s < 400; ++s) {
        bodies += "<section><title><p>Глава " + std::to_string(s) + "</p></title>";
        for (int p = 0; p < 60; ++p)
            bodies += "<p>Дълъг ред на глава " + std::to_string(s) +
                      ", в който думите вървят една след друга без край.</p>";
        // Sections 0, 100, 200 and 300 get a picture. The loop over the binaries uses the same
        // step, so the ids p0 to p300 match; with 3 MiB each, the pictures make up most of the
        // book.
        if (s % 100 == 0)
            bodies += "<image l:href=\"#p" + std::to_string(s) + "\"/>";
        bodies += "</section>";
    }
    bodies += "</body>";
    std::string binaries;
    for (int s = 0; s < 400; s += 100)
        binaries += "<binary id=\"p" + std::to_string(s) + "\" content-type=\"image/jpeg\">" +
                    Base64(picture) + "</binary>";
    return Fb2("<book-title>Голяма</book-title>", bodies, binaries);
}

TEST(Epub, AStopEndsTheConversionSoonAndLeavesNoFile) {
    test::TempDir dir;
    dir.Write("book.fb2", LargeBook());
    const std::string source = dir.internal("book.fb2");
    // The flag is already set for the first call, which must then end before any file appears. The
    // options keep its address, so it has to outlive each conversion, and it is atomic because a
    // later conversion reads it while this thread writes it.
    std::atomic<bool> stop{true};
    EpubOptions options;
    options.stop = &stop;
    EXPECT_EQ(ConvertFb2ToEpub(source, dir.internal("early.epub"), options).problem, kEpubStopped);
    EXPECT_FALSE(dir.Exists("early.epub"));

    stop = false;
    const auto begin = std::chrono::steady_clock::now();
    // The time of an undisturbed run is the measure for the points below, and its file is what a
    // run that ends early is compared with. Neither would mean anything after a failure, hence the
    // assertion.
    ASSERT_EQ(ConvertFb2ToEpub(source, dir.internal("whole.epub"), options).problem, "");
    const auto whole = std::chrono::steady_clock::now() - begin;
    // Stops at points across the whole conversion: reading, writing the documents, packing,
    // writing the file.
    for (const double at : {0.05, 0.3, 0.6, 0.8, 0.95}) {
        SCOPED_TRACE(at);
        stop = false;
        EpubOutcome outcome;
        std::chrono::steady_clock::time_point ended;
        // The thread writes outcome and ended, and this thread reads them only after the join, so
        // they need no lock. The end is taken inside the thread, which keeps the time for joining
        // out of the measurement.
        std::thread conversion([&] {
            outcome = ConvertFb2ToEpub(source, dir.internal("stopped.epub"), options);
            ended = std::chrono::steady_clock::now();
        });
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(whole) *
                                    at);
        // The time is taken just before the flag is set, so the measured delay covers everything
        // from that moment on. The points are shares of an earlier run's time and hit a given
        // stage only roughly.
        const auto stoppedAt = std::chrono::steady_clock::now();
        stop = true;
        conversion.join();
        // A run may be faster than the measured one and finish before its stop, most likely at the
        // late points. Its file is removed because the next round writes to the same name, and a
        // conversion refuses a target that exists.
        if (outcome.problem.empty()) {
            // It ended before the stop came: the file is whole.
            EXPECT_EQ(dir.Read("stopped.epub"), dir.Read("whole.epub"));
            std::filesystem::remove(dir.path() / "stopped.epub");
            continue;
        }
        EXPECT_EQ(outcome.problem, kEpubStopped);
        EXPECT_FALSE(dir.Exists("stopped.epub"));
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(ended - stoppedAt);
        std::printf("stopped at %.0f%% of %lld ms: ended %lld ms later\n", at * 100,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()),
                    static_cast<long long>(late.count()));
        // A generous bound: the machine is busy and the sanitizers slow the work down.
        EXPECT_LE(late, 1000ms);
    }
}

}  // namespace
}  // namespace pf
