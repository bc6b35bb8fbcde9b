/*
 * Answers one catalogue request by turning the path and query into an Atom feed, an OpenSearch
 * description or a short plain-text error. OpdsRespond parses the query first, then compares the
 * path with the known feeds and hands a Feed description plus its rows or groups to
 * AcquisitionFeed or NavigationFeed. Those write the head through FeedHead, append the entries of
 * the requested page and close the feed element. Text passes through two encodings in a fixed
 * order: UrlEncoded for parts of a link, then XML escaping as it enters the document. The
 * catalogue and index are only read, so no state is kept between requests.
 */
#include "serve/opds_feeds.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <utility>

#include "base/cp1251.h"
#include "base/text.h"

namespace pf {
namespace {

// The decoded query with its two paging numbers already checked. Pages count from 1, and after
// ParseQuery both numbers are at least 1, which the divisions and the "page - 1" further down rely
// on.
struct Query {
    std::map<std::string, std::string> values;
    size_t page = 1;
    size_t perPage = kOpdsPageSize;
    // A missing key and a key with an empty value both give an empty string; Has tells them apart.
    std::string Value(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    bool Has(const std::string& key) const { return values.count(key) != 0; }
};

// Gives nothing when the text cannot be decoded or a paging number is bad, and OpdsRespond turns
// that into a 400. Unknown keys are kept in values and ignored.
std::optional<Query> ParseQuery(std::string_view text) {
    Query query;
    if (text.empty())
        return query;
    std::optional<std::map<std::string, std::string>> values = QueryValues(text);
    if (!values)
        return std::nullopt;
    query.values = std::move(*values);
    // Both paging keys go through the same check, each writing to its own field; a key that is
    // absent leaves the default there.
    for (const auto& [key, target] :
         {std::pair<std::string, size_t*>{"page", &query.page}, {"per", &query.perPage}}) {
        if (!query.Has(key))
            continue;
        const std::string v = query.Value(key);
        size_t n = 0;
        const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole value must be a positive decimal number: from_chars reports an empty, signed
        // or overflowing value as an error, and the end check refuses a tail, so "2x" fails
        // although 2 was read.
        if (error != std::errc() || end != v.data() + v.size() || n == 0)
            return std::nullopt;
        *target = n;
    }
    // A page size that is too large is lowered, not refused: per=500 is served as 200.
    query.perPage = std::min(query.perPage, kOpdsMaxPageSize);
    return query;
}

// A link of this feed's pages: the path, its fixed query, and the page number.
std::string PageHref(std::string_view path, const std::string& fixed, size_t page,
                     const Query& query) {
    // The result is already XML-escaped, path and query alike, because Link writes its href as it
    // gets it. The "&" between parameters must therefore be escaped here: "name=A&page=2" becomes
    // "name=A&amp;page=2".
    std::string href = XmlEscaped(path);
    std::string q = fixed;
    // The first page has no number in its link, so it has the same address as the feed opened
    // without paging.
    if (page > 1)
        q += (q.empty() ? "" : "&") + std::string("page=") + std::to_string(page);
    // The size is repeated only when the client asked for one, and in its lowered form, so that
    // every page of a walk is cut at the same places.
    if (query.Has("per"))
        q += (q.empty() ? "" : "&") + std::string("per=") + std::to_string(query.perPage);
    if (!q.empty())
        href += "?" + XmlEscaped(q);
    return href;
}

// Only the title is escaped here. The rel, href and type must be ready for an attribute value; the
// href comes from PageHref or is a path with no special characters.
void Link(std::string& out, std::string_view rel, std::string_view href, std::string_view type,
          std::string_view title = {}) {
    out += "<link rel=\"";
    out += rel;
    out += "\" href=\"";
    out += href;
    out += "\" type=\"";
    out += type;
    out += '"';
    if (!title.empty()) {
        out += " title=\"";
        AppendXmlEscaped(out, title);
        out += '"';
    }
    out += "/>";
}

// <name>prefix text</name>, both escaped; name may carry attributes.
void TextElement(std::string& out, std::string_view name, std::string_view text,
                 std::string_view prefix = {}) {
    out += '<';
    out += name;
    out += '>';
    AppendXmlEscaped(out, prefix);
    AppendXmlEscaped(out, text);
    out += "</";
    // The closing tag takes the name up to the first space, so "content type="text"" closes as
    // "content"; with no space, find gives npos and the whole name is used.
    out += name.substr(0, name.find(' '));
    out += '>';
}

// A link whose href is a path of ours and a URL-encoded part after it, escaped.
void EncodedLink(std::string& out, std::string_view rel, std::string_view path,
                 std::string_view part, std::string_view suffix, std::string_view type) {
    out += "<link rel=\"";
    out += rel;
    out += "\" href=\"";
    AppendXmlEscaped(out, path);
    AppendXmlEscaped(out, part);
    AppendXmlEscaped(out, suffix);
    out += "\" type=\"";
    AppendXmlEscaped(out, type);
    out += "\"/>";
}

// What sets one feed apart, filled by position in OpdsRespond and GroupFeeds, so the order of the
// fields matters.
struct Feed {
    std::string id;  // the part after "urn:pavrenta:opds:"
    std::string title;
    std::string path;   // this feed's path
    // Repeated in every page link; without it the next page of an author or a search would lose
    // its name or words.
    std::string fixed;  // its query beside the page, already encoded
    std::string up;     // the feed above, a full href
    bool acquisition = false;
};

// Writes everything before the entries and leaves the feed element open: the caller must append
// its entries and then the closing tag. The total is that of the whole feed, not of the page.
std::string FeedHead(const Feed& feed, const OpdsIndex& index, const Query& query, size_t total) {
    const std::string_view type = feed.acquisition ? kAcquisitionType : kNavigationType;
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out +=
        "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/terms/\""
        " xmlns:opds=\"http://opds-spec.org/2010/catalog\""
        " xmlns:opensearch=\"http://a9.com/-/spec/opensearch/1.1/\">";
    TextElement(out, "id", "urn:pavrenta:opds:" + feed.id);
    TextElement(out, "title", feed.title);
    TextElement(out, "updated", index.updated);
    out += "<author><name>pavrenta.filter</name></author>";
    // Rounds up: 101 items at 50 a page give (101 + 49) / 50 = 3. An empty feed still has one
    // page, so that its "last" link does not lead to page 0.
    const size_t pages = std::max<size_t>(1, (total + query.perPage - 1) / query.perPage);
    Link(out, "self", PageHref(feed.path, feed.fixed, query.page, query), type);
    Link(out, "start", std::string(kOpdsRoot), kNavigationType);
    Link(out, "up", feed.up, kNavigationType);
    Link(out, "search", std::string(kOpdsRoot) + "/opensearch.xml", kOpenSearchType);
    Link(out, "first", PageHref(feed.path, feed.fixed, 1, query), type);
    // A page past the end leads back to the last real one: page 9 of 3 gives 3 as the previous
    // page, and no next one.
    if (query.page > 1)
        Link(out, "previous",
             PageHref(feed.path, feed.fixed, std::min(query.page - 1, pages), query), type);
    if (query.page < pages)
        Link(out, "next", PageHref(feed.path, feed.fixed, query.page + 1, query), type);
    Link(out, "last", PageHref(feed.path, feed.fixed, pages, query), type);
    out += "<opensearch:totalResults>" + std::to_string(total) + "</opensearch:totalResults>";
    out +=
        "<opensearch:itemsPerPage>" + std::to_string(query.perPage) + "</opensearch:itemsPerPage>";
    // The index counts from 1: page 3 at 50 a page starts at 2 * 50 + 1 = 101.
    out += "<opensearch:startIndex>" + std::to_string((query.page - 1) * query.perPage + 1) +
           "</opensearch:startIndex>";
    return out;
}

struct NavigationItem {
    std::string id;
    std::string title;
    std::string href;  // encoded, not yet escaped
    size_t count = 0;
    // Sets the media type of the entry's link, by which a reader tells a list of works from a
    // further menu. The default suits entries that lead straight to works; the others must pass
    // false.
    bool acquisition = true;  // what the link leads to
};

void NavigationEntry(std::string& out, const OpdsIndex& index, const NavigationItem& item) {
    out += "<entry>";
    TextElement(out, "title", item.title);
    TextElement(out, "id", item.id, "urn:pavrenta:opds:");
    TextElement(out, "updated", index.updated);
    // The whole href goes in as the path part, and EncodedLink does the XML escaping that the item
    // still lacks.
    EncodedLink(out, "subsection", item.href, "", "",
                item.acquisition ? kAcquisitionType : kNavigationType);
    TextElement(out, "content type=\"text\"", std::to_string(item.count), "Произведения: ");
    out += "</entry>";
}

std::string AuthorHref(std::string_view name) {
    return std::string(kOpdsRoot) + "/author?name=" + UrlEncoded(name);
}

// Writes one complete entry for a work. Empty cells leave their elements out, except for the title
// and the author, which get a substitute text.
void WorkEntry(std::string& out, const Catalogue& catalogue, const OpdsIndex& index, uint32_t row,
               const BookExtrasLookup& extras) {
    const WorkTable& works = catalogue.works;
    // The cell's text is held in a named string because the trimmed view points into it; the same
    // goes for the title, year and other cells below.
    const std::string idCell = works.Text(row, Id);
    const std::string_view id = TrimSpaces(idCell);
    // The same id is used in two forms: as plain text in the entry's urn and percent-encoded in
    // the cover and download links.
    const std::string encodedId = UrlEncoded(id);
    out += "<entry>";
    const std::string titleCell = works.Text(row, Title);
    const std::string_view title = TrimSpaces(titleCell);
    TextElement(out, "title", title.empty() ? "(без заглавие)" : title);
    TextElement(out, "id", id, "urn:pavrenta:work:");
    TextElement(out, "updated", index.updated);
    bool anyAuthor = false;
    const std::string authors = works.Text(row, Authors);
    // The cell holds names parted by "|", and blank pieces are skipped: "A | | B" gives two
    // authors.
    for (std::string_view name : Split(authors, '|')) {
        name = TrimSpaces(name);
        if (name.empty())
            continue;
        anyAuthor = true;
        out += "<author>";
        TextElement(out, "name", name);
        // The prefix is written before the text, so the uri is the address of the author's own
        // feed, the same one AuthorHref builds.
        TextElement(out, "uri", UrlEncoded(name), std::string(kOpdsRoot) + "/author?name=");
        out += "</author>";
    }
    // Reached when the cell is empty or holds only separators and spaces.
    if (!anyAuthor) {
        out += "<author><name>";
        AppendXmlEscaped(out, NoAuthorText);
        out += "</name></author>";
    }
    const std::string labels = works.Text(row, Labels);
    for (std::string_view label : Split(labels, '|')) {
        label = TrimSpaces(label);
        if (label.empty())
            continue;
        out += "<category scheme=\"urn:pavrenta:label\" term=\"";
        AppendXmlEscaped(out, label);
        out += "\" label=\"";
        AppendXmlEscaped(out, label);
        out += "\"/>";
    }
    const std::string yearCell = works.Text(row, Year);
    const std::string_view year = TrimSpaces(yearCell);
    if (!year.empty())
        TextElement(out, "dc:issued", year);
    // Series and year are joined into one line: series X, number 3 and year 1990 give "Поредица:
    // X, № 3; Година: 1990", while a year alone gives "Година: 1990". A number without a series is
    // not shown.
    std::string about;
    const std::string serie = works.Text(row, Series);
    if (!TrimSpaces(serie).empty()) {
        about = "Поредица: ";
        about += TrimSpaces(serie);
        const std::string number = works.Text(row, SeriesNumber);
        if (!TrimSpaces(number).empty()) {
            about += ", № ";
            about += TrimSpaces(number);
        }
    }
    if (!year.empty()) {
        about += about.empty() ? "Година: " : "; Година: ";
        about += year;
    }
    if (!about.empty())
        TextElement(out, "content type=\"text\"", about);
    // The lookup is optional and is called once for each entry written, so only the works of the
    // requested page cost one.
    if (extras) {
        const BookExtras more = extras(row);
        if (!more.annotation.empty())
            TextElement(out, "summary type=\"text\"", more.annotation);
        if (!more.language.empty())
            TextElement(out, "dc:language", more.language);
        if (more.hasCover) {
            // A cover of unknown type is announced as JPEG. The view may point into more, which
            // lives until both links are written.
            const std::string_view type =
                more.coverType.empty() ? std::string_view("image/jpeg") : more.coverType;
            EncodedLink(out, "http://opds-spec.org/image", std::string(kOpdsRoot) + "/cover/",
                        encodedId, "", type);
            EncodedLink(out, "http://opds-spec.org/image/thumbnail",
                        std::string(kOpdsRoot) + "/thumb/", encodedId, "", type);
        }
    }
    const std::string base = std::string(kOpdsRoot) + "/book/";
    const std::string_view acquire = "http://opds-spec.org/acquisition";
    // Works kept as FB2 are offered in three forms, the kind being added to the id: id 12 gives
    // 12.fb2, 12.fb2.zip and 12.epub under the same path. A work of another format has one link,
    // with the configured extension.
    if (EqualsIgnoringCase(index.extension, ".fb2")) {
        for (std::string_view kind : {".fb2", ".fb2.zip", ".epub"})
            EncodedLink(out, acquire, base, encodedId, kind, DownloadMediaType(kind));
    } else {
        EncodedLink(out, acquire, base, encodedId, UrlEncoded(index.extension),
                    DownloadMediaType(index.extension));
    }
    out += "</entry>";
}

// Writes the feed of works. The rows are only viewed, so their owner must live through the call;
// their order is the order of the entries.
OpdsReply AcquisitionFeed(const Catalogue& catalogue, const OpdsIndex& index, const Feed& feed,
                          const Query& query, std::span<const uint32_t> rows,
                          const BookExtrasLookup& extras) {
    OpdsReply reply{200, std::string(kAcquisitionType), FeedHead(feed, index, query, rows.size())};
    // Both ends are limited to the number of rows: of 120 rows at 50 a page, page 3 covers 100 to
    // 120, and page 4 covers 120 to 120, a valid feed with no entries.
    const size_t begin = std::min(rows.size(), (query.page - 1) * query.perPage);
    const size_t end = std::min(rows.size(), begin + query.perPage);
    for (size_t i = begin; i < end; ++i)
        WorkEntry(reply.body, catalogue, index, rows[i], extras);
    reply.body += "</feed>\n";
    return reply;
}

// Only the page's items are made: a navigation feed of a large catalogue has tens of
// thousands.
template <class Range, class MakeItem>
OpdsReply NavigationFeed(const OpdsIndex& index, const Feed& feed, const Query& query,
                         const Range& range, MakeItem makeItem) {
    const size_t total = std::size(range);
    OpdsReply reply{200, std::string(kNavigationType), FeedHead(feed, index, query, total)};
    const size_t begin = std::min(total, (query.page - 1) * query.perPage);
    const size_t end = std::min(total, begin + query.perPage);
    // Begin is at most total, so the iterator stops at the end at the latest. It moves together
    // with i, and the loop's test on i keeps it from being read there.
    auto it = std::next(std::begin(range), static_cast<std::ptrdiff_t>(begin));
    for (size_t i = begin; i < end; ++i, ++it)
        NavigationEntry(reply.body, index, makeItem(*it));
    reply.body += "</feed>\n";
    return reply;
}

OpdsReply NavigationFeed(const OpdsIndex& index, const Feed& feed, const Query& query,
                         const std::vector<NavigationItem>& items) {
    // The items are ready made, so the function passes each on by reference and none is copied.
    // The fifth argument selects the template above, not this overload again.
    return NavigationFeed(index, feed, query, items,
                          [](const NavigationItem& item) -> const NavigationItem& { return item; });
}

OpdsReply Plain(int status, std::string_view text) {
    return {status, "text/plain; charset=utf-8", std::string(text) + "\n"};
}

// The navigation feed of one kind of group, and the acquisition feed of one of its groups.
OpdsReply GroupFeeds(const Catalogue& catalogue, const OpdsIndex& index, const Query& query,
                     bool one, std::string_view kind, std::string_view groupPath,
                     std::string_view title, const OpdsGroups& groups,
                     const BookExtrasLookup& extras) {
    // The flag chooses between the two feeds: with it, the works of the group named in the query;
    // without it, the list of all groups of the kind.
    const std::string root(kOpdsRoot);
    if (one) {
        // A query without a name looks for the empty string, and the index gives no group an empty
        // name, so that also ends in the 404.
        const std::string name = query.Value("name");
        const auto it = groups.find(name);
        if (it == groups.end())
            return Plain(404, "Няма такъв запис в каталога.");
        // The name stays in the fixed query so that the paging links keep to this group, and the
        // feed above is the list of its kind.
        Feed feed{std::string(kind) + ":" + UrlEncoded(name),
                  name,
                  root + "/" + std::string(kind),
                  "name=" + UrlEncoded(name),
                  root + std::string(groupPath),
                  true};
        return AcquisitionFeed(catalogue, index, feed, query, it->second, extras);
    }
    // The id is the path without its slash: "/series" gives "series".
    Feed feed{std::string(groupPath.substr(1)),
              std::string(title),
              root + std::string(groupPath),
              "",
              root,
              false};
    // Each link leads to the singular path with the name encoded, the form that the other branch
    // answers; the count is the number of works in the group.
    return NavigationFeed(index, feed, query, groups, [&](const auto& group) {
        const std::string name(group.first);
        return NavigationItem{std::string(kind) + ":" + UrlEncoded(name), name,
                              root + "/" + std::string(kind) + "?name=" + UrlEncoded(name),
                              group.second.size()};
    });
}

std::string OpenSearchDescription() {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">";
    out += "<ShortName>pavrenta.filter</ShortName>";
    out += "<Description>Търсене по заглавие и автор</Description>";
    out += "<InputEncoding>UTF-8</InputEncoding><OutputEncoding>UTF-8</OutputEncoding>";
    // The braces are part of the OpenSearch template: the client puts the user's words in their
    // place and then requests the search feed.
    out += "<Url type=\"" + std::string(kAcquisitionType) + "\" template=\"" +
           std::string(kOpdsRoot) + "/search?q={searchTerms}\"/>";
    out += "</OpenSearchDescription>\n";
    return out;
}

}  // namespace

// The words are matched as one piece, spaces included, inside the title or inside the authors
// cell: "war peace" does not find "War and Peace".
OpdsRows OpdsSearch(const Catalogue& catalogue, const OpdsIndex& index, std::string_view words) {
    OpdsRows rows;
    const std::optional<std::string> bytes = cp1251::EncodeExact(TrimSpaces(words));
    // Words that Windows-1251 cannot hold cannot occur in the cells either. Blank words end here
    // too, since an empty needle would be found in every cell.
    if (!bytes || bytes->empty())
        return rows;
    // The needle is folded once and compared with the stored bytes, which spares converting each
    // cell to UTF-8. Both sides must go through the same folding to meet.
    const std::string needle = cp1251::Fold(*bytes);
    // One buffer serves all cells, so its memory is reused from row to row.
    std::string cell;
    for (uint32_t row : index.present) {
        for (Column column : {Title, Authors}) {
            // The cell is copied because the folding changes it in place and the catalogue must
            // stay as it is.
            cell.assign(catalogue.works.Raw(row, column));
            cp1251::FoldInPlace(cell);
            if (cell.find(needle) != std::string::npos) {
                rows.push_back(row);
                // Leaves only the loop over columns, so a work that matches in both title and
                // authors is listed once.
                break;
            }
        }
    }
    return rows;
}

namespace {

// Which bytes the escaper changes, looked up for each byte of the text; what each becomes is
// looked up only for those. Control characters other than TAB, LF and CR are not XML at all and
// become a space.
struct EscapeTable {
    bool special[256] = {};
    // Holds a text only where special is true, so special must be asked first; an index of 64 or
    // more would be out of bounds.
    std::string_view as[64];  // every special byte is below 0x40
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c)
            if (c != '\t' && c != '\n' && c != '\r') {
                special[c] = true;
                as[c] = " ";
            }
        const std::pair<char, std::string_view> named[] = {
            {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
        for (const auto& [c, text] : named) {
            special[static_cast<unsigned char>(c)] = true;
            as[static_cast<unsigned char>(c)] = text;
        }
    }
};
// Built at compile time, so no request has to wait for it or guard it.
constexpr EscapeTable kEscapes;

// The unreserved characters of RFC 3986, kept as they are in a URL.
struct UnreservedTable {
    // Bytes of 0x80 and above are not kept, so each byte of a non-ASCII UTF-8 character is encoded
    // on its own.
    bool kept[256] = {};
    constexpr UnreservedTable() {
        for (int c = 0; c < 256; ++c)
            kept[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    }
};
constexpr UnreservedTable kUnreserved;

}  // namespace

// The text must not be a view into out, which may move its memory as it grows.
void AppendXmlEscaped(std::string& out, std::string_view text) {
    // The runs between special characters go in whole: most text has none at all.
    const char* const data = text.data();
    const size_t size = text.size();
    // The start of the stretch not yet written. For "a<b" the "<" at 1 writes "a" and "&lt;" and
    // moves run to 2; the last append then adds "b".
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
        // Plain char may be signed, and a Cyrillic byte would then be a negative index.
        const auto c = static_cast<unsigned char>(data[i]);
        if (!kEscapes.special[c])
            continue;
        out.append(data + run, i - run);
        out += kEscapes.as[c];
        run = i + 1;
    }
    out.append(data + run, size - run);
}

std::string XmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendXmlEscaped(out, text);
    return out;
}

// A space becomes "%20", never "+", so the result suits both a path and a query.
std::string UrlEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Sized for the worst case and cut back: Cyrillic text is all percent-escapes.
    std::string out(text.size() * 3, '\0');
    // The pointer stays valid because out keeps its size until the final resize.
    char* at = out.data();
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // A kept byte takes one place, any other three: the two bytes D1 8F of "я" become
        // "%D1%8F".
        if (kUnreserved.kept[b]) {
            *at++ = c;
        } else {
            *at++ = '%';
            *at++ = kHex[b >> 4];
            *at++ = kHex[b & 15];
        }
    }
    out.resize(static_cast<size_t>(at - out.data()));
    return out;
}

