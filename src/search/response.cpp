/*
 * Writes a SearchResponse out as JSON, CSV or RSS text. renderSearchResponse looks the format up
 * in contentTypeOf, hands JSON to the contracts writer, and for the other two reserves an
 * estimated size before writeCSV or writeRSS appends to the body. CSV cells go through
 * appendCSVField and response text in RSS through xmlEscape, so each format has one place where
 * quoting is decided. Nothing is kept between calls. The small helpers at the end turn absent or
 * wrongly typed JSON members into empty text, so the writers need no checks of their own.
 */
#include "search/response.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "json/number.h"
#include "text/form.h"
#include "text/strings.h"
#include "text/url.h"
#include "text/utf8.h"
#include "text/word_bytes.h"

namespace sondrel::search {
namespace {

using contracts::SearchResponse;

// U+FFFD in UTF-8, put in place of what XML cannot hold.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// ---- CSV -------------------------------------------------------------------------------

bool csvNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  // A lone \. is an end-of-data mark to some CSV loaders, so it is quoted to stay text.
  if (field == "\\.") return true;
  // A plain loop: find_first_of runs memchr over the set once per byte.
  for (char c : field) {
    // These would end the cell or the row, or be taken for quoting, if they stood bare.
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  // A leading space is quoted because some readers trim it. The field is not empty here, so there
  // is a character to decode.
  return text::isUnicodeSpace(text::decodeRune(field, 0).rune);
}

// Appends one cell, quoted only when needed. For a"b the loop copies a" and adds a second quote,
// then the tail b and the closing quote follow, giving "a""b". Line breaks inside a quoted cell
// stay as they are.
void appendCSVField(std::string_view field, std::string& out) {
  if (!csvNeedsQuotes(field)) {
    out.append(field);
    return;
  }
  out += '"';
  std::size_t start = 0;
  for (std::size_t quote; (quote = field.find('"', start)) != std::string_view::npos;
       start = quote + 1) {
    out.append(field.substr(start, quote + 1 - start)).append("\"");  // the quote doubled
  }
  out.append(field.substr(start)).append("\"");
}

using CSVRow = std::array<std::string_view, 7>;

// The column order that each row built in writeCSV must follow.
constexpr CSVRow kCSVHeader = {"title", "url", "content", "host", "engine", "score", "type"};

void appendCSVRow(const CSVRow& row, std::string& out) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ',';
    appendCSVField(row[i], out);
  }
  out += '\n';
}

// ---- RSS -------------------------------------------------------------------------------

bool isXMLChar(char32_t r) {
  // The characters that XML 1.0 allows. Surrogates, U+FFFE, U+FFFF and most control characters are
  // outside it, and a parser rejects a document holding one, even as a character reference.
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// Tab and line breaks become references because a parser would otherwise turn them into blanks
// inside an attribute, such as searchTerms in writeRSS. An empty result means that the byte has no
// entity.
constexpr std::string_view xmlEntity(char c) {
  switch (c) {
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\t':
      return "&#x9;";
    case '\n':
      return "&#xA;";
    case '\r':
      return "&#xD;";
    default:
      return {};
  }
}

// The bytes that xmlEscape cannot copy without a look: an entity's, a control byte, or the
// start or continuation of a multi-byte character.
constexpr std::array<bool, 256> kXMLCare = [] {
  std::array<bool, 256> care{};
  for (std::size_t c = 0; c < 256; ++c) {
    // Asking xmlEntity keeps this table in step when an entity is added there.
    care[c] = c < 0x20 || c >= 0x80 || !xmlEntity(static_cast<char>(c)).empty();
  }
  return care;
}();

// Whether any of the eight bytes of `w` needs a look from xmlEscape (see kXMLCare): one from
// 0x80 on, one below 0x20, or one of the five that have entities.
bool wordNeedsXMLCare(std::uint64_t w) {
  // Must flag each byte that kXMLCare marks, or xmlEscape would skip it and copy it raw. Tab and
  // line breaks fall under the test below 0x20, so a new entity for a printable character has to
  // be added here by hand. A needless hit costs only time, as the byte loop looks again.
  const auto equal = [w](char c) { return text::wordBytesEqual(w, static_cast<unsigned char>(c)); };
  return (text::wordBytesFrom80(w) | text::wordBytesBelow(w, 0x20) | equal('"') | equal('\'') |
          equal('&') | equal('<') | equal('>')) != 0;
}

// "<tag>" escaped text "</tag>"
void appendElement(std::string_view tag, std::string_view value, std::string& out) {
  // The tag is written unescaped, so it has to be a valid element name.
  out.append("<").append(tag).append(">");
  xmlEscape(value, out);
  out.append("</").append(tag).append(">");
}

void appendItem(const contracts::MainResult& r, std::string& out) {
  out.append("<item>");
  appendElement("title", r.title, out);
  out.append("<type>result</type>");
  appendElement("link", orEmpty(r.url), out);
  appendElement("description", r.content, out);
  // A blank date leaves the element out, while an empty link or description still gets one.
  if (r.pubdate && !text::trimSpace(*r.pubdate).empty()) appendElement("pubDate", *r.pubdate, out);
  out.append("</item>");
}

// The media type of a rendered format; empty for any other.
std::string_view contentTypeOf(std::string_view format) {
  // Matching is exact and in lower case. "html", which request parsing accepts, has no entry here,
  // so renderSearchResponse refuses it.
  if (format == "json") return "application/json; charset=utf-8";
  if (format == "csv") return "text/csv; charset=utf-8";
  if (format == "rss") return "text/xml; charset=utf-8";
  return {};
}

}  // namespace

