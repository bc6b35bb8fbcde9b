/*
 * Writes the parsed book as the entries of an EPUB. WriteEpub first settles which images are kept
 * and where each link leads, because the package, the contents and the holes left in the document
 * bodies are all filled from those decisions. It then adds the fixed entries, renders the
 * documents one by one and adds the images last. Items refer to each other by index, with kNone
 * for no item, and an image with an empty file name is left out everywhere. The book is used up on
 * the way: bodies and holes are released once rendered.
 */
#include "book/epub_writer.h"

#include <algorithm>
#include <cstdio>

namespace pf::book_detail {

namespace {

// ContainerXml spells this folder out in the package's path, so the two change together. Links
// between the entries inside it are relative and leave it out.
constexpr std::string_view kFolder = "OEBPS/";

// The package, navigation and contents texts escaped as attribute values are, so a line break
// in a title never splits one.
std::string Esc(std::string_view text) {
    return Escaped(text, true);
}

// The book's language as a well-formed language tag ("ru_RU" as "ru-RU"); "bg" when it has
// none that is one.
std::string LanguageTag(std::string_view lang) {
    // The result holds only ASCII letters, digits and hyphens, which is why the documents below
    // write it without escaping.
    std::string tag;
    for (char c : lang)
        tag += c == '_' ? '-' : c;
    size_t part = 0, partLength = 0;
    bool valid = !tag.empty() && tag.size() <= 35;
    // The loop goes one step past the end so that the last part is checked like those before a
    // hyphen. The first part needs 2 to 8 letters, later ones 1 to 8 letters or digits: "ru-RU"
    // passes with two parts of 2, while "r" is too short and "ru-" ends in an empty part, so both
    // give "bg".
    for (size_t i = 0; valid && i <= tag.size(); ++i) {
        if (i == tag.size() || tag[i] == '-') {
            valid = partLength >= (part == 0 ? 2 : 1) && partLength <= 8;
            ++part;
            partLength = 0;
            continue;
        }
        const char c = tag[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        valid = letter || (part > 0 && c >= '0' && c <= '9');
        ++partLength;
    }
    if (!valid)
        return "bg";
    // Only the first part is put in lower case: "RU-RU" becomes "ru-RU".
    for (size_t i = 0; i < tag.size() && tag[i] != '-'; ++i)
        if (tag[i] >= 'A' && tag[i] <= 'Z')
            tag[i] = static_cast<char>(tag[i] - 'A' + 'a');
    return tag;
}

std::string DisplayName(const Fb2Person& p) {
    std::string name;
    for (const std::string* part : {&p.first, &p.middle, &p.last})
        if (!part->empty())
            name += (name.empty() ? "" : " ") + *part;
    // The nickname serves only when all three names are empty. The result can still be empty, and
    // PackageDocument then skips the person.
    return name.empty() ? p.nick : name;
}

// "Last, First Middle", as catalogues sort.
std::string FileAs(const Fb2Person& p) {
    std::string given;
    for (const std::string* part : {&p.first, &p.middle})
        if (!part->empty())
            given += (given.empty() ? "" : " ") + *part;
    // Without a last name there is nothing to put in front, so the display form is used, which may
    // be the nickname.
    if (p.last.empty())
        return DisplayName(p);
    return given.empty() ? p.last : p.last + ", " + given;
}

// A series number as a reader sorts it: digits, perhaps with a fraction.
bool IsSeriesNumber(std::string_view n) {
    // Only the first dot splits the number, so "1.5" passes, while "1.2.3" fails on the "2.3"
    // after it, and ".5" and "5." fail on an empty side. What passes is only digits and a dot, so
    // it is written into the package unescaped.
    const size_t dot = n.find('.');
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 9 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dot == std::string_view::npos ? digits(n)
                                         : digits(n.substr(0, dot)) && digits(n.substr(dot + 1));
}

std::string Modified(int64_t seconds) {
    CivilTime t = CivilTimeOf(seconds);
    // Years are held to 1 through 9999 so that the date keeps its four-digit form; a time outside
    // becomes the first or last second of that range. Zero seconds gives "1970-01-01T00:00:00Z",
    // 20 characters, well within the buffer.
    if (t.year < 1)
        t = {1, 1, 1, 0, 0, 0};
    else if (t.year > 9999)
        t = {9999, 12, 31, 23, 59, 59};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(t.year),
                  t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

std::string_view ExtensionOf(std::string_view mediaType) {
    if (mediaType == "image/jpeg")
        return ".jpg";
    if (mediaType == "image/png")
        return ".png";
    // Any type but the two above ends here, so a further image type needs its own branch.
    return ".gif";
}

// Readable on a small screen: the reader's own font and size, paragraphs indented, not
// spaced; titles centred; poems, epigraphs and quotations set in from the left.
constexpr std::string_view kStylesheet = R"(body { margin: 0; padding: 0 0.3em; }
p { margin: 0; text-indent: 1.5em; text-align: justify; }
h1, h2, h3, h4, h5, h6 { text-align: center; text-indent: 0; margin: 1em 0 0.7em 0; page-break-after: avoid; font-weight: bold; }
h1 { font-size: 1.5em; }
h2 { font-size: 1.35em; }
h3 { font-size: 1.2em; }
h4 { font-size: 1.1em; }
h5, h6 { font-size: 1em; }
h6.deep { font-style: italic; }
p.subtitle { text-align: center; text-indent: 0; font-weight: bold; margin: 0.8em 0 0.5em 0; page-break-after: avoid; }
p.title, p.poem-title, p.stanza-title { text-align: center; text-indent: 0; font-weight: bold; margin: 0.5em 0; }
p.empty-line { text-indent: 0; }
blockquote { margin: 0.5em 0 0.5em 1.5em; }
blockquote.epigraph { margin: 0.7em 0 0.7em 25%; font-style: italic; }
blockquote.cite { margin: 0.7em 1em 0.7em 1.5em; }
p.text-author { text-align: right; text-indent: 0; font-weight: bold; font-style: italic; }
div.poem { margin: 0.7em 0 0.7em 10%; }
div.stanza { margin: 0.5em 0; }
p.v { text-align: left; text-indent: -1.5em; margin-left: 1.5em; }
p.date { text-align: right; text-indent: 0; font-style: italic; }
div.image { text-align: center; text-indent: 0; margin: 0.5em 0; }
div.image img { max-width: 100%; }
table { border-collapse: collapse; margin: 0.5em auto; }
td, th { border: 1px solid gray; padding: 0.1em 0.3em; }
code { font-family: monospace; }
a.noteref { vertical-align: super; font-size: 0.75em; line-height: 0; text-decoration: none; }
aside { margin: 0.5em 0; }
p.note-title { text-indent: 0; font-weight: bold; }
p.note-back { text-indent: 0; }
body.cover { margin: 0; padding: 0; text-align: center; }
div.cover { text-align: center; }
div.cover img { max-width: 100%; max-height: 100%; }
)";

// Opens the html and body elements, which kXhtmlEnd closes. The title is escaped here, but lang
// and bodyClass go in as they are and must already fit in an attribute. The stylesheet's link is
// relative, so the page has to lie in the same folder as style.css.
std::string XhtmlHead(std::string_view title, std::string_view lang, std::string_view bodyClass) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
        "xml:lang=\"";
    out += lang;
    out += "\" lang=\"";
    out += lang;
    out += "\">\n<head>\n<title>";
    AppendEscaped(out, title, true);
    out += "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n</head>\n";
    out += bodyClass.empty() ? "<body>\n" : "<body class=\"" + std::string(bodyClass) + "\">\n";
    return out;
}

constexpr std::string_view kXhtmlEnd = "</body>\n</html>\n";

// An entry of the contents, as the navigation document and the NCX show it.
struct NavEntry {
    // Held as plain text; NavList and NcxPoints escape it as they write.
    std::string label;
    std::string href;
    std::vector<NavEntry> children;
};

std::string HrefOf(const Fb2Book& book, uint32_t doc, const std::string& anchor) {
    // An empty anchor gives a link to the document as a whole.
    std::string href = book.documents[doc].name;
    if (!anchor.empty())
        href += "#" + anchor;
    return href;
}

// The entries under a node: titled sections by their titles; an untitled section where it
// begins a document or holds titled ones, numbered in its run of untitled neighbours.
std::vector<NavEntry> EntriesUnder(const Fb2Book& book, uint32_t node) {
    std::vector<NavEntry> entries;
    int run = 0;
    for (const uint32_t child : book.toc[node].children) {
        const TocNode& c = book.toc[child];
        // The children are worked out first, because whether an untitled section is listed can
        // depend on them.
        std::vector<NavEntry> below = EntriesUnder(book, child);
        if (!c.label.empty()) {
            // A titled section ends the run: under a body, untitled, untitled, "A", untitled
            // become "1", "2", "A", "1".
            run = 0;
            entries.push_back({c.label, HrefOf(book, c.doc, c.anchor), std::move(below)});
        } else if (book.toc[node].body || !below.empty()) {
            // An untitled section deeper down with nothing titled below it gets no entry and takes
            // no number.
            entries.push_back(
                {std::to_string(++run), HrefOf(book, c.doc, c.anchor), std::move(below)});
        }
    }
    return entries;
}

std::vector<NavEntry> Contents(const Fb2Book& book) {
    std::vector<NavEntry> entries;
    for (uint32_t i = 0; i < book.toc.size(); ++i) {
        const TocNode& n = book.toc[i];
        // Nodes that are not bodies are reached from their body through EntriesUnder; listing them
        // here would show them twice.
        if (!n.body)
            continue;
        // A body of notes is one entry for its whole document, without its sections.
        if (n.notes) {
            entries.push_back({n.label.empty() ? "Бележки" : n.label, HrefOf(book, n.doc, {}), {}});
            continue;
        }
        std::vector<NavEntry> under = EntriesUnder(book, i);
        // An untitled section that begins a body is named by the body's title, which is shown
        // above it; the only section of a body without a title, as the book is. The rest of
        // its run keep their numbers.
        const bool untitledFirst = !n.children.empty() && book.toc[n.children[0]].label.empty();
        // The first entry belongs to the first child, since EntriesUnder lists every direct child
        // of a body, titled or not. A body titled "Part" with two untitled sections gives "Part"
        // and "2"; without the title they stay "1" and "2".
        if (untitledFirst && (n.children.size() == 1 || !n.label.empty()))
            under[0].label = n.label.empty() ? book.meta.title : n.label;
        // A body of no sections is one entry, so that the notes are not the only one.
        if (under.empty())
            under.push_back(
                {n.label.empty() ? book.meta.title : n.label, HrefOf(book, n.doc, {}), {}});
        for (NavEntry& e : under)
            entries.push_back(std::move(e));
    }
    // A book without any body still gets one entry, so the lists made from this are never empty.
    // It points to the first document, which has to exist.
    if (entries.empty())
        entries.push_back({book.meta.title, HrefOf(book, 0, {}), {}});
    return entries;
}

// Writes a list even for no entries, so it is called only with some: Contents gives at least one,
// and children are checked before the call. A nested list stands inside its parent's item, after
// the link.
void NavList(const std::vector<NavEntry>& entries, std::string& out) {
    out += "<ol>\n";
    for (const NavEntry& e : entries) {
        out += "<li><a href=\"" + Esc(e.href) + "\">";
        AppendEscaped(out, e.label, true);
        out += "</a>";
        if (!e.children.empty())
            NavList(e.children, out);
        out += "</li>\n";
    }
    out += "</ol>\n";
}

size_t Depth(const std::vector<NavEntry>& entries) {
    // No entries give 0, a flat list 1, and a list where some entry has children 2 or more.
    size_t most = 0;
    for (const NavEntry& e : entries)
        most = std::max(most, 1 + Depth(e.children));
    return most;
}

void NcxPoints(const std::vector<NavEntry>& entries, size_t& order, std::string& out) {
    for (const NavEntry& e : entries) {
        // One counter is shared by the whole recursion, so ids are unique and the play order
        // follows the reading order: an entry with one child and a neighbour after it get 1, 2 and
        // 3.
        const std::string n = std::to_string(++order);
        out += "<navPoint id=\"p" + n + "\" playOrder=\"" + n + "\"><navLabel><text>";
        AppendEscaped(out, e.label, true);
        out += "</text></navLabel><content src=\"" + Esc(e.href) + "\"/>\n";
        NcxPoints(e.children, order, out);
        out += "</navPoint>\n";
    }
}

// Decides every link: to a footnote it is a note reference (and the footnote's way back goes
// to the first one); to an id that exists an ordinary link; to none, only its text.
void ResolveLinks(Fb2Book& book) {
    for (uint32_t i = 0; i < book.links.size(); ++i) {
        Link& link = book.links[i];
        const Target& t = book.targets[link.target];
        // The link's target has no document, so the link keeps the kind it had and no address is
        // made for it.
        if (t.doc == kNone)
            continue;
        // The footnote is the target itself when that is an aside, else the one the target names
        // in its aside field, if any.
        const uint32_t footnote = t.isAside ? link.target : t.aside;
        // A link marked as a note leads to the footnote even when it names a target that only
        // points to one. An unmarked link to such a target stays an ordinary link to exactly that
        // place.
        if (footnote != kNone && (link.noteType || t.isAside)) {
            link.kind = LinkKind::Noteref;
            link.to = footnote;
            Target& note = book.targets[footnote];
            // Links are taken in index order and back is set once, so the first reference keeps
            // it.
            if (note.back == kNone)
                note.back = i;
        } else {
            link.kind = LinkKind::Plain;
            link.to = link.target;
        }
    }
}

void NameImages(Fb2Book& book) {
    size_t n = 0;
    for (Fb2Image& image : book.images) {
        if (!image.used || image.mediaType.empty()) {
            // Swapping with an empty string gives the memory back, which clear() need not do. The
            // file name stays empty, and that is the sign by which later steps leave the image
            // out.
            std::string().swap(image.bytes);
            continue;
        }
        char name[32];
        // Only kept images are counted: when the second of three is left out, the others become
        // i0001 and i0002. Past 9999 the number just grows longer.
        std::snprintf(name, sizeof name, "i%04zu", ++n);
        image.file = name + std::string(ExtensionOf(image.mediaType));
    }
    // A cover that was left out is no cover. After this, a cover other than kNone has a file, and
    // the code below relies on that without asking again.
    if (book.cover != kNone && book.images[book.cover].file.empty())
        book.cover = kNone;
}

// The target must have a document, as its doc is used as an index here.
std::string TargetHref(const Fb2Book& book, uint32_t target) {
    const Target& t = book.targets[target];
    return book.documents[t.doc].name + "#" + book.ids[t.id];
}

// Writes what a hole stands for, by what NameImages and ResolveLinks decided, so both must have
// run. A hole may come out as nothing.
void FillHole(const Fb2Book& book, const Hole& hole, std::string& out) {
    switch (hole.kind) {
        case HoleKind::LinkOpen: {
            const Link& link = book.links[hole.item];
            if (link.kind == LinkKind::Plain)
                out += "<a href=\"" + TargetHref(book, link.to) + "\">";
            else if (link.kind == LinkKind::Noteref)
                out += "<a class=\"noteref\" epub:type=\"noteref\" href=\"" +
                       TargetHref(book, link.to) + "\" id=\"" + ReferenceId(hole.item) + "\">";
            break;
        }
        case HoleKind::LinkClose:
            // Must agree with the opening hole: a dropped link writes neither tag, and its text
            // between them stays.
            if (book.links[hole.item].kind != LinkKind::Dropped)
                out += "</a>";
            break;
        case HoleKind::Image: {
            const ImageRef& ref = book.imageRefs[hole.item];
            const Fb2Image& image = book.images[ref.image];
            // An image that was left out leaves no trace, not even its alternative text.
            if (!image.file.empty())
                out += "<img src=\"" + image.file + "\" alt=\"" + ref.alt + "\"/>";
            break;
        }
        case HoleKind::BackOpen:
        case HoleKind::BackClose:
        case HoleKind::BackOnly: {
            const Target& note = book.targets[hole.item];
            // No link refers to this note, so there is nowhere to go back to. The test is the same
            // for the opening and the closing hole, so the tags stay paired.
            if (note.back == kNone)
                break;
            const std::string open = "<a href=\"" + book.documents[book.links[note.back].doc].name +
                                     "#" + ReferenceId(note.back) + "\">";
            if (hole.kind == HoleKind::BackOpen)
                out += open;
            else if (hole.kind == HoleKind::BackClose)
                out += "</a>";
            else
                out += "<p class=\"note-back\">" + open + "&#8593;</a></p>\n";
            break;
        }
    }
}

std::string Rendered(const Fb2Book& book, const XhtmlDocument& doc, std::string_view head) {
    std::string out;
    // 64 bytes for each hole is an estimate that spares regrowth; a longer filling only makes the
    // string grow.
    out.reserve(head.size() + doc.body.size() + 64 * doc.holes.size() + kXhtmlEnd.size());
    out += head;
    size_t at = 0;
    for (const Hole& hole : doc.holes) {
        // The holes must be in ascending order of position, since the length is an unsigned
        // difference. With the body "abc" and a hole at 1, this adds "a", then the filling, and
        // the "bc" follows after the loop. Two holes at one position add nothing between them.
        out.append(doc.body, at, hole.at - at);
        at = hole.at;
        FillHole(book, hole, out);
    }
    out.append(doc.body, at, std::string::npos);
    out += kXhtmlEnd;
    return out;
}

// A cover whose size its header gives is drawn in an SVG of that size, which readers scale to
// the whole page keeping its shape; an <img> would stay as small as the picture is.
bool CoverInSvg(const Fb2Book& book) {
    // Needs a book with a cover. PackageDocument and CoverPage both ask here, so the manifest
    // declares SVG exactly when the page holds it.
    const Fb2Image& cover = book.images[book.cover];
    return cover.width > 0 && cover.height > 0;
}

std::string ContainerXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n"
           "<rootfile full-path=\"OEBPS/content.opf\" "
           "media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n";
}

// The ids written here tie the parts together: the unique identifier, the "refines" of each person
// and series, the cover and the spine all name ids given in this same document. lang is written as
// it comes and must be a tag from LanguageTag.
std::string PackageDocument(const Fb2Book& book, const std::string& identifier,
                            const std::string& lang, const std::string& title, int64_t modified) {
    const Fb2Metadata& meta = book.meta;
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
        "unique-identifier=\"book-id\" xml:lang=\"" +
        lang +
        "\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<dc:identifier id=\"book-id\">" +
        Esc(identifier) + "</dc:identifier>\n<dc:title>" + Esc(title) +
        "</dc:title>\n<dc:language>" + lang + "</dc:language>\n";
    auto people = [&](const std::vector<Fb2Person>& list, std::string_view element,
                      std::string_view idPrefix, std::string_view role) {
        size_t n = 0;
        for (const Fb2Person& p : list) {
            const std::string name = DisplayName(p);
            // Skipped before the count goes up, so the ids run creator1, creator2 without gaps.
            if (name.empty())
                continue;
            const std::string id = std::string(idPrefix) + std::to_string(++n);
            out += "<dc:" + std::string(element) + " id=\"" + id + "\">" + Esc(name) +
                   "</dc:" + std::string(element) + ">\n";
            out += "<meta refines=\"#" + id + "\" property=\"role\" scheme=\"marc:relators\">" +
                   std::string(role) + "</meta>\n";
            out += "<meta refines=\"#" + id + "\" property=\"file-as\">" + Esc(FileAs(p)) +
                   "</meta>\n";
        }
    };
    people(meta.authors, "creator", "creator", "aut");
    people(meta.translators, "contributor", "translator", "trl");
    if (!meta.annotation.empty()) {
        out += "<dc:description>";
        // The annotation keeps its line breaks as they are, so only the three characters that
        // matter in element text are replaced, not those of attribute values.
        for (char c : meta.annotation) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += c;
        }
        out += "</dc:description>\n";
    }
    for (const std::string& genre : meta.genres)
        if (!genre.empty())
            out += "<dc:subject>" + Esc(genre) + "</dc:subject>\n";
    out += "<meta property=\"dcterms:modified\">" + Modified(modified) + "</meta>\n";
    size_t n = 0;
    for (const Fb2Series& s : meta.series) {
        const std::string id = "series" + std::to_string(++n);
        out += "<meta property=\"belongs-to-collection\" id=\"" + id + "\">" + Esc(s.name) +
               "</meta>\n<meta refines=\"#" + id +
               "\" property=\"collection-type\">series</meta>\n";
        // A number that is not plain digits is left out, and the series is then listed without a
        // position.
        if (IsSeriesNumber(s.number))
            out += "<meta refines=\"#" + id + "\" property=\"group-position\">" + s.number +
                   "</meta>\n";
    }
    // This form is given for the first series only; the others appear just as collections above.
    if (!meta.series.empty()) {
        out += "<meta name=\"calibre:series\" content=\"" + Esc(meta.series[0].name) + "\"/>\n";
        if (IsSeriesNumber(meta.series[0].number))
            out +=
                "<meta name=\"calibre:series_index\" content=\"" + meta.series[0].number + "\"/>\n";
    }
    // The older way to mark a cover: its content is the id of the image's item in the manifest
    // below.
    if (book.cover != kNone)
        out += "<meta name=\"cover\" content=\"cover-image\"/>\n";
    out +=
        "</metadata>\n<manifest>\n"
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
        "properties=\"nav\"/>\n"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
        "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n";
    // EPUB 3 wants a page with SVG inside it to say so in its manifest item.
    if (book.cover != kNone)
        out += std::string(
                   "<item id=\"cover-page\" href=\"cover.xhtml\" "
                   "media-type=\"application/xhtml+xml\"") +
               (CoverInSvg(book) ? " properties=\"svg\"/>\n" : "/>\n");
    for (const XhtmlDocument& doc : book.documents)
        out += "<item id=\"" + doc.name.substr(0, doc.name.find('.')) + "\" href=\"" + doc.name +
               "\" media-type=\"application/xhtml+xml\"/>\n";
    for (uint32_t i = 0; i < book.images.size(); ++i) {
        const Fb2Image& image = book.images[i];
        if (image.file.empty())
            continue;
        // The cover image gets the fixed id that the cover mark above names, in place of one made
        // from its file name.
        if (i == book.cover)
            out += "<item id=\"cover-image\" href=\"" + image.file + "\" media-type=\"" +
                   image.mediaType + "\" properties=\"cover-image\"/>\n";
        else
            out += "<item id=\"" + image.file.substr(0, image.file.find('.')) + "\" href=\"" +
                   image.file + "\" media-type=\"" + image.mediaType + "\"/>\n";
    }
    out += "</manifest>\n<spine toc=\"ncx\">\n";
    // The cover page comes first in the reading order, before the first document.
    if (book.cover != kNone)
        out += "<itemref idref=\"cover-page\"/>\n";
    for (const XhtmlDocument& doc : book.documents)
        out += "<itemref idref=\"" + doc.name.substr(0, doc.name.find('.')) + "\"/>\n";
    out += "</spine>\n</package>\n";
    return out;
}

