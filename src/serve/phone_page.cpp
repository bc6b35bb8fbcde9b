/*
 * Builds the HTML pages through which a browser walks the catalogue, searches it and downloads
 * works. PageRespond parses the query, matches the path and picks a list of groups or of work rows
 * from the index; the catalogue then supplies the text of the rows that are shown. A successful
 * page is one string handed along by move: Head opens it, ItemsPage, WorksPage or the page's own
 * function appends the content, and Finish closes it into a reply with status 200. Links are
 * percent-encoded when they are made and HTML-escaped only when they are written out, so the two
 * steps must stay apart. Nothing is kept between requests, and the catalogue and index are only
 * read.
 */
#include "serve/phone_page.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "serve/http_server.h"

namespace pf {
namespace {

// A std::string copy, so that paths can be joined to it with +.
const std::string kRoot(kPageRoot);

// HTML5 reads every reference XmlEscaped writes, in text and in quoted attributes alike.
std::string Html(std::string_view text) {
    return XmlEscaped(text);
}

// Appends in place, without the temporary string that Html returns; the long lists go through
// here.
void AppendHtml(std::string& out, std::string_view text) {
    AppendXmlEscaped(out, text);
}

// The decoded parameters of a request. page counts from 1 and stays 1 when the request names none.
struct Query {
    std::map<std::string, std::string> values;
    size_t page = 1;
    // An absent key and an empty value both come back as an empty string; a caller that must tell
    // them apart asks values.count instead, as the letter of /authors does.
    std::string Value(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

// Gives nothing for a query that cannot be decoded or a page that is not a whole number from 1 up,
// which PageRespond answers with 400.
std::optional<Query> ParseQuery(std::string_view text) {
    Query query;
    std::optional<std::map<std::string, std::string>> values = QueryValues(text);
    if (!values)
        return std::nullopt;
    query.values = std::move(*values);
    // Only a page that is present is checked: no page at all means the first, while "page=" with
    // nothing after it is refused.
    if (query.values.count("page")) {
        const std::string v = query.Value("page");
        const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), query.page);
        // from_chars stops at the first character that is not a digit, so the end is compared too:
        // "2x" would otherwise pass as 2. An empty text, "-1" and a number too large for size_t
        // come back as errors, and 0 is refused because the lists compute page - 1 without a sign.
        if (error != std::errc() || end != v.data() + v.size() || query.page == 0)
            return std::nullopt;
    }
    return query;
}

// The body is the one the HTTP server uses for that status, sent under the page's content type.
OpdsReply ErrorPage(int status) {
    return {status, std::string(kPageType), serve::ErrorResponse(status).body};
}

// A path of the page with one named value, encoded, not yet escaped.
std::string Href(std::string_view path, std::string_view key = {}, std::string_view value = {}) {
    // Only the value is encoded. The path and key go in as they are, so they must be text that
    // needs no encoding; the callers here pass literals.
    std::string href = kRoot + std::string(path);
    if (!key.empty())
        href += "?" + std::string(key) + "=" + UrlEncoded(value);
    return href;
}

std::string WorkHref(std::string_view id) {
    return Href("/work", "id", id);
}

// Escapes the link and the text, but writes attributes as they stand: a caller that puts catalogue
// or settings text in them must escape it first, as Downloads does with its label.
void Anchor(std::string& out, std::string_view href, std::string_view text,
            std::string_view attributes = {}) {
    out += "<a href=\"";
    AppendHtml(out, href);
    out += '"';
    if (!attributes.empty()) {
        out += ' ';
        out += attributes;
    }
    out += '>';
    AppendHtml(out, text);
    out += "</a>";
}

// Small enough to ride along with every page; buttons and rows are tall enough for a finger.
constexpr std::string_view kStyle =
    "body{margin:0 auto;max-width:42rem;padding:0 .75rem 2rem;font:17px/1.45 system-ui,sans-serif;"
    "color:#222;background:#fcfcfa}"
    "a{color:#0a58a8}"
    "header{display:flex;flex-wrap:wrap;gap:.5rem;align-items:center;padding:.6rem 0;"
    "border-bottom:1px solid #ddd}"
    "header>a{font-weight:bold;text-decoration:none;margin-right:auto}"
    "form{display:flex;gap:.4rem;flex:1 1 15rem;min-width:0}"
    "input{flex:1;width:0;font:inherit;padding:.45rem;border:1px solid #888;border-radius:6px}"
    "button,.btn{font:inherit;min-height:44px;box-sizing:border-box;padding:.45rem .9rem;"
    "border-radius:6px;border:1px solid #0a58a8;background:#0a58a8;color:#fff;"
    "text-decoration:none;display:inline-flex;align-items:center}"
    ".trail{font-size:.9rem;color:#555;margin:.6rem 0 0}"
    "h1{font-size:1.3rem;margin:.5rem 0}"
    "h2{font-size:1.05rem;margin:1rem 0 .3rem}"
    ".nav{list-style:none;padding:0;margin:0}"
    ".nav a{display:flex;justify-content:space-between;gap:1rem;min-height:44px;"
    "align-items:center;border-bottom:1px solid #e4e4e4;text-decoration:none}"
    ".n,.meta,.count{color:#555}"
    ".works{list-style:none;padding:0;margin:0}"
    ".work{display:flex;gap:.75rem;padding:.7rem 0;border-bottom:1px solid #e4e4e4}"
    ".work>img{width:64px;height:96px;object-fit:cover;flex:none;background:#eee}"
    ".work p,.book p{margin:.15rem 0}"
    ".title{font-weight:bold}"
    ".meta{font-size:.93rem}"
    ".get{display:flex;flex-wrap:wrap;gap:.4rem;margin-top:.45rem}"
    ".pages{display:flex;flex-wrap:wrap;gap:.4rem;margin:1rem 0}"
    ".pages a,.pages span{min-width:44px;min-height:44px;box-sizing:border-box;display:inline-flex;"
    "align-items:center;justify-content:center;border:1px solid #bbb;border-radius:6px;"
    "text-decoration:none}"
    ".pages span{background:#e8e8e8}"
    ".cover{display:block;max-width:100%;height:auto;margin:.5rem 0}";

// One step of the trail above the heading. The title is plain text; Anchor escapes it when Head
// writes the trail.
struct Crumb {
    std::string title;
    std::string href;  // encoded, not yet escaped
};

// Opens the document and leaves body unclosed, so whatever is built on it has to end in Finish.
// title is plain text and is escaped here for both the title element and the heading; words
// refills the search box, so that a search can be amended on its result page.
std::string Head(std::string_view title, const std::vector<Crumb>& trail,
                 std::string_view words = {}) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"bg\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>";
    out += Html(title);
    out += " · pavrenta.filter";
    out += "</title><style>";
    out += kStyle;
    out += "</style></head><body><header><a href=\"/\">pavrenta.filter</a>";
    out += "<form action=\"" + kRoot + "/search\" method=\"get\" role=\"search\">";
    out += "<input type=\"search\" name=\"q\" value=\"" + Html(words) +
           "\" placeholder=\"Заглавие или автор\" aria-label=\"Търсене по заглавие или автор\">";
    out += "<button type=\"submit\">Търсене</button></form></header>";
    if (!trail.empty()) {
        out += "<nav class=\"trail\">";
        for (size_t i = 0; i < trail.size(); ++i) {
            if (i > 0)
                out += " › ";
            Anchor(out, trail[i].href, trail[i].title);
        }
        out += "</nav>";
    }
    out += "<h1>" + Html(title) + "</h1>";
    return out;
}

// Closes what Head opened. The text is taken by value and moved into the reply, so a caller that
// moves its string in pays for no copy of the page.
OpdsReply Finish(std::string out) {
    out += "</body></html>\n";
    return {200, std::string(kPageType), std::move(out)};
}

// Links to the first and last pages and to those near this one.
void Pager(std::string& out, std::string_view path, const std::string& key,
           const std::string& value, size_t page, size_t total) {
    // Rounds up: with 50 to a page, 101 works give (101 + 49) / 50 = 3 pages and 100 give 2. An
    // empty list counts as one page and so gets no links.
    const size_t pages = std::max<size_t>(1, (total + kOpdsPageSize - 1) / kOpdsPageSize);
    if (pages == 1)
        return;
    // The first page is linked without a page number, so it has the same address as the link that
    // first led to the list. The & is left raw here because Anchor escapes the whole link.
    const auto href = [&](size_t n) {
        std::string h = kRoot + std::string(path);
        std::string q = key.empty() ? "" : key + "=" + UrlEncoded(value);
        if (n > 1)
            q += (q.empty() ? "" : "&") + std::string("page=") + std::to_string(n);
        return q.empty() ? h : h + "?" + q;
    };
    out += "<nav class=\"pages\" aria-label=\"Страници\">";
    // The min matters for a page past the end: on page 9 of 3 the link back goes to page 3, not to
    // 8, which would be empty too.
    if (page > 1)
        Anchor(out, href(std::min(page - 1, pages)), "‹", "rel=\"prev\" title=\"Предишна\"");
    // The last number written, 0 before the first; a jump of more than one from it is where the
    // dots go.
    size_t last = 0;
    for (size_t n = 1; n <= pages; ++n) {
        // Keeps the first page, the last and two on either side of this one: page 7 of 20 gives 1
        // … 5 6 7 8 9 … 20. It is written n + 2 < page, as page - 2 would wrap round on page 1.
        if (n != 1 && n != pages && (n + 2 < page || n > page + 2))
            continue;
        if (last != 0 && n > last + 1)
            out += "<span>…</span>";
        last = n;
        if (n == page)
            out += "<span aria-current=\"page\">" + std::to_string(n) + "</span>";
        else
            Anchor(out, href(n), std::to_string(n));
    }
    if (page < pages)
        Anchor(out, href(page + 1), "›", "rel=\"next\" title=\"Следваща\"");
    out += "</nav>";
}

// One line of a list of links: plain title, link, and the number of works behind it.
struct Item {
    std::string title;
    std::string href;  // encoded, not yet escaped
    size_t count = 0;
};

void ItemLine(std::string& out, const Item& item) {
    out += "<li><a href=\"";
    AppendHtml(out, item.href);
    out += "\"><span>";
    AppendHtml(out, item.title);
    out += "</span><span class=\"n\">";
    out += std::to_string(item.count);
    out += "</span></a></li>";
}

// A list of links, paged; only the page's items are made, as a large catalogue has tens of
// thousands of authors and series.
template <class Range, class MakeItem>
OpdsReply ItemsPage(std::string out, const Range& range, const Query& query, std::string_view path,
                    const std::string& key, const std::string& value, MakeItem makeItem) {
    const size_t total = std::size(range);
    // Clamped to the size, so that a page past the end gives an empty list and the iterator below
    // is not moved beyond the end. With 50 to a page and 101 items, page 3 runs from 100 to 101.
    const size_t begin = std::min(total, (query.page - 1) * kOpdsPageSize);
    const size_t end = std::min(total, begin + kOpdsPageSize);
    out += "<ul class=\"nav\">";
    // The iterators of OpdsGroups and of vector are random access, so this is one jump and not a
    // walk over the pages before.
    auto it = std::next(std::begin(range), static_cast<std::ptrdiff_t>(begin));
    for (size_t i = begin; i < end; ++i, ++it)
        ItemLine(out, makeItem(*it));
    out += "</ul>";
    Pager(out, path, key, value, query.page, total);
    return Finish(std::move(out));
}

// The cell's text without the spaces around it, as a string of its own; the callers take an empty
// one to mean that the catalogue has no value.
std::string Cell(const Catalogue& catalogue, uint32_t row, Column column) {
    return std::string(TrimSpaces(catalogue.works.Text(row, column)));
}

void AuthorLinks(std::string& out, const Catalogue& catalogue, uint32_t row) {
    bool any = false;
    // name below is a view, so the text stays in a local of its own until the loop is over.
    const std::string authors = catalogue.works.Text(row, Authors);
    for (std::string_view name : Split(authors, '|')) {
        name = TrimSpaces(name);
        if (name.empty())
            continue;
        if (any)
            out += ", ";
        any = true;
        // The trimmed name is also the key that /author looks up in the index, so it has to be cut
        // the same way as the names of the groups there.
        Anchor(out, Href("/author", "name", name), name);
    }
    // Reached both when the cell is empty and when it holds nothing but separators and spaces.
    if (!any)
        AppendHtml(out, NoAuthorText);
}

// Series and number, year; each part only when the catalogue has it.
void Meta(std::string& out, const Catalogue& catalogue, uint32_t row) {
    // Gathered apart from out, so that a work with neither series nor year gets no empty
    // paragraph, and so that the dot goes in only between two parts.
    std::string meta;
    const std::string serie = Cell(catalogue, row, Series);
    if (!serie.empty()) {
        Anchor(meta, Href("/serie", "name", serie), serie);
        // The number is shown only beside a series, as it means nothing alone.
        const std::string number = Cell(catalogue, row, SeriesNumber);
        if (!number.empty()) {
            meta += ", № ";
            AppendHtml(meta, number);
        }
    }
    const std::string year = Cell(catalogue, row, Year);
    if (!year.empty()) {
        meta += meta.empty() ? "" : " · ";
        AppendHtml(meta, year);
    }
    if (!meta.empty()) {
        out += "<p class=\"meta\">";
        out += meta;
        out += "</p>";
    }
}

// Writes the download buttons. The links lead under kOpdsRoot, not under the page's own root, so
// the files come from the same addresses as the book links there.
void Downloads(std::string& out, const OpdsIndex& index, const std::string& id) {
    const std::string base = std::string(kOpdsRoot) + "/book/" + UrlEncoded(id);
    std::vector<std::pair<std::string, std::string>> files;  // href, label
    // FB2 works are offered in three forms, told apart by the ending of the address; any other
    // extension gives one button for the file as it is.
    if (EqualsIgnoringCase(index.extension, ".fb2")) {
        files = {{base + ".fb2", "FB2"}, {base + ".fb2.zip", "FB2.ZIP"}, {base + ".epub", "EPUB"}};
    } else {
        // The label is the extension without its dot, in capitals: ".pdf" becomes "PDF". Only a to
        // z are changed, so the bytes of any other UTF-8 letter stay whole.
        std::string label = index.extension.substr(index.extension.starts_with('.') ? 1 : 0);
        std::transform(label.begin(), label.end(), label.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
        files = {{base + UrlEncoded(index.extension), label}};
    }
    out += "<p class=\"get\">";
    for (const auto& [href, label] : files)
        Anchor(out, href, label,
               "class=\"btn\" download title=\"Изтегляне като " + Html(label) + "\"");
    out += "</p>";
}

// The lookup may be empty, when no work has a cover to show; it has to be tested before it is
// called.
bool HasCover(const BookExtrasLookup& extras, uint32_t row) {
    return extras && extras(row).hasCover;
}

// One work of a list. WorksPage calls it just for the rows of the page on show, so the extras are
// looked up for those alone.
void WorkItem(std::string& out, const Catalogue& catalogue, const OpdsIndex& index,
              const BookExtrasLookup& extras, uint32_t row) {
    const std::string id = Cell(catalogue, row, Id);
    out += "<li class=\"work\">";
    // The picture's alt text is empty because the title stands right beside it, and lazy loading
    // spares a phone the covers that are not scrolled to.
    if (HasCover(extras, row))
        out += "<img src=\"" + Html(std::string(kOpdsRoot) + "/thumb/" + UrlEncoded(id)) +
               "\" alt=\"\" width=\"64\" height=\"96\" loading=\"lazy\">";
    out += "<div><p>";
    const std::string title = Cell(catalogue, row, Title);
    Anchor(out, WorkHref(id), title.empty() ? "(без заглавие)" : title, "class=\"title\"");
    out += "</p><p>";
    AuthorLinks(out, catalogue, row);
    out += "</p>";
    Meta(out, catalogue, row);
    Downloads(out, index, id);
    out += "</div></li>";
}

// The counterpart of ItemsPage for works. rows is a view and has to stay valid only for the call,
// as the page is written out before it returns; key and value are what Pager must repeat to stay
// on the same list.
OpdsReply WorksPage(const Catalogue& catalogue, const OpdsIndex& index,
                    const BookExtrasLookup& extras, const Query& query, std::string out,
                    std::span<const uint32_t> rows, std::string_view path,
                    const std::string& key = {}, const std::string& value = {}) {
    const size_t begin = std::min(rows.size(), (query.page - 1) * kOpdsPageSize);
    const size_t end = std::min(rows.size(), begin + kOpdsPageSize);
    out += "<p class=\"count\">Произведения: " + std::to_string(rows.size()) + "</p>";
    // True for a list without works and for a page past the end. In the second case the count
    // above is still the full one, and Pager still offers the way back.
    if (begin == end)
        out += "<p>Няма произведения тук.</p>";
    else
        out += "<ol class=\"works\">";
    for (size_t i = begin; i < end; ++i)
        WorkItem(out, catalogue, index, extras, rows[i]);
    if (begin != end)
        out += "</ol>";
    Pager(out, path, key, value, query.page, rows.size());
    return Finish(std::move(out));
}

// The first step of every trail. It points at "/", which PageRespond answers with the same start
// page as the root.
const Crumb kHome{"Начало", "/"};

// The counts are of works, not of authors or series, and come ready from the index, so the start
// page needs no pass over the catalogue.
OpdsReply Start(const OpdsIndex& index) {
    const std::vector<Item> items = [&] {
        std::vector<Item> list = {
            {"По автор", Href("/authors"), index.authoredWorks},
            {"По поредица", Href("/series"), index.seriesWorks},
            {"По етикет", Href("/labels"), index.labelledWorks},
            {"По форма", Href("/forms"), index.formWorks},
            {"Най-нови", Href("/new"), index.newest.size()},
            {"С най-висока оценка", Href("/rated"), index.bestRated.size()},
            {"Според текущите критерии", Href("/current"), index.Current().size()},
        };
        // The saved filters follow the fixed lists in the index's order. The name is the key
        // /filter searches by, so it goes into the link without the word put before it in the
        // title.
        for (const auto& [name, rows] : index.filters)
            list.push_back({"Филтър: " + name, Href("/filter", "name", name), rows.size()});
        return list;
    }();
    std::string out = Head("Каталог", {});
    out += "<p class=\"count\">Произведения с файл: " + std::to_string(index.present.size()) +
           "</p><ul class=\"nav\">";
    for (const Item& item : items)
        ItemLine(out, item);
    out += "</ul>";
    return Finish(std::move(out));
}

// The page of one work: what a list shows, and its cover, form, labels and annotation.
OpdsReply WorkPage(const Catalogue& catalogue, const OpdsIndex& index,
                   const BookExtrasLookup& extras, const std::string& id) {
    const std::optional<uint32_t> present = PresentRowOfId(catalogue, index, id);
    if (!present)
        return ErrorPage(404);
    const uint32_t row = *present;
    // Looked up once and kept, as the cover and the annotation are both read from it further down.
    const BookExtras more = extras ? extras(row) : BookExtras{};
    const std::string title = Cell(catalogue, row, Title);
    std::string out = Head(title.empty() ? "(без заглавие)" : title, {kHome});
    out += "<div class=\"book\"><p>";
    AuthorLinks(out, catalogue, row);
    out += "</p>";
    Meta(out, catalogue, row);
    // The form and then the labels, gathered apart as in Meta: the dot goes only between parts,
    // and no paragraph is written when there are none.
    std::string about;
    const std::string form = Cell(catalogue, row, Form);
    if (!form.empty())
        Anchor(about, Href("/form", "name", form), form);
    const std::string labels = catalogue.works.Text(row, Labels);
    for (std::string_view label : Split(labels, '|')) {
        label = TrimSpaces(label);
        if (label.empty())
            continue;
        about += about.empty() ? "" : " · ";
        Anchor(about, Href("/label", "name", label), label);
    }
    if (!about.empty())
        out += "<p class=\"meta\">" + about + "</p>";
    Downloads(out, index, id);
    if (more.hasCover)
        out += "<img class=\"cover\" src=\"" +
               Html(std::string(kOpdsRoot) + "/cover/" + UrlEncoded(id)) + "\" alt=\"Корица\">";
    // Each line of the annotation becomes a paragraph and blank lines are dropped. The text is
    // escaped, so any tags in it show as text.
    for (std::string_view paragraph : Split(more.annotation, '\n'))
        if (!TrimBlanks(paragraph).empty())
            out += "<p>" + Html(paragraph) + "</p>";
    out += "</div>";
    return Finish(std::move(out));
}

// Lists the works found and, on the first page only, the authors whose names contain the words.
OpdsReply Search(const Catalogue& catalogue, const OpdsIndex& index, const BookExtrasLookup& extras,
                 const Query& query) {
    const std::string words(TrimSpaces(query.Value("q")));
    // No words is not an error: the page comes with its search box and a hint.
    if (words.empty())
        return Finish(Head("Търсене", {kHome}) +
                      "<p>Напишете част от заглавие или от името на автор.</p>");
    std::string out = Head("Търсене: " + words, {kHome}, words);
    // The authors the words name lead to all their works at once.
    if (query.page == 1) {
        // Both sides are folded, and the words are sought as one run of text: they match inside a
        // name too, but "b a" does not find "a b".
        const std::string needle = FoldCase(words);
        std::vector<Item> authors;
        size_t more = 0;
        for (const auto& [name, rows] : index.authors) {
            if (FoldCase(name).find(needle) == std::string::npos)
                continue;
            // Shows the first ten in the index's order but goes on through the rest to count them:
            // 23 matches give ten links and a line that says 13 more.
            if (authors.size() < 10)
                authors.push_back(
                    {std::string(name), Href("/author", "name", std::string(name)), rows.size()});
            else
                ++more;
        }
        if (!authors.empty()) {
            out += "<h2>Автори</h2><ul class=\"nav\">";
            for (const Item& item : authors)
                ItemLine(out, item);
            out += "</ul>";
            if (more > 0)
                out += "<p class=\"count\">и още " + std::to_string(more) + "</p>";
        }
    }
    // The words go along as q, so that the links to further pages repeat the search.
    return WorksPage(catalogue, index, extras, query, std::move(out),
                     OpdsSearch(catalogue, index, words), "/search", "q", words);
}

}  // namespace

// Tells whether a path is for PageRespond. After the root there must be a slash or nothing, so a
// longer name that merely begins with the same letters is not taken.
bool IsPagePath(std::string_view path) {
    return path == "/" || path == kPageRoot ||
           (path.starts_with(kPageRoot) && path.substr(kPageRoot.size()).starts_with('/'));
}

// Answers one request. The query is checked before the path, so a malformed one gets 400 on every
// page, even one that would not read it.
OpdsReply PageRespond(const Catalogue& catalogue, const OpdsIndex& index, std::string_view path,
                      std::string_view query, const BookExtrasLookup& extras) {
    const std::optional<Query> q = ParseQuery(query);
    if (!q)
        return ErrorPage(400);
    if (path == "/" || path == kRoot || path == kRoot + "/")
        return Start(index);
    // Also makes the substr below right: past this point the path is longer than the root, and
    // page begins with its slash.
    if (!path.starts_with(kRoot + "/"))
        return ErrorPage(404);
    const std::string_view page = path.substr(kRoot.size());
    const Crumb byAuthor{"По автор", Href("/authors")};

    if (page == "/authors") {
        // Without a letter this is the list of letters, with one it is the authors under it. count
        // is asked, not Value, so that an empty letter is looked up like any other and not taken
        // for the list.
        if (!q->values.count("letter")) {
            std::string out = Head("По автор", {kHome});
            return ItemsPage(std::move(out), index.authorLetters, *q, page, {}, {},
                             [&](const OpdsLetter& letter) {
                                 return Item{letter.letter,
                                             Href("/authors", "letter", letter.letter),
                                             letter.works};
                             });
        }
        const std::string letter = q->Value("letter");
        const OpdsLetter* found = index.FindLetter(letter);
        if (!found)
            return ErrorPage(404);
        std::string out = Head(letter, {kHome, byAuthor});
        return ItemsPage(std::move(out), index.AuthorsOf(*found), *q, page, "letter", letter,
                         [&](const OpdsGroups::Group& author) {
                             const std::string name(author.first);
                             return Item{name, Href("/author", "name", name), author.second.size()};
                         });
    }
    // The path of one group, the path of the list of them, the list's title, and the groups
    // themselves.
    struct Group {
        std::string_view one, all, title;
        const OpdsGroups* groups;
    };
    // The author row serves /author and the trail above it; /authors itself has returned already
    // in the branch above, which goes by letters.
    const Group groups[] = {
        {"/author", "/authors", "По автор", &index.authors},
        {"/serie", "/series", "По поредица", &index.series},
        {"/label", "/labels", "По етикет", &index.labels},
        {"/form", "/forms", "По форма", &index.forms},
    };
    for (const Group& g : groups) {
        const Crumb up{std::string(g.title), Href(g.all)};
        if (page == g.all) {
            std::string out = Head(g.title, {kHome});
            return ItemsPage(std::move(out), *g.groups, *q, page, {}, {}, [&](const auto& group) {
                const std::string name(group.first);
                return Item{name, Href(g.one, "name", name), group.second.size()};
            });
        }
        if (page == g.one) {
            const std::string name = q->Value("name");
            // it->second is a view of rows held by the index, so it outlives the iterator and no
            // rows are copied.
            const auto it = g.groups->find(name);
            if (it == g.groups->end())
                return ErrorPage(404);
            return WorksPage(catalogue, index, extras, *q, Head(name, {kHome, up}), it->second,
                             page, "name", name);
        }
    }
    // The lists that need no parameter but the page. The rows are views into the index, and
    // Current() picks between the present works and the selected ones.
    const struct {
        std::string_view path, title;
        std::span<const uint32_t> rows;
    } lists[] = {
        {"/new", "Най-нови", index.newest},
        {"/rated", "С най-висока оценка", index.bestRated},
        {"/current", "Според текущите критерии", index.Current()},
    };
    for (const auto& list : lists)
        if (page == list.path)
            return WorksPage(catalogue, index, extras, *q, Head(list.title, {kHome}), list.rows,
                             page);
    if (page == "/filter") {
        const std::string name = q->Value("name");
        // The first filter of that name wins, should two share it. A filter the index left out is
        // not found and gets 404.
        for (const auto& [filterName, rows] : index.filters)
            if (filterName == name)
                return WorksPage(catalogue, index, extras, *q, Head("Филтър: " + name, {kHome}),
                                 rows, page, "name", name);
        return ErrorPage(404);
    }
    if (page == "/search")
        return Search(catalogue, index, extras, *q);
    if (page == "/work")
        return WorkPage(catalogue, index, extras, q->Value("id"));
    return ErrorPage(404);
}

}  // namespace pf