bool isRenderedFormat(std::string_view format) { return !contentTypeOf(format).empty(); }

Result<RenderedResponse> renderSearchResponse(std::string_view format, const SearchResponse& resp) {
  RenderedResponse rendered{contentTypeOf(format), {}};
  if (rendered.contentType.empty()) return fail("unsupported format: " + std::string(format));
  std::string& body = rendered.body;
  if (format == "json") {
    // The writer makes room for the document itself.
    if (auto written = contracts::writeSearchResponseJSON(resp, body); !written)
      return fail(std::move(written.error()));
    body += '\n';
    return rendered;
  }
  body.reserve(estimateRenderedSize(resp));
  if (format == "csv") {
    writeCSV(body, resp);
  } else {
    // Only "rss" is left, since a format without a media type has already failed.
    writeRSS(body, resp);
  }
  return rendered;
}

void writeCSV(std::string& out, const SearchResponse& resp) {
  appendCSVRow(kCSVHeader, out);
  for (const auto& r : items(resp.results)) {
    std::string_view url = orEmpty(r.url);
    // The row holds only views, so the text of the score needs a local that lives through the
    // call.
    std::string score = positionalDecimal(r.score);
    appendCSVRow({r.title, url, r.content, hostFromURL(url), r.engine, score, "result"}, out);
  }
  // Answers are free-form JSON: a missing or non-string member gives an empty cell, and a null
  // answer gives the row ",,,,,,answer".
  for (const auto& answer : items(resp.answers)) {
    std::string_view url = asString(member(answer, "url"));
    std::string score = scoreString(member(answer, "score"));
    appendCSVRow({asString(member(answer, "title")), url, asString(member(answer, "content")),
                  hostFromURL(url), asString(member(answer, "engine")), score, "answer"},
                 out);
  }
  // Suggestions and corrections put their text in the title column and leave the rest empty, so
  // that every row has seven cells.
  for (std::string_view suggestion : items(resp.suggestions)) {
    appendCSVRow({suggestion, "", "", "", "", "", "suggestion"}, out);
  }
  for (std::string_view correction : items(resp.corrections)) {
    appendCSVRow({correction, "", "", "", "", "", "correction"}, out);
  }
}

void writeRSS(std::string& out, const SearchResponse& resp) {
  const std::string& q = resp.query;
  const std::string count = std::to_string(resp.numberOfResults);
  out.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<?xml-stylesheet href=\"/rss.xsl\" type=\"text/xsl\"?>\n"
      "<rss version=\"2.0\"\n"
      "     xmlns:opensearch=\"http://a9.com/-/spec/opensearch/1.1/\"\n"
      "     xmlns:atom=\"http://www.w3.org/2005/Atom\">\n"
      "  <channel>\n"
      "    <title>");
  xmlEscape("Sondrel search: ", out);
  xmlEscape(q, out);
  out.append("</title>\n    <link>");
  // Escaped twice, for two readers: queryEscape keeps the query inside its URL parameter, and
  // xmlEscape then makes the URL fit for XML.
  xmlEscape("/search?q=" + text::queryEscape(q), out);
  out.append("</link>\n    <description>");
  xmlEscape("Search results for \"", out);
  xmlEscape(q, out);
  xmlEscape("\" - Sondrel", out);
  out.append("</description>\n    <opensearch:totalResults>")
      .append(count)
      .append("</opensearch:totalResults>\n")
      .append("    <opensearch:startIndex>1</opensearch:startIndex>\n")
      .append("    <opensearch:itemsPerPage>")
      .append(count)
      .append("</opensearch:itemsPerPage>\n")
      .append(
          "    <atom:link rel=\"search\" type=\"application/opensearchdescription+xml\" "
          "href=\"/opensearch.xml\"/>\n")
      .append("    <opensearch:Query role=\"request\" searchTerms=\"");
  // This one stands inside an attribute, so the escaping of the double quote is what keeps the
  // query from ending it early.
  xmlEscape(q, out);
  out.append("\" startPage=\"1\" />\n    ");
  for (const auto& r : items(resp.results)) appendItem(r, out);
  out.append("\n  </channel>\n</rss>\n");
}