// The text is split before it is decoded, so an encoded "&" or "=" inside a value does not part
// it.
std::optional<std::map<std::string, std::string>> QueryValues(std::string_view text) {
    std::map<std::string, std::string> values;
    for (std::string_view pair : Split(text, '&')) {
        if (pair.empty())
            continue;
        // Only the first "=" counts: "a=b=c" gives key "a" and value "b=c". A piece without one is
        // a key with an empty value, which Has still sees.
        const size_t equals = pair.find('=');
        const auto key = UrlDecoded(pair.substr(0, equals));
        const auto value =
            UrlDecoded(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
        if (!key || !value)
            return std::nullopt;
        values[*key] = *value;
    }
    return values;
}

// Works on bytes and does not check that the result is valid UTF-8.
std::optional<std::string> UrlDecoded(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Looks at the source text only, so "%2B" gives a real plus sign and not a space.
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            // Two more characters must follow: in "%4" the sum 0 + 2 reaches the size 2 and the
            // text is refused before anything past its end is read.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hex(text[i + 1]), low = hex(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step skips the percent sign.
            i += 2;
        }
        // Tested after decoding, so it stops both a raw NUL and "%00".
        if (c == '\0')
            return std::nullopt;
        out += c;
    }
    return out;
}

std::string_view DownloadMediaType(std::string_view extension) {
    // The case does not matter, but the whole extension must match: ".zip" alone gets the general
    // type at the end. The views returned point to literals and stay valid.
    const std::string folded = FoldCase(extension);
    // FB2 has no registered type: readers look for "fb2" or "fictionbook" in it, and these two
    // are the ones their lists of known types hold.
    if (folded == ".fb2")
        return "application/x-fictionbook+xml";
    if (folded == ".fb2.zip")
        return "application/fb2+zip";
    if (folded == ".epub")
        return "application/epub+zip";
    if (folded == ".txt")
        return "text/plain";
    if (folded == ".pdf")
        return "application/pdf";
    if (folded == ".mobi")
        return "application/x-mobipocket-ebook";
    if (folded == ".rtf")
        return "application/rtf";
    if (folded == ".doc")
        return "application/msword";
    if (folded == ".docx")
        return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    return "application/octet-stream";
}

