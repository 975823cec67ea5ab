/*
 * Produces what a client needs to use this server as a search provider: an OpenSearch description,
 * a base URL derived from a Host value, and a stylesheet that shows the RSS output as a page. The
 * description takes its base URL as an argument and puts it in front of each endpoint path. Host
 * text is checked character by character before it becomes a URL, and text placed in the XML goes
 * through the shared escaping.
 */
#include "httpapi/client_documents.h"

#include <algorithm>

#include "search/response.h"

namespace sondrel::httpapi {
namespace {

// Plain range comparisons, so these tests do not depend on the locale and accept no byte outside
// ASCII.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHostChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}
bool isIPv6Char(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// A DNS name is at most 253 bytes; an address in brackets is shorter.
constexpr std::size_t kMaxHostBytes = 255;

// The URL is escaped because its "&" would break the attribute: "&format=rss" is written as
// "&amp;format=rss". The type is written as it stands, so pass only text that needs no escaping.
void appendURLTemplate(std::string_view type, std::string_view url, std::string& out) {
  out.append("  <Url type=\"").append(type).append("\" method=\"get\" template=\"");
  search::xmlEscape(url, out);
  out.append("\"/>\n");
}

}  // namespace

// `baseURL` should not end in "/", since each path appended to it starts with one. The
// {searchTerms} marker stays literal for the client to fill in.
std::string openSearchDescription(std::string_view name, std::string_view baseURL, bool uiEnabled) {
  const std::string base(baseURL);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">\n"
      "  <ShortName>";
  search::xmlEscape(name, out);
  out.append("</ShortName>\n  <Description>");
  search::xmlEscape("Search with ", out);
  search::xmlEscape(name, out);
  out.append(
      "</Description>\n"
      "  <InputEncoding>UTF-8</InputEncoding>\n"
      "  <OutputEncoding>UTF-8</OutputEncoding>\n");
  if (uiEnabled) appendURLTemplate("text/html", base + "/search?q={searchTerms}&format=html", out);
  appendURLTemplate("application/rss+xml", base + "/search?q={searchTerms}&format=rss", out);
  appendURLTemplate("application/json", base + "/search?q={searchTerms}&format=json", out);
  appendURLTemplate("application/x-suggestions+json", base + "/autocompleter?q={searchTerms}", out);
  // Written out by hand because this entry needs a rel attribute and has no method, unlike those
  // of appendURLTemplate.
  out.append("  <Url type=\"application/opensearchdescription+xml\" rel=\"self\" template=\"");
  search::xmlEscape(base + "/opensearch.xml", out);
  out.append("\"/>\n</OpenSearchDescription>\n");
  return out;
}

// Accepts a name or a bracketed IPv6 address with an optional port, and gives nothing for other
// input. In "[::1]:8080" the bracket closes at index 4, so the name ends at 5 and ":8080" is left
// as the port.
std::optional<std::string> baseURLFromHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostBytes) return std::nullopt;
  std::size_t nameEnd = 0;
  if (host.front() == '[') {
    nameEnd = host.find(']');
    // An end at index 1 means empty brackets, "[]".
    if (nameEnd == std::string_view::npos || nameEnd == 1 ||
        !std::all_of(host.begin() + 1, host.begin() + static_cast<std::ptrdiff_t>(nameEnd),
                     isIPv6Char)) {
      return std::nullopt;
    }
    ++nameEnd;
  } else {
    // Without a colon, find gives npos and min turns it into the full length, leaving the port
    // empty. A leading colon gives 0, an empty name.
    nameEnd = std::min(host.find(':'), host.size());
    if (nameEnd == 0 ||
        !std::all_of(host.begin(), host.begin() + static_cast<std::ptrdiff_t>(nameEnd),
                     isHostChar)) {
      return std::nullopt;
    }
  }
  const std::string_view port = host.substr(nameEnd);
  // The size includes the colon, so 2 to 6 means one to five digits. Text after a closing bracket
  // that does not start with a colon is refused here too.
  if (!port.empty() && (port.front() != ':' || port.size() < 2 || port.size() > 6 ||
                        !std::all_of(port.begin() + 1, port.end(), isDigit))) {
    return std::nullopt;
  }
  return "http://" + std::string(host);
}

// The text starts right after the opening delimiter because an XML declaration must come first in
// its document. The "xsl" delimiter is needed: the link test contains a parenthesis followed by a
// quote, which would end an undelimited raw string. Only http and https links become anchors; an
// item with another link shows its title as plain text.
const std::string_view kRSSStylesheet = R"xsl(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:template match="/">
    <xsl:apply-templates select="rss/channel"/>
  </xsl:template>
  <xsl:template match="/rss/channel">
    <html lang="en">
      <head>
        <meta charset="UTF-8"/>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <meta name="referrer" content="no-referrer"/>
        <title><xsl:value-of select="title"/></title>
        <style>
          :root { color-scheme: light dark; }
          body { font-family: system-ui, sans-serif; max-width: 48rem; margin: 0 auto; padding: 1rem; line-height: 1.4; }
          li { margin-bottom: 1rem; }
          .url, .date { font-size: 0.875rem; opacity: 0.75; word-break: break-all; }
        </style>
      </head>
      <body>
        <main>
          <h1><xsl:value-of select="title"/></h1>
          <p><xsl:value-of select="description"/></p>
          <ol>
            <xsl:for-each select="item">
              <li>
                <xsl:choose>
                  <xsl:when test="starts-with(link, 'https://') or starts-with(link, 'http://')">
                    <a href="{link}" rel="noreferrer noopener"><xsl:value-of select="title"/></a>
                  </xsl:when>
                  <xsl:otherwise><xsl:value-of select="title"/></xsl:otherwise>
                </xsl:choose>
                <div class="url"><xsl:value-of select="link"/></div>
                <xsl:if test="pubDate"><div class="date"><xsl:value-of select="pubDate"/></div></xsl:if>
                <p><xsl:value-of select="description"/></p>
              </li>
            </xsl:for-each>
          </ol>
        </main>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
)xsl";

}  // namespace sondrel::httpapi