std::string NavigationDocument(const Fb2Book& book, const std::vector<NavEntry>& contents,
                               const std::string& lang, const std::string& title) {
    std::string out = XhtmlHead(title, lang, {});
    out += "<nav epub:type=\"toc\" id=\"toc\">\n<h1>Съдържание</h1>\n";
    NavList(contents, out);
    // The landmarks are for the reading system and hidden on the page. They name the cover only
    // when there is one, and the start of the text is the first document, so the book needs at
    // least one.
    out +=
        "</nav>\n<nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n"
        "<h1>Ориентири</h1>\n<ol>\n";
    if (book.cover != kNone)
        out += "<li><a epub:type=\"cover\" href=\"cover.xhtml\">Корица</a></li>\n";
    out += "<li><a epub:type=\"bodymatter\" href=\"" + book.documents[0].name +
           "\">Начало</a></li>\n</ol>\n</nav>\n";
    out += kXhtmlEnd;
    return out;
}

// The identifier must be the same string that the package carries, because readers match the two.
// Labels and links come from the same entries as the navigation document, so the two tables of
// contents agree.
std::string Ncx(const std::vector<NavEntry>& contents, const std::string& identifier,
                const std::string& lang, const std::string& title) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" "
        "xml:lang=\"" +
        lang + "\">\n<head>\n<meta name=\"dtb:uid\" content=\"" + Esc(identifier) +
        "\"/>\n<meta name=\"dtb:depth\" content=\"" + std::to_string(Depth(contents)) +
        "\"/>\n<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
        "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n"
        "<docTitle><text>" +
        Esc(title) + "</text></docTitle>\n<navMap>\n";
    // Counted up before use, so the first point gets 1.
    size_t order = 0;
    NcxPoints(contents, order, out);
    out += "</navMap>\n</ncx>\n";
    return out;
}

