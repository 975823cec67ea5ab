/*
 * Builds both pages by appending to one string, so the order of the calls is the order of the
 * page, and an element opened by one append has to be closed by a later one. Text from the request
 * or an engine goes through appendEscaped, while fixed markup, labels and ids are written raw. The
 * request's settings flow through carriedFields into the hidden form inputs and into the links to
 * other searches. The style text ties the pages to pageSecurityPolicy, which names it by its hash.
 */
#include "search/results_page.h"

#include <openssl/evp.h>

#include <string>

#include "text/form.h"
#include "text/strings.h"

namespace sondrel::search {
namespace {

using contracts::MainResult;
using contracts::SearchRequest;
using contracts::SearchResponse;

// RenderedResponse keeps only a view of its content type, so the text needs static storage.
constexpr std::string_view kContentType = "text/html; charset=utf-8";

// System fonts only; colours follow the reader's light or dark preference. The policy allows
// exactly this text by its hash, so any change here is picked up there.
constexpr std::string_view kStyle = R"(
:root{color-scheme:light dark;--fg:#1b1b1b;--bg:#fff;--muted:#5a5a5a;--link:#1a4fb5;--url:#1d6b32;--line:#d4d4d4}
@media (prefers-color-scheme:dark){:root{--fg:#e8e8e8;--bg:#141414;--muted:#a9a9a9;--link:#8db4ff;--url:#86d398;--line:#3c3c3c}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:48rem;padding:0 1rem 2rem;font:1rem/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif;color:var(--fg);background:var(--bg);overflow-wrap:anywhere}
a{color:var(--link)}
:focus-visible{outline:3px solid var(--link);outline-offset:2px}
.skip{position:absolute;left:-100vw}.skip:focus{left:1rem;top:.5rem;background:var(--bg);padding:.25rem .5rem}
header{padding:1rem 0;border-bottom:1px solid var(--line)}
.name{font-size:1.25rem;font-weight:700;margin:0 0 .5rem}
form{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:end}
label{display:flex;flex-direction:column;font-size:.875rem;color:var(--muted)}
.q{flex:1 1 16rem}
input,select,button{font:inherit;color:inherit;background:var(--bg);border:1px solid var(--muted);border-radius:.375rem;padding:.375rem .5rem;min-height:2.5rem}
button{background:var(--link);color:var(--bg);border-color:var(--link);font-weight:600;padding:.375rem 1rem}
h1{font-size:1rem;font-weight:400;color:var(--muted);margin:1rem 0}
h2{font-size:1.0625rem;margin:0}
section h2{font-size:1rem;margin:1.5rem 0 .5rem}
ol.results{list-style:none;padding:0;margin:0}
ol.results li{padding:.75rem 0;border-bottom:1px solid var(--line)}
.url{color:var(--url);font-size:.875rem;margin:.125rem 0}
.content{margin:.25rem 0}
.meta{color:var(--muted);font-size:.8125rem;margin:0}
.answer{border:1px solid var(--line);border-radius:.5rem;padding:.5rem .75rem;margin:.5rem 0}.answer p,.answer h3{margin:0}
nav.pages{display:flex;gap:1.5rem;align-items:center;margin:1.5rem 0}
nav.pages a,ul.links a{display:inline-block;padding:.25rem 0}
ul.links{padding-left:1.25rem;margin:0}
)";

// The base64 SHA-256 of kStyle, as a style-src hash source needs it. A browser hashes every byte
// between the style tags, so the newline that opens the raw string counts too.
std::string styleHash() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(kStyle.data(), kStyle.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a NUL.
  // For the 32 bytes of SHA-256 that is 4 * ((32 + 2) / 3) = 44 characters, 45 with the NUL.
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                      static_cast<int>(size));
  // The returned length leaves out the NUL, so this cuts it off; otherwise it would end up inside
  // the policy.
  base64.resize(static_cast<std::size_t>(written));
  return base64;
}

void appendEscaped(std::string_view s, std::string& out) { xmlEscape(s, out); }

// The parameters that a link to another page of this search, or to a suggested one, keeps:
// those a person sets in the form or the address. Never the access token, which would then
// stand in the address bar, the history and every saved link.
text::FormFields carriedFields(const SearchRequest& request, std::string_view query) {
  // The query is passed apart from the request so that a suggestion can take its place. The format
  // is named so that the link leads to a page again. The page number is left out: a link starts at
  // the first page unless appendPageLinks adds one.
  text::FormFields fields{{"q", std::string(query)}, {"format", "html"}};
  // A setting is written only when it differs from its default, which keeps the addresses short.
  // Here that is exactly one category, "general"; "general" with "news" gives "general,news".
  if (request.categories != std::vector<std::string>{"general"}) {
    fields.emplace_back("categories", text::join(request.categories, ","));
  }
  if (!request.engines.empty()) fields.emplace_back("engines", text::join(request.engines, ","));
  if (request.language != "auto") fields.emplace_back("language", request.language);
  if (request.timeRange) fields.emplace_back("time_range", *request.timeRange);
  if (request.safesearch != 0) {
    fields.emplace_back("safesearch", std::to_string(request.safesearch));
  }
  return fields;
}

// Takes the fields by value because they are moved into the encoder. `rel` is written unescaped,
// so it has to be a fixed word such as "next"; an empty one leaves the attribute out.
void appendSearchLink(text::FormFields fields, std::string_view text, std::string_view rel,
                      std::string& out) {
  out.append("<a href=\"");
  // Two encodings in this order: the form encoding makes the query string, then escaping fits its
  // "&" separators into the attribute.
  appendEscaped("/search?" + text::encodeForm(std::move(fields)), out);
  out.append("\"");
  if (!rel.empty()) out.append(" rel=\"").append(rel).append("\"");
  out.append(">");
  appendEscaped(text, out);
  out.append("</a>");
}

// `text` as a link to `url` when that is a web address, else as plain text.
void appendOutsideLink(std::string_view url, std::string_view text, std::string& out) {
  // Escaping keeps a URL inside its attribute but leaves its scheme alone, so a "javascript:" URL
  // would still be a working link without this test. An empty URL fails it too and leaves plain
  // text.
  if (!isWebLink(url)) {
    appendEscaped(text, out);
    return;
  }
  out.append("<a href=\"");
  appendEscaped(url, out);
  out.append("\" rel=\"noreferrer noopener\">");
  appendEscaped(text, out);
  out.append("</a>");
}

// Leaves the body element open for the caller to close.
void appendHead(std::string_view title, std::string& out) {
  out.append(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>");
  appendEscaped(title, out);
  // The style goes in unescaped and with nothing added around it, not even a newline: one more
  // byte and its hash would no longer match the policy, so the browser would drop the style.
  out.append("</title>\n<style>").append(kStyle).append("</style>\n</head>\n<body>\n");
}

// Neither `value` nor `label` is escaped; appendForm passes fixed texts only.
void appendOption(std::string_view value, std::string_view label, bool selected, std::string& out) {
  out.append("<option value=\"").append(value).append(selected ? "\" selected>" : "\">");
  out.append(label).append("</option>");
}

// Only `value` is escaped, so `name` has to be a fixed field name, as those of carriedFields are.
void appendHidden(std::string_view name, std::string_view value, std::string& out) {
  out.append("<input type=\"hidden\" name=\"").append(name).append("\" value=\"");
  appendEscaped(value, out);
  out.append("\">");
}

// The form, filled in from `request`. Categories, engines and language have no control of
// their own and ride along unseen, so that a new query keeps them.
void appendForm(const SearchRequest& request, std::string& out) {
  out.append(
      "<form role=\"search\" method=\"get\" action=\"/search\">\n"
      "<label class=\"q\">Search<input type=\"search\" name=\"q\" value=\"");
  appendEscaped(request.query, out);
  out.append("\" required></label>\n<label>Time<select name=\"time_range\">");
  // An absent range reads as empty and selects "Any time". A range outside the list selects no
  // option, and the browser then shows the first.
  const std::string_view range = orEmpty(request.timeRange);
  appendOption("", "Any time", range.empty(), out);
  for (const auto& [value, label] : {std::pair{"day", "Past day"},
                                     {"week", "Past week"},
                                     {"month", "Past month"},
                                     {"year", "Past year"}}) {
    appendOption(value, label, range == value, out);
  }
  out.append("</select></label>\n<label>Safe search<select name=\"safesearch\">");
  appendOption("0", "Off", request.safesearch == 0, out);
  appendOption("1", "Moderate", request.safesearch == 1, out);
  appendOption("2", "Strict", request.safesearch == 2, out);
  out.append("</select></label>\n");
  appendHidden("format", "html", out);
  // The four names skipped here already have an input in this form and would be sent twice. As "q"
  // is among them, the query passed in does not matter and is left empty.
  for (const auto& [name, value] : carriedFields(request, "")) {
    if (name != "q" && name != "format" && name != "time_range" && name != "safesearch") {
      appendHidden(name, value, out);
    }
  }
  out.append("\n<button type=\"submit\">Search</button>\n</form>\n");
}

void appendBanner(const SearchRequest& request, std::string& out) {
  out.append("<header>\n<p class=\"name\"><a href=\"/\">sondreld</a></p>\n");
  appendForm(request, out);
  out.append("</header>\n");
}

void appendResult(const MainResult& r, std::string& out) {
  const std::string_view url = orEmpty(r.url);
  out.append("<li><article><h2>");
  // A result without a title shows its URL as the heading, so that there is still something to
  // click.
  appendOutsideLink(url, r.title.empty() ? url : std::string_view(r.title), out);
  out.append("</h2>");
  // The URL is shown even when it is no web address and the heading is therefore not a link.
  if (!url.empty()) {
    out.append("<p class=\"url\">");
    appendEscaped(url, out);
    out.append("</p>");
  }
  if (!r.content.empty()) {
    out.append("<p class=\"content\">");
    appendEscaped(r.content, out);
    out.append("</p>");
  }
  out.append("<p class=\"meta\">");
  // The list of engines goes before the single name when it has entries: "a" and "b" give "a, b".
  appendEscaped(r.engines && !r.engines->empty() ? text::join(*r.engines, ", ") : r.engine, out);
  // Trimmed first, so a date of nothing but spaces leaves no dangling dot.
  if (const std::string_view date = text::trimSpace(orEmpty(r.pubdate)); !date.empty()) {
    out.append(" \xC2\xB7 ");  // a middle dot
    appendEscaped(date, out);
  }
  out.append("</p></article></li>\n");
}

void appendAnswers(const SearchResponse& resp, std::string& out) {
  if (items(resp.answers).empty()) return;
  out.append("<section aria-labelledby=\"answers\"><h2 id=\"answers\">Answers</h2>\n");
  for (const auto& answer : items(resp.answers)) {
    // An answer is a JSON object with no fixed shape: "answer" is tried first, then "content". A
    // missing key and a value that is not a string both read as empty.
    std::string_view text = asString(member(answer, "answer"));
    if (text.empty()) text = asString(member(answer, "content"));
    const std::string_view title = asString(member(answer, "title"));
    out.append("<div class=\"answer\">");
    if (!title.empty()) {
      out.append("<h3>");
      appendOutsideLink(asString(member(answer, "url")), title, out);
      out.append("</h3>");
    }
    out.append("<p>");
    appendEscaped(text, out);
    out.append("</p></div>\n");
  }
  out.append("</section>\n");
}

// Corrections and suggestions: each a link to the search for it.
void appendQueryLinks(const SearchRequest& request, std::span<const std::string> queries,
                      std::string_view heading, std::string_view id, std::string& out) {
  // Returns before the heading is written, so an empty list leaves no empty section.
  if (queries.empty()) return;
  // The id names the section through its heading, so it has to be unique on the page; it is
  // written unescaped, as is the heading.
  out.append("<section aria-labelledby=\"").append(id).append("\"><h2 id=\"").append(id);
  out.append("\">").append(heading).append("</h2><ul class=\"links\">");
  for (const std::string& query : queries) {
    out.append("<li>");
    // The linked query replaces the request's own, while language, engines and the other carried
    // settings stay.
    appendSearchLink(carriedFields(request, query), query, "", out);
    out.append("</li>");
  }
  out.append("</ul></section>\n");
}

void appendUnresponsive(const SearchResponse& resp, std::string& out) {
  if (items(resp.unresponsiveEngines).empty()) return;
  out.append(
      "<section aria-labelledby=\"unresponsive\"><h2 id=\"unresponsive\">Engines that did not "
      "answer</h2><ul class=\"links\">");
  for (const auto& engine : items(resp.unresponsiveEngines)) {
    out.append("<li>");
    appendEscaped(engine.name, out);
    // The reason follows the name when there is one, as in "qwant: timeout".
    if (!engine.reason.empty()) {
      out.append(": ");
      appendEscaped(engine.reason, out);
    }
    out.append("</li>");
  }
  out.append("</ul></section>\n");
}

// The previous page from the second on; the next while this one has results.
void appendPageLinks(const SearchRequest& request, bool hasResults, std::string& out) {
  // The first page without results has no neighbours and gets no navigation. The first page with
  // results links only to page 2, and an empty page 3 only back to page 2.
  if (request.pageno <= 1 && !hasResults) return;
  out.append("<nav class=\"pages\" aria-label=\"Pages\">");
  const auto pageLink = [&](std::int64_t page, std::string_view label, std::string_view rel) {
    text::FormFields fields = carriedFields(request, request.query);
    // Added here because carriedFields leaves the page number out.
    fields.emplace_back("pageno", std::to_string(page));
    appendSearchLink(std::move(fields), label, rel, out);
  };
  if (request.pageno > 1) pageLink(request.pageno - 1, "Previous page", "prev");
  out.append("<span aria-current=\"page\">Page ").append(std::to_string(request.pageno));
  out.append("</span>");
  if (hasResults) pageLink(request.pageno + 1, "Next page", "next");
  out.append("</nav>\n");
}

}  // namespace

RenderedResponse renderSearchPage() {
  RenderedResponse rendered{kContentType, {}};
  std::string& out = rendered.body;
  // Room for the style and a guess at the markup; the string still grows if the guess is too low.
  out.reserve(kStyle.size() + 2048);
  appendHead("sondreld", out);
  out.append("<main>\n<h1>Search with sondreld</h1>\n");
  SearchRequest empty;
  // This is the value that carriedFields leaves out, so the blank form gets no hidden categories
  // input.
  empty.categories = {"general"};
  appendForm(empty, out);
  out.append("</main>\n</body>\n</html>\n");
  return rendered;
}

RenderedResponse renderResultsPage(const SearchRequest& request, const SearchResponse& resp) {
  RenderedResponse rendered{kContentType, {}};
  std::string& out = rendered.body;
  // The query is counted apart from the response because the page repeats it, in the title, the
  // input and the heading among others.
  out.reserve(kStyle.size() + 2048 + estimateRenderedSize(resp) + 2 * request.query.size());
  appendHead(request.query + " - sondreld", out);
  out.append("<a class=\"skip\" href=\"#results\">Skip to results</a>\n");
  appendBanner(request, out);
  // The negative tabindex lets the skip link move the focus here without making the element a tab
  // stop.
  out.append("<main id=\"results\" tabindex=\"-1\">\n<h1>Results for \xE2\x80\x9C");
  appendEscaped(request.query, out);
  out.append("\xE2\x80\x9D");
  // A total of zero means no count is shown, even when there are results below.
  if (resp.numberOfResults > 0) {
    out.append(", about ").append(std::to_string(resp.numberOfResults)).append(" in all");
  }
  out.append("</h1>\n");
  appendAnswers(resp, out);
  appendQueryLinks(request, items(resp.corrections), "Did you mean", "corrections", out);
  const auto results = items(resp.results);
  if (results.empty()) {
    out.append("<p>No results.</p>\n");
  } else {
    out.append("<ol class=\"results\">\n");
    for (const MainResult& r : results) appendResult(r, out);
    out.append("</ol>\n");
  }
  // The next link depends on the results of this page, not on the reported total.
  appendPageLinks(request, !results.empty(), out);
  out.append("</main>\n<aside aria-label=\"More\">\n");
  appendQueryLinks(request, items(resp.suggestions), "Suggestions", "suggestions", out);
  appendUnresponsive(resp, out);
  out.append("</aside>\n</body>\n</html>\n");
  return rendered;
}

// Built on the first call and kept until the program ends, so the returned view stays valid. The
// last three directives are spelled out because default-src does not cover them.
std::string_view pageSecurityPolicy() {
  static const std::string kPolicy = "default-src 'none'; style-src 'sha256-" + styleHash() +
                                     "'; form-action 'self'; base-uri 'none'; "
                                     "frame-ancestors 'none'";
  return kPolicy;
}

bool isWebLink(std::string_view url) {
  const auto startsWith = [url](std::string_view prefix) {
    return url.size() >= prefix.size() &&
           text::equalsIgnoreASCIICase(url.substr(0, prefix.size()), prefix);
  };
  return startsWith("http://") || startsWith("https://");
}

}  // namespace sondrel::search
