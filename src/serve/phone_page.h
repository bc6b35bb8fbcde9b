#pragma once
// The page a phone's browser reads at "/": the feeds' navigation and search as small HTML made
// on the server, with covers and download buttons, so that no script is needed. Made from the
// catalogue and its index of present works; nothing here reads a file or a path of the request.

#include <string_view>

#include "catalogue/catalogue.h"
#include "serve/book_extras.h"
#include "serve/opds_feeds.h"
#include "serve/opds_index.h"

namespace pf {

// The page's own paths lie under this; "/" is its start.
inline constexpr std::string_view kPageRoot = "/b";
inline constexpr std::string_view kPageType = "text/html; charset=utf-8";

// Whether the page answers the path: "/" and what lies under kPageRoot.
bool IsPagePath(std::string_view path);

// `path` is the request path without its query, `query` what follows "?" (as for the feeds).
// A path that names no page is a 404, a malformed query a 400, both as the server's error
// pages. `extras` may be empty: then no work shows a cover.
OpdsReply PageRespond(const Catalogue& catalogue, const OpdsIndex& index, std::string_view path,
                      std::string_view query, const BookExtrasLookup& extras);

}  // namespace pf