OpdsReply OpdsRespond(const Catalogue& catalogue, const OpdsIndex& index, std::string_view path,
                      std::string_view query, const BookExtrasLookup& extras) {
    // Comes before any look at the path, so a malformed query gives a 400 even where the path
    // would give a 404.
    const std::optional<Query> q = ParseQuery(query);
    if (!q)
        return Plain(400, "Неправилна заявка.");
    const std::string root(kOpdsRoot);
    // The root is accepted with and without a closing slash; the other paths must match exactly.
    if (path == root || path == root + "/") {
        // Each counts the works its feed leads to, a work of several groups once.
        std::vector<NavigationItem> items = {
            {"authors", "По автор", root + "/authors", index.authoredWorks, false},
            {"series", "По поредица", root + "/series", index.seriesWorks, false},
            {"labels", "По етикет", root + "/labels", index.labelledWorks, false},
            {"forms", "По форма", root + "/forms", index.formWorks, false},
            {"new", "Най-нови", root + "/new", index.newest.size()},
            {"rated", "С най-висока оценка", root + "/rated", index.bestRated.size()},
        };
        items.push_back(
            {"current", "Според текущите критерии", root + "/current", index.Current().size()});
        // Each saved filter gets an entry after the fixed ones, in the order the index keeps them.
        // The name is encoded in the id and link and stays readable in the title.
        for (const auto& [name, rows] : index.filters)
            items.push_back({"filter:" + UrlEncoded(name), "Филтър: " + name,
                             root + "/filter?name=" + UrlEncoded(name), rows.size()});
        Feed feed{"root", "pavrenta.filter", root, "", root, false};
        return NavigationFeed(index, feed, *q, items);
    }
    if (path == root + "/authors") {
        // Authors have one level more than the other groups: first their letters, then the authors
        // of one letter, and only then the works.
        if (!q->Has("letter")) {
            std::vector<NavigationItem> items;
            for (const OpdsLetter& letter : index.authorLetters)
                items.push_back({"letter:" + UrlEncoded(letter.letter), letter.letter,
                                 root + "/authors?letter=" + UrlEncoded(letter.letter),
                                 letter.works, false});
            Feed feed{"authors", "По автор", root + "/authors", "", root, false};
            return NavigationFeed(index, feed, *q, items);
        }
        const std::string letter = q->Value("letter");
        // The letter must be spelled as the index has it, with Latin and Cyrillic in upper case,
        // as the links of the letter list give it; a lower-case one ends in the 404.
        const OpdsLetter* found = index.FindLetter(letter);
        if (!found)
            return Plain(404, "Няма такъв запис в каталога.");
        // The letter stays in the page links because both levels share one path: without it, page
        // 2 would be that of the letter list. The feed above is the same path with no query.
        Feed feed{"letter:" + UrlEncoded(letter),
                  letter,
                  root + "/authors",
                  "letter=" + UrlEncoded(letter),
                  root + "/authors",
                  false};
        return NavigationFeed(index, feed, *q, index.AuthorsOf(*found),
                              [&](const OpdsGroups::Group& author) {
                                  const std::string name(author.first);
                                  return NavigationItem{"author:" + UrlEncoded(name), name,
                                                        AuthorHref(name), author.second.size()};
                              });
    }
    struct Group {
        std::string_view kind, groupPath, title;
        const OpdsGroups* groups;
    };
    // One row for each kind: the singular path for one group and the plural path for the list of
    // them. The pointers lead into the index, which outlives the call.
    const Group groups[] = {
        {"author", "/authors", "По автор", &index.authors},
        {"serie", "/series", "По поредица", &index.series},
        {"label", "/labels", "По етикет", &index.labels},
        {"form", "/forms", "По форма", &index.forms},
    };
    for (const Group& g : groups) {
        // The list of authors was answered above, by letter, so the author row serves only the
        // feed of one author.
        if (path == root + std::string(g.groupPath) && g.kind != "author")
            return GroupFeeds(catalogue, index, *q, false, g.kind, g.groupPath, g.title, *g.groups,
                              extras);
        if (path == root + "/" + std::string(g.kind))
            return GroupFeeds(catalogue, index, *q, true, g.kind, g.groupPath, g.title, *g.groups,
                              extras);
    }
    if (path == root + "/new")
        return AcquisitionFeed(catalogue, index, {"new", "Най-нови", root + "/new", "", root, true},
                               *q, index.newest, extras);
    if (path == root + "/rated")
        return AcquisitionFeed(catalogue, index,
                               {"rated", "С най-висока оценка", root + "/rated", "", root, true},
                               *q, index.bestRated, extras);
    if (path == root + "/current")
        return AcquisitionFeed(
            catalogue, index,
            {"current", "Според текущите критерии", root + "/current", "", root, true}, *q,
            index.Current(), extras);
    if (path == root + "/filter") {
        const std::string name = q->Value("name");
        // The names are compared as they are, one by one, and the first match is used; a missing
        // name is compared as an empty string.
        for (const auto& [filterName, rows] : index.filters)
            if (filterName == name)
                return AcquisitionFeed(catalogue, index,
                                       {"filter:" + UrlEncoded(name), "Филтър: " + name,
                                        root + "/filter", "name=" + UrlEncoded(name), root, true},
                                       *q, rows, extras);
        return Plain(404, "Няма такъв запис в каталога.");
    }
    // Words that find nothing, or none at all, give an empty feed with status 200. The words are
    // encoded again for the page links, and each page runs the search anew.
    if (path == root + "/search") {
        const std::string words = q->Value("q");
        Feed feed{"search:" + UrlEncoded(words),
                  "Търсене: " + words,
                  root + "/search",
                  "q=" + UrlEncoded(words),
                  root,
                  true};
        // The rows found are a temporary that lives until the call returns, long enough for the
        // view AcquisitionFeed takes of them.
        return AcquisitionFeed(catalogue, index, feed, *q, OpdsSearch(catalogue, index, words),
                               extras);
    }
    if (path == root + "/opensearch.xml")
        return {200, std::string(kOpenSearchType), OpenSearchDescription()};
    return Plain(404, "Няма такъв адрес в каталога.");
}

}  // namespace pf