std::string CoverPage(const Fb2Book& book, const std::string& lang, const std::string& title) {
    const Fb2Image& cover = book.images[book.cover];
    std::string out = XhtmlHead(title, lang, "cover");
    // The drawing area and the image both take the picture's own size, 600 by 800 giving "0 0 600
    // 800", while the outer size is the whole page; the scaling comes from the difference. Without
    // a known size there is no such area to give, and a plain image is used.
    if (CoverInSvg(book)) {
        const std::string width = std::to_string(cover.width);
        const std::string height = std::to_string(cover.height);
        out +=
            "<div class=\"cover\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"100%\" "
            "height=\"100%\" viewBox=\"0 0 " +
            width + " " + height +
            "\" preserveAspectRatio=\"xMidYMid meet\" role=\"img\" aria-label=\"" + Esc(title) +
            "\"><image width=\"" + width + "\" height=\"" + height + "\" xlink:href=\"" +
            cover.file + "\"/></svg></div>\n";
    } else {
        out += "<div class=\"cover\"><img src=\"" + cover.file + "\" alt=\"" + Esc(title) +
               "\"/></div>\n";
    }
    out += kXhtmlEnd;
    return out;
}

}  // namespace

std::string UuidUrnOf(const std::array<uint8_t, 20>& digest) {
    // The URL namespace of RFC 4122, and the digest as a name in it.
    static constexpr uint8_t kNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                               0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    static constexpr char kHex[] = "0123456789abcdef";
    // The name is this prefix and 40 lower-case hex digits. Any change to its form would give
    // every such book a new identifier.
    std::string name = "urn:sha1:";
    for (uint8_t b : digest) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    Sha1 sha;
    sha.Add(std::string_view(reinterpret_cast<const char*>(kNamespace), sizeof kNamespace));
    sha.Add(name);
    std::array<uint8_t, 20> h = sha.Digest();
    // A name-based UUID marks itself as version 5 in the upper half of byte 6 and its variant in
    // the top two bits of byte 8: 0xAB becomes 0x5B in the first, 0xFF becomes 0xBF in the second.
    // Only the first 16 of the 20 bytes are used.
    h[6] = static_cast<uint8_t>((h[6] & 0x0F) | 0x50);
    h[8] = static_cast<uint8_t>((h[8] & 0x3F) | 0x80);
    std::string out = "urn:uuid:";
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHex[h[i] >> 4];
        out += kHex[h[i] & 15];
    }
    return out;
}

