// The documents that browsers and feed readers fetch beside the search endpoints: the
// OpenSearch description (/opensearch.xml), through which a browser adds the server as a
// search engine, and the stylesheet (/rss.xsl) that the RSS feed names, which shows the feed as
// a readable list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sondrel::httpapi {

// The OpenSearch 1.1 description of a server called `name` that clients reach at `baseURL`
// (without a trailing "/"): URL templates for RSS, JSON and suggestions, and for the results
// page when `uiEnabled`. Both texts are escaped for XML.
std::string openSearchDescription(std::string_view name, std::string_view baseURL, bool uiEnabled);

// "http://" and `host` when it is a Host header's value (a name, an IPv4 address or a bracketed
// IPv6 address, then an optional port); nothing for anything else, which must not reach a
// document that clients follow.
std::optional<std::string> baseURLFromHost(std::string_view host);

// An XSLT 1.0 stylesheet for the RSS feed: the channel's title and each item's title, link,
// description and date. Only http and https links become links.
extern const std::string_view kRSSStylesheet;

}  // namespace sondrel::httpapi