// Copies unchanged stretches in one piece and breaks them only for a replacement. For "a<b", i
// stops at 1, "a" and "&lt;" are appended, copied becomes 2, and the last line adds "b".
void xmlEscape(std::string_view s, std::string& out) {
  std::size_t copied = 0;  // s[copied, i) is still to be copied as it is
  std::size_t i = 0;
  while (i < s.size()) {
    // Most text is plain printable ASCII: skip it eight bytes at a time, then a byte at a time.
    for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
      // memcpy because the text may start at any alignment. The loop stops at the word that holds
      // a special byte, and the byte loop below finds which one.
      std::memcpy(&w, s.data() + i, 8);
      if (wordNeedsXMLCare(w)) break;
    }
    while (i < s.size() && !kXMLCare[static_cast<unsigned char>(s[i])]) ++i;
    if (i == s.size()) break;
    std::string_view replacement;
    std::size_t size = 1;
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      const text::DecodedRune decoded = text::decodeRune(s, i);
      size = decoded.size;
      // Bad UTF-8 and characters outside XML are replaced. A good character leaves the replacement
      // empty and stays in the pending stretch.
      if (decoded.rune == text::kInvalidRune || !isXMLChar(decoded.rune)) {
        replacement = kReplacementChar;
      }
    } else {
      replacement = xmlEntity(s[i]);
      if (replacement.empty()) replacement = kReplacementChar;  // a control byte
    }
    if (!replacement.empty()) {
      out.append(s.substr(copied, i - copied)).append(replacement);
      copied = i + size;
    }
    // The decoded size must be at least 1 even for a bad byte, or the loop would not end.
    i += size;
  }
  out.append(s.substr(copied));
}

std::size_t estimateRenderedSize(const SearchResponse& resp) {
  // A reply of many empty results must not make room for what they will not fill.
  constexpr std::size_t kMaxEstimate = std::size_t{1} << 20;
  // A guess for reserve only: a longer body still grows. With an 8-byte query and no results it is
  // 1040 + 130 = 1170 bytes.
  std::size_t size = 1024 + 2 * resp.query.size();
  for (const auto& r : items(resp.results)) {
    // The URL counts twice because CSV writes its host again in a column of its own.
    size += 160 + r.title.size() + r.content.size() + r.engine.size() + 2 * orEmpty(r.url).size() +
            orEmpty(r.pubdate).size();
  }
  return std::min(size + size / 8, kMaxEstimate);
}

std::string_view hostFromURL(std::string_view urlStr) {
  if (text::trimSpace(urlStr).empty()) return {};
  std::string storage;
  auto parsed = text::parseLenientURL(urlStr, storage);
  if (!parsed || !parsed->has_authority()) return {};
  // The view returned has to point into urlStr, because `storage` is gone after the return. The
  // port stays in it, but user information does not.
  return text::sourceOf(urlStr, *parsed, parsed->encoded_host_and_port());
}

std::string positionalDecimal(double d) {
  // NaN and the infinities have no positional digits, so they are named before the formatter runs.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[json::kMaxPositionalSize];
  return std::string(buf, json::formatPositional(d, buf));
}

std::string scoreString(const json::Value* v) {
  if (v == nullptr) return {};
  // Number text must parse to its end and within the range of a double, otherwise the cell stays
  // empty.
  if (const auto* n = v->getNumberText()) {
    double d = 0;
    const char* end = n->text.data() + n->text.size();
    auto [ptr, ec] = std::from_chars(n->text.data(), end, d);
    if (ec != std::errc{} || ptr != end) return {};
    return positionalDecimal(d);
  }
  // Integers skip the double, which would turn 9007199254740993 into 9007199254740992.
  if (const auto* i = v->getInt()) return std::to_string(*i);
  if (const auto* d = v->getDouble()) return positionalDecimal(*d);
  return {};
}

// Null for a null object as well as for an absent key, so calls can be nested into asString or
// scoreString without a check.
const json::Value* member(const contracts::JsonObjectRef& object, std::string_view key) {
  return object ? object->find(key) : nullptr;
}

// The view points into the JSON value and is good only while that lives. A missing value and an
// empty string look the same to the caller.
std::string_view asString(const json::Value* v) {
  const json::Text* s = v ? v->getString() : nullptr;
  return s ? s->view() : std::string_view();
}

}  // namespace sondrel::search
