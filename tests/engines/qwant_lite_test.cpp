/*
 * Checks the lite mode of the Qwant engine, which reads results out of an HTML page. Two passes
 * make the rows: one takes articles inside a section by the URL they show, the other takes
 * outbound links from divisions, list items and articles. Rows of the first pass come first, and
 * both drop URLs already seen. Most tests feed markup straight to readLitePage and compare title,
 * content and URL; the later ones go through the engine and a mock server to check the request,
 * the statuses and the error path. Pages that would cost too much work have to fail quickly.
 */
#include "engines/qwant_lite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engines/html_selector.h"
#include "engines/qwant.h"
#include "support/mock_http_server.h"
#include "support/run_coroutine.h"

namespace sondrel::engines {
namespace {

// Holds just the fields the page tests compare, so a table can write expected rows as plain
// triples.
struct Row {
  std::string title;
  std::string content;
  std::string url;
  friend bool operator==(const Row&, const Row&) = default;
  // GoogleTest finds this operator when it prints a failed comparison and shows readable fields
  // instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << "{" << row.title << " | " << row.content << " | " << row.url << "}";
  }
};

std::vector<Row> rowsOf(const std::vector<contracts::MainResult>& results) {
  std::vector<Row> rows;
  for (const contracts::MainResult& result : results) {
    // A row without a URL would show as "<absent>", which keeps it distinct from one whose URL is
    // empty.
    rows.push_back({std::string(result.title), std::string(result.content),
                    std::string(result.url.value_or("<absent>"))});
  }
  return rows;
}

// The lite page's own links and its advertiser's, as the service shows them.
EngineSettings pageSettings() {
  EngineSettings settings;
  settings.qwantInternalDomain = "qwant.com";
  settings.qwantSponsoredDomain = "bing.com";
  return settings;
}

std::vector<Row> readPage(std::string html) {
  Result<std::vector<contracts::MainResult>> results =
      readLitePage(std::move(html), pageSettings());
  EXPECT_TRUE(results.has_value());
  // A failed read is recorded above and then gives an empty list, so the caller's comparison can
  // still run.
  return results ? rowsOf(*results) : std::vector<Row>{};
}

TEST(QwantLitePageTest, ArticlePassReadsTheShownURL) {
  // The links here have no href, so the link pass adds nothing. The first article gives trimmed
  // text from its first paragraph alone; the second has no title but is kept. The others fall out
  // for a tooltip, a URL already seen, no URL, and standing outside a section.
  std::vector<Row> rows = readPage(R"(
<section>
  <article><h2><a>First</a></h2><span class="url partner"> one.example </span>
    <p> First text </p><p>second paragraph</p></article>
  <article><span class="result-url-partner">two.example</span><p>No title</p></article>
  <article><span class="tooltip">Ad</span><h2><a>Ad</a></h2>
    <span class="url partner">ad.example</span></article>
  <article><h2><a>Again</a></h2><span class="url partner">one.example</span></article>
  <article><h2><a>No URL</a></h2><p>x</p></article>
</section>
<article><h2><a>Outside a section</a></h2><span class="url partner">out.example</span></article>
)");
  EXPECT_EQ(rows, (std::vector<Row>{{"First", "First text", "one.example"},
                                    {"", "No title", "two.example"}}));
}

// No case contains a section, so the article pass finds nothing and the rows come from the link
// pass alone.
TEST(QwantLitePageTest, LinkPassKeepsOnlyOutboundResultLinks) {
  struct Case {
    std::string html;
    std::vector<Row> want;
  };
  // What several spellings come down to: spaces around the URL, title and text are trimmed, and
  // the text may come from a paragraph or a span.
  const Row ok{"Ok", "text", "https://ok.example/a"};
  // The scheme must be http or https in lower case, while host names, titles and class names are
  // compared without regard to case, and a port does not hide the page's own domain. Class names
  // are searched for fragments: "Unavailable" is refused just as "navigation" is, and both contain
  // "nav". A link without text gives no title and is dropped. When an element's first link is
  // refused, the element yields no row, even if a later link would pass.
  const std::vector<Case> cases = {
      {R"(<div><a href=" https://ok.example/a ">  Ok  </a><p> text </p></div>)", {ok}},
      {R"(<li><a href="https://ok.example/a">Ok</a><span>text</span></li>)", {ok}},
      {R"(<article><a href="http://ok.example/">Ok</a></article>)",
       {{"Ok", "", "http://ok.example/"}}},
      {R"(<div><a href="/path">Rel</a></div>)", {}},
      {R"(<div><a href="#top">Top</a></div>)", {}},
      {R"html(<div><a href="javascript:go()">Go</a></div>)html", {}},
      {R"(<div><a href="ftp://x.example/">Ftp</a></div>)", {}},
      {R"(<div><a href="HTTPS://x.example/">Caps</a></div>)", {}},
      {R"(<div><a href="https://qwant.com/">Own</a></div>)", {}},
      {R"(<div><a href="https://www.QWANT.com:8443/maps">Own</a></div>)", {}},
      {R"(<div><a href="https://www.qwant.com/?q=a b">Own</a></div>)", {}},
      {R"(<div><a href="https://notqwant.com/">Other</a></div>)",
       {{"Other", "", "https://notqwant.com/"}}},
      {R"(<div><a href="https://www.bing.com/aclick?u=1">Ad</a></div>)", {}},
      {R"(<div><a href="https://bing.com/x">Ad</a></div>)", {}},
      {R"(<div><a href="https://www.bing.com/aclick?x=a|b">Ad</a></div>)", {}},
      {R"(<div><a href="https://ads.bing.com/x">Sub</a></div>)",
       {{"Sub", "", "https://ads.bing.com/x"}}},
      {R"(<div><a href="https://x.example/Qwant-Tool/1">Tool</a></div>)", {}},
      // No URL at all, so the marker does not make it sponsored.
      {R"(<div><a href="https://x.example/%zz qwant-tool">Bad</a></div>)",
       {{"Bad", "", "https://x.example/%zz qwant-tool"}}},
      {R"(<div><a href="https://x.example/"> Privacy </a></div>)", {}},
      {R"(<div><a href="https://x.example/">DISCOVER</a></div>)", {}},
      {R"(<div><a href="https://x.example/">Get 20GB of free storage now</a></div>)", {}},
      {R"(<div><a href="https://x.example/"><img alt="logo"></a></div>)", {}},
      {R"(<div class="navigation"><a href="https://x.example/">X</a></div>)", {}},
      {R"(<div class="Unavailable"><a href="https://x.example/">X</a></div>)", {}},
      {R"(<div class="site-FOOTER"><a href="https://x.example/">X</a></div>)", {}},
      {R"(<div><span class="tooltip">i</span><a href="https://x.example/">X</a></div>)", {}},
      // Only the first link of an element is tried.
      {R"(<div><a href="/rel">Rel</a><a href="https://x.example/">X</a></div>)", {}},
      {R"(<div><a href="https://ok.example/a">Ok</a><p>text</p></div>
          <li><a href="https://ok.example/a">Again</a></li>)",
       {ok}},
  };
  for (const Case& c : cases) EXPECT_EQ(readPage(c.html), c.want) << c.html;
}

TEST(QwantLitePageTest, WrapperComesBeforeTheResultsInsideIt) {
  std::vector<Row> rows = readPage(R"(
<div class="results"><p>intro</p>
  <article><a href="https://a.example/">A</a><p>about a</p></article>
  <article><a href="https://b.example/">B</a><p>about b</p></article>
</div>)");
  // The wrapper is visited before its articles. Its first link is A and its first paragraph is
  // "intro", so the row for A carries that text; the article about A then repeats a known URL and
  // is dropped. The wrapper yields one row, so B still comes from its own article.
  EXPECT_EQ(rows, (std::vector<Row>{{"A", "intro", "https://a.example/"},
                                    {"B", "about b", "https://b.example/"}}));
}

TEST(QwantLitePageTest, ShownURLAndLinkTargetGiveOneRowEach) {
  std::vector<Row> rows = readPage(R"(<section><article>
  <h2><a href="https://a.example/page">A</a></h2>
  <span class="url partner">a.example</span><p>about a</p>
</article></section>)");
  EXPECT_EQ(rows, (std::vector<Row>{{"A", "about a", "a.example"},
                                    {"A", "about a", "https://a.example/page"}}));
}

// Each article can give two rows, since the shown URL lacks the scheme and final slash of the link
// target. Numbered sites keep the articles distinct from one another.
std::string articles(int count) {
  std::string html = "<section>";
  for (int i = 0; i < count; ++i) {
    std::string site = "site" + std::to_string(i) + ".example";
    html += "<article><h2><a href=\"https://" + site + "/\">" + site + "</a></h2>" +
            "<span class=\"url partner\">" + site + "</span></article>";
  }
  return html + "</section>";
}

TEST(QwantLitePageTest, LinkPassStopsAtTwentyRows) {
  // The limit of twenty binds the link pass, not the article pass: 25 articles give 25 rows, and
  // no link is added after them.
  std::vector<Row> many = readPage(articles(25));
  ASSERT_EQ(many.size(), 25u);
  EXPECT_EQ(many.back().url, "site24.example");

  // Here 18 shown URLs leave room for two links, so index 17 is the last article row and 18 and 19
  // are the first two link targets.
  std::vector<Row> few = readPage(articles(18));
  ASSERT_EQ(few.size(), 20u);
  EXPECT_EQ(few[17].url, "site17.example");
  EXPECT_EQ(few[18].url, "https://site0.example/");
  EXPECT_EQ(few[19].url, "https://site1.example/");
}

// Pages cheap to parse whose passes would look at the same long text again for each of the
// elements nested around it: a class list that every article's look-ups search, a link that
// every division shares as its first.
TEST(QwantLitePageTest, PageTooCostlyToQueryIsAnError) {
  // Without end tags each article nests in the one before. A look-up from each of the 1000
  // articles that searched the 100,000-character class would read 100 million characters.
  std::string nestedArticles = "<section>";
  for (int i = 0; i < 1000; ++i) nestedArticles += "<article>";
  nestedArticles += "<span class=\"" + std::string(100'000, 'x') + "\">";
  // The same idea for the link pass: 300 divisions sharing one first link of over 300,000
  // characters would mean reading more than 90 million.
  std::string nestedDivisions = "<section>";
  for (int i = 0; i < 300; ++i) nestedDivisions += "<div>";
  nestedDivisions += "<a href=\"https://e.example/" + std::string(300'000, 'x') + "\">t</a>";
  for (const std::string& page : {nestedArticles, nestedDivisions}) {
    // Parsing succeeds by itself, which shows that the error below comes from querying the page
    // and not from its markup.
    ASSERT_TRUE(HtmlDocument::parse(page).has_value());
    const auto start = std::chrono::steady_clock::now();
    Result<std::vector<contracts::MainResult>> results = readLitePage(page, {});
    // The time limit checks that the work is cut short, not completed and then rejected.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(results.has_value());
    // Running out of query work is reported with the same message as a page too complex to parse,
    // so the text does not tell the two apart.
    EXPECT_EQ(results.error().message(),
              "parse html: elements nested too deeply or too many attributes");
  }
}

TEST(QwantLitePageTest, RowsCarryTheEngineShape) {
  Result<std::vector<contracts::MainResult>> results =
      readLitePage(R"(<div><a href="https://a.example/">A</a></div>)", pageSettings());
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 1u);
  const contracts::MainResult& row = results->front();
  // Rows read from a page have no raw JSON behind them. Date and positions are left unset, which
  // differs from being empty.
  EXPECT_EQ(row.raw, nullptr);
  EXPECT_EQ(row.templateName, "default.html");
  EXPECT_EQ(row.engine, "qwant");
  EXPECT_EQ(row.engines, std::vector<std::string>{"qwant"});
  EXPECT_EQ(row.category, "general");
  EXPECT_EQ(row.score, 0);
  EXPECT_EQ(row.pubdate, std::nullopt);
  EXPECT_EQ(row.positions, std::nullopt);
}

class QwantLiteSearchTest : public ::testing::Test {
 protected:
  Result<contracts::SearchResponse> search(const contracts::SearchRequest& request) {
    EngineSettings settings;
    settings.qwantLiteBaseURL = server_.baseURL();
    settings.projectURL = "https://project.example/";
    // The lite request carries no result count, so the 10 given here does not show up in the
    // parameters checked below.
    QwantEngine engine(net::newHttpClient(std::chrono::seconds(10)), "web-lite", 10, settings);
    return testing::runCoroutine(engine.search(request));
  }

  testing::MockHttpServer server_;
};

TEST_F(QwantLiteSearchTest, SendsTheLocaleAndPageOfTheRequest) {
  struct Case {
    std::string language;
    std::string query;
    std::int64_t pageno;
    std::int64_t safesearch;
    std::string want;
  };
  // The locale is the mapped one in lower case, and l is its language part: "pt-BR" gives pt_br
  // and pt. The page number is sent as it is, and the query keeps its outer spaces, so " x " goes
  // out as "+x+"; an ampersand is escaped as %26 so that it cannot start a new parameter.
  const std::vector<Case> cases = {
      {"auto", "a b", 1, 0, "l=en&locale=en_us&p=1&q=a+b&s=0"},
      {"", " x ", 3, 2, "l=en&locale=en_us&p=3&q=+x+&s=2"},
      {"pt-BR", "c&d", 2, 1, "l=pt&locale=pt_br&p=2&q=c%26d&s=1"},
  };
  server_.setReply({.body = "<html></html>"});
  for (const Case& c : cases) {
    contracts::SearchRequest request;
    request.query = c.query;
    request.language = c.language;
    request.pageno = c.pageno;
    request.safesearch = c.safesearch;
    Result<contracts::SearchResponse> response = search(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->query, c.query);
    // With no rows found, both lists are set and empty, which sets an answered search apart from a
    // blank query, where they stay unset.
    EXPECT_THAT(response->results, ::testing::Optional(::testing::IsEmpty()));
    EXPECT_EQ(response->unresponsiveEngines, std::vector<contracts::UnresponsiveEngine>{});
    testing::RecordedRequest sent = server_.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/");
    EXPECT_EQ(sent.query(), c.want);
    EXPECT_EQ(sent.header("User-Agent"), "quillon/0.1 (+https://project.example/)");
  }
}

TEST_F(QwantLiteSearchTest, ReturnsThePageRows) {
  // Two articles give four rows: two shown URLs, then the two link targets, so the last row is the
  // second site's link.
  server_.setReply({.body = articles(2)});
  contracts::SearchRequest request;
  request.query = "sites";
  Result<contracts::SearchResponse> response = search(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->numberOfResults, 4);
  ASSERT_TRUE(response->results.has_value());
  EXPECT_EQ(rowsOf(*response->results).back().url, "https://site1.example/");
}

// A blocked page is the web API's block: no error, so that the search asks the upstream.
TEST_F(QwantLiteSearchTest, BlockedPageIsUnresponsiveOtherStatusesFail) {
  contracts::SearchRequest request;
  request.query = "q";
  for (int status : {403, 429}) {
    // The body is itself a page, but the status decides: it gives a reason and no rows.
    server_.setReply({.status = status, .body = "<html>are you human?</html>"});
    Result<contracts::SearchResponse> response = search(request);
    ASSERT_TRUE(response.has_value()) << status << ": " << response.error().message();
    EXPECT_THAT(response->results, ::testing::Optional(::testing::IsEmpty()));
    EXPECT_EQ(response->unresponsiveEngines,
              (std::vector<contracts::UnresponsiveEngine>{{"qwant", "captcha_or_js_block"}}));
  }

  // The quoted body stops after 16384 bytes, so the "end" marker placed after 20,000 characters
  // must not appear in the message.
  server_.setReply({.status = 503, .body = std::string(20000, 'x') + "\"end\""});
  Result<contracts::SearchResponse> response = search(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(),
            "qwant lite upstream error: status=503 body=\"" + std::string(16384, 'x') + "\"");
}

// A thousand formatting elements that every text run after them would copy again.
TEST_F(QwantLiteSearchTest, PageTooCostlyToReadIsAnError) {
  std::string page = "<div>";
  // Each tag gets a different attribute value because the HTML standard keeps at most three
  // identical formatting elements open for reuse; identical tags would not pile up. The division's
  // end tag leaves them pending, so the text in each later division would reopen all thousand.
  // With about 24,000 such divisions, that comes to some 24 million elements.
  for (int i = 0; i < 1000; ++i) page.append("<b a=").append(std::to_string(i)).append(">");
  page += "</div>";
  while (page.size() < 300'000) page += "<div>x</div>";
  server_.setReply({.body = page});
  contracts::SearchRequest request;
  request.query = "q";
  Result<contracts::SearchResponse> response = search(request);
  // The refusal reaches the caller as a failed search, not as an unresponsive engine, which is
  // kept here for blocked pages.
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(),
            "parse html: elements nested too deeply or too many attributes");
}

}  // namespace
}  // namespace sondrel::engines
