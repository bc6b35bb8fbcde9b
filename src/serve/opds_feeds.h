#pragma once
// The OPDS 1.2 catalogue as text: the answer to one request path and query, made from the
// catalogue and its index of present works. Nothing here reads a file or a path of the request.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "serve/book_extras.h"
#include "serve/opds_index.h"

namespace pf {

inline constexpr size_t kOpdsPageSize = 50;
inline constexpr size_t kOpdsMaxPageSize = 200;
inline constexpr std::string_view kOpdsRoot = "/opds";
inline constexpr std::string_view kNavigationType =
    "application/atom+xml;profile=opds-catalog;kind=navigation";
inline constexpr std::string_view kAcquisitionType =
    "application/atom+xml;profile=opds-catalog;kind=acquisition";
inline constexpr std::string_view kOpenSearchType = "application/opensearchdescription+xml";

struct OpdsReply {
    int status = 200;
    std::string contentType;
    std::string body;
};

// `path` is the request path without its query, `query` what follows "?" (both still
// percent-encoded). A path that names no feed is a 404, a malformed query a 400. With extras,
// each work's entry also gives its annotation, language and cover.
OpdsReply OpdsRespond(const Catalogue& catalogue, const OpdsIndex& index, std::string_view path,
                      std::string_view query, const BookExtrasLookup& extras = {});

// The media types of the downloads, by the extension of the file sent (".fb2", ".fb2.zip",
// ".epub", or whatever the settings' extension is).
std::string_view DownloadMediaType(std::string_view extension);

// The present works whose title or authors hold the words, case folded (Latin and Cyrillic), in
// work-number order: what the feeds' search and the page's find.
OpdsRows OpdsSearch(const Catalogue& catalogue, const OpdsIndex& index, std::string_view words);

// Text for XML character data and attribute values, and the same appended to out.
std::string XmlEscaped(std::string_view text);
void AppendXmlEscaped(std::string& out, std::string_view text);
// The query value percent-encoded for a URL (RFC 3986 unreserved characters kept).
std::string UrlEncoded(std::string_view text);
// Percent-decoding; "+" is a space. Nothing when a "%" is not followed by two hex digits or the
// text decodes to a NUL.
std::optional<std::string> UrlDecoded(std::string_view text);
// The decoded keys and values of a query (a later key wins); nothing when one cannot be decoded.
std::optional<std::map<std::string, std::string>> QueryValues(std::string_view text);

}  // namespace pf
