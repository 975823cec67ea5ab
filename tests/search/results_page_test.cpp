/*
 * Checks the HTML pages that show search results and the empty search form, by looking for pieces
 * of the rendered body instead of comparing whole pages. The tests build a request and a response
 * with the helpers below, pass both to renderResultsPage and search the text that comes back. The
 * request decides what the form and the links carry, and the response decides what is listed. The
 * main concerns are that outside text stays text, that links have a web scheme, and that the
 * access token stays out of the page.
 */
#include "search/results_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"

namespace sondrel::search {
namespace {

using contracts::MainResult;
using contracts::SearchRequest;
using contracts::SearchResponse;

// Counts matches that do not overlap, so "aa" occurs once in "aaa". The needle must not be empty,
// because the search moves on by its length.
std::size_t occurrences(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Fields not set here keep their defaults; tests that depend on the page number or the filters set
// them afterwards.
SearchRequest request(std::string query) {
  SearchRequest r;
  r.format = "html";
  r.query = std::move(query);
  r.categories = {"general"};
  return r;
}

// Sets engine but not the engines list, which a test adds when it needs several names.
MainResult result(std::string title, std::string url, std::string content) {
  MainResult r;
  r.title = std::move(title);
  r.url = std::move(url);
  r.content = std::move(content);
  r.engine = "webone";
  return r;
}

// Every text that comes from outside, in every place the page shows one, holds markup; none
// of it may become an element or leave its attribute.
TEST(ResultsPageTest, EscapesEveryTextFromOutside) {
  // The leading quote and bracket would close an attribute and its tag, so the text is a threat
  // both inside attributes and between elements.
  constexpr std::string_view kHostile = "\"><img src=x onerror=alert(1)><script>x()</script>";
  constexpr std::string_view kEscaped =
      "&#34;&gt;&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;x()&lt;/script&gt;";
  const std::string hostile(kHostile);
  SearchResponse resp = contracts::emptyResponse(hostile);
  MainResult r = result(hostile, "https://a.example/" + hostile, hostile);
  r.engine = hostile;
  r.pubdate = hostile;
  resp.results = {r};
  resp.answers = {std::make_shared<const json::Object>(json::Object::fromMembers(
      {{"title", hostile}, {"answer", hostile}, {"url", "https://b.example/" + hostile}}))};
  resp.suggestions = {hostile};
  resp.corrections = {hostile};
  resp.unresponsiveEngines = {{{hostile, hostile}}};
  const std::string body = renderResultsPage(request(hostile), resp).body;

  // The page has no image or script of its own, so a single match would mean that outside text
  // became an element.
  EXPECT_EQ(body.find("<img"), std::string::npos) << body;
  EXPECT_EQ(body.find("<script"), std::string::npos) << body;
  for (std::string_view ours : {"\"><img", "\"><script"}) {
    EXPECT_EQ(body.find(ours), std::string::npos) << ours;
  }
  // The page title, the form's value, the heading; the result's title, URL (link and text),
  // content, engine and date; the answer's title, text and URL; the texts of a suggestion and
  // a correction (their links are form-encoded); the engine that did not answer and why.
  EXPECT_EQ(occurrences(body, kEscaped), 16u) << body;
}

// The scheme is matched without regard to case and has to be http or https with something after
// it, so "https:" alone fails. An address without a scheme, such as //evil.example/, is no link
// either.
TEST(ResultsPageTest, OnlyHttpAndHttpsBecomeLinks) {
  const struct {
    std::string_view url;
    bool link;
  } cases[] = {
      {"https://a.example/p?x=1&y=2", true},
      {"http://a.example/", true},
      {"HTTPS://A.EXAMPLE/", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" javascript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {"data:text/html,<script>x()</script>", false},
      {"vbscript:x", false},
      {"//evil.example/", false},
      {"/relative", false},
      {"https:", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isWebLink(c.url), c.link);
    SearchResponse resp = contracts::emptyResponse("q");
    resp.results = {result("Title", std::string(c.url), "")};
    const std::string body = renderResultsPage(request("q"), resp).body;
    // A refused address leaves the heading as plain text, so the page must agree with what
    // isWebLink says.
    const bool hasLink = body.find("<h2><a href=") != std::string::npos;
    EXPECT_EQ(hasLink, c.link) << body;
    EXPECT_NE(body.find(">Title<"), std::string::npos) << body;  // the title shows either way
  }
}

// The form and every link to another search keep what the person chose, but never the
// access token, which would stand in every address.
TEST(ResultsPageTest, LinksAndTheFormKeepTheRequestsChoicesButNotItsToken) {
  SearchRequest req = request("rust & c");
  req.pageno = 2;
  req.categories = {"science"};
  req.engines = {"arxiv", "crossref"};
  req.language = "de";
  req.timeRange = "week";
  req.safesearch = 2;
  req.accessToken = "s3cret-token";
  SearchResponse resp = contracts::emptyResponse(req.query);
  resp.results = {result("T", "https://a.example/", "c")};
  resp.suggestions = {"rust lang"};
  const std::string body = renderResultsPage(req, resp).body;

  // The parameters stand in alphabetical order. They are form-encoded first, which turns the comma
  // into %2C, and then escaped for the attribute, which turns the separating & into an entity.
  const std::string carried =
      "categories=science&amp;engines=arxiv%2Ccrossref&amp;format=html&amp;language=de&amp;";
  // Ends with the closing quote of the href, so the match fails if anything is added after
  // time_range.
  const std::string tail = "safesearch=2&amp;time_range=week\"";
  // Page 2 links back to 1 and on to 3. The suggestion replaces q and carries no pageno, so the
  // new search does not start in the middle.
  for (const std::string& href :
       {"href=\"/search?" + carried + "pageno=1&amp;q=rust+%26+c&amp;" + tail + " rel=\"prev\"",
        "href=\"/search?" + carried + "pageno=3&amp;q=rust+%26+c&amp;" + tail + " rel=\"next\"",
        "href=\"/search?" + carried + "q=rust+lang&amp;" + tail + ">rust lang</a>"}) {
    EXPECT_NE(body.find(href), std::string::npos) << href << "\n" << body;
  }
  // The form holds the engines with a plain comma, unlike the links, because the browser encodes
  // the fields when it sends them.
  for (std::string_view field :
       {"name=\"q\" value=\"rust &amp; c\"", "<option value=\"week\" selected>",
        "<option value=\"2\" selected>", "name=\"categories\" value=\"science\"",
        "name=\"engines\" value=\"arxiv,crossref\"", "name=\"language\" value=\"de\"",
        "name=\"format\" value=\"html\""}) {
    EXPECT_NE(body.find(field), std::string::npos) << field;
  }
  EXPECT_EQ(body.find("s3cret"), std::string::npos);
}

TEST(ResultsPageTest, PageLinksGoBackFromTheSecondPageAndOnWhileThereAreResults) {
  // The way back depends on the page number alone and the way on depends on this page having
  // results. Page 3 without results therefore still leads back, while page 1 without results has
  // neither link.
  const struct {
    std::int64_t pageno;
    bool results;
    bool prev, next;
  } cases[] = {
      {1, true, false, true},
      {1, false, false, false},
      {3, true, true, true},
      {3, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pageno);
    SCOPED_TRACE(c.results);
    SearchRequest req = request("q");
    req.pageno = c.pageno;
    SearchResponse resp = contracts::emptyResponse("q");
    if (c.results) resp.results = {result("T", "https://a.example/", "c")};
    const std::string body = renderResultsPage(req, resp).body;
    EXPECT_EQ(body.find("rel=\"prev\"") != std::string::npos, c.prev);
    EXPECT_EQ(body.find("rel=\"next\"") != std::string::npos, c.next);
    EXPECT_EQ(body.find("No results.") != std::string::npos, !c.results);
  }
}

TEST(ResultsPageTest, ShowsEachPartOfTheResponse) {
  SearchResponse resp = contracts::emptyResponse("q");
  // Shown as the total, so it must appear although the list holds two results.
  resp.numberOfResults = 1200;
  MainResult r = result("Title one", "https://a.example/one", "Content one");
  // The meta line lists these names, joined by a comma, and not just the single engine that
  // result() set.
  r.engines = std::vector<std::string>{"webone", "webtwo"};
  r.pubdate = "2024-05-06 07:08:09+0000";
  resp.results = {r, result("", "https://b.example/untitled", "")};
  resp.answers = {
      std::make_shared<const json::Object>(json::Object::fromMembers({{"content", "forty-two"}}))};
  resp.corrections = {"qq"};
  resp.unresponsiveEngines = {{{"braveapi", "missing_api_key"}}};
  const std::string body = renderResultsPage(request("q"), resp).body;
  for (std::string_view part :
       {"<title>q - sondreld</title>", "about 1200 in all",
        "<h2><a href=\"https://a.example/one\" rel=\"noreferrer noopener\">Title one</a></h2>",
        "<p class=\"url\">https://a.example/one</p>", "<p class=\"content\">Content one</p>",
        "<p class=\"meta\">webone, webtwo \xC2\xB7 2024-05-06 07:08:09+0000</p>",
        // an untitled result is named by its URL
        ">https://b.example/untitled</a></h2>", "<p>forty-two</p>", "Did you mean", ">qq</a>",
        "<li>braveapi: missing_api_key</li>", "<main id=\"results\"", "role=\"search\""}) {
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  }
}

TEST(ResultsPageTest, TheSearchPageIsTheEmptyFormAndThePolicyAllowsOnlyItsStyle) {
  const RenderedResponse page = renderSearchPage();
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<form role=\"search\" method=\"get\" action=\"/search\">"),
            std::string::npos);
  EXPECT_NE(page.body.find("name=\"q\" value=\"\" required"), std::string::npos);
  // There is no request to carry over, so the empty form has no categories field.
  EXPECT_EQ(page.body.find("name=\"categories\""), std::string::npos);
  const std::string_view policy = pageSecurityPolicy();
  // The hash ties the policy to the exact text of the style, so a change to the style needs a new
  // hash or browsers will ignore it.
  EXPECT_TRUE(policy.starts_with("default-src 'none'; style-src 'sha256-")) << policy;
  // Has to be stated, because form-action does not fall back to default-src.
  EXPECT_NE(policy.find("form-action 'self'"), std::string_view::npos);
  // Leaving script-src out is what blocks scripts: it falls back to default-src, which is 'none'.
  EXPECT_EQ(policy.find("script-src"), std::string_view::npos);
  EXPECT_EQ(policy.find("unsafe"), std::string_view::npos);
}

}  // namespace
}  // namespace sondrel::search