Written WriteEpub(Fb2Book& book, EpubArchive& archive, int64_t modified,
                  const std::atomic<bool>* stop, std::deque<std::string>& held) {
    // Both come before any text is made: the package lists images by the names given here, and the
    // holes are filled from the links' final kinds.
    NameImages(book);
    ResolveLinks(book);
    // The book's own id is preferred; without one, the same source bytes give the same identifier
    // on every conversion.
    const std::string identifier = book.meta.id.empty() ? UuidUrnOf(book.digest) : book.meta.id;
    const std::string lang = LanguageTag(book.meta.lang);
    const std::string title = book.meta.title.empty() ? "Без заглавие" : book.meta.title;
    // Contents takes labels from the book's title, so the substitute is put back before it runs;
    // otherwise such entries would have empty labels.
    if (book.meta.title.empty())
        book.meta.title = title;
    const std::vector<NavEntry> contents = Contents(book);

    using Method = EpubArchive::Method;
    auto add = [&](std::string_view name, std::string text, Method method) {
        // The archive is given the text where it lies in held. A deque does not move its strings
        // when one is added, so the earlier ones stay in place, as they might not in a vector.
        held.push_back(std::move(text));
        return archive.Add(name, held.back(), method);
    };
    const std::string folder(kFolder);
    // The EPUB container format wants mimetype as the first entry and uncompressed, so that a file
    // can be recognised by its opening bytes. The chain ends at the first entry that fails.
    bool ok = add("mimetype", "application/epub+zip", Method::Store) &&
              add("META-INF/container.xml", ContainerXml(), Method::Deflate) &&
              add(folder + "content.opf", PackageDocument(book, identifier, lang, title, modified),
                  Method::Deflate) &&
              add(folder + "nav.xhtml", NavigationDocument(book, contents, lang, title),
                  Method::Deflate) &&
              add(folder + "toc.ncx", Ncx(contents, identifier, lang, title), Method::Deflate) &&
              add(folder + "style.css", std::string(kStylesheet), Method::Deflate);
    if (ok && book.cover != kNone)
        ok = add(folder + "cover.xhtml", CoverPage(book, lang, title), Method::Deflate);
    const std::string head = XhtmlHead(title, lang, {});
    for (XhtmlDocument& doc : book.documents) {
        // Catches a failure of the entries above or of the document before; one in the last
        // document falls through to the final return.
        if (!ok)
            return Written::Failed;
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return Written::Stopped;
        std::string text = Rendered(book, doc, head);
        // The rendered text now holds all of this, so the body and its holes are released at once
        // and a large book is not kept twice. The name is still needed below.
        std::string().swap(doc.body);
        std::vector<Hole>().swap(doc.holes);
        ok = add(folder + doc.name, std::move(text), Method::Deflate);
    }
    for (const Fb2Image& image : book.images)
        if (ok && !image.file.empty())
            ok = archive.Add(folder + image.file, image.bytes, Method::Store);
    return ok ? Written::Done : Written::Failed;
}

}  // namespace pf::book_detail
