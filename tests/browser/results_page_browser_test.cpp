// The results page in a real browser: headless chromium opens the form, a query is typed and
// sent with Enter, and the page it lands on is read back from the browser's own DOM. The
// upstream is a mock whose results include a title, a URL and a snippet written to run
// script; the page must show them as text and run nothing. Skipped, and saying so, when
// chromium is not installed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/server_assembly.h"
#include "browser/devtools_pipe.h"
#include "config/config.h"
#include "net/http_server.h"
#include "support/mock_http_server.h"

namespace sondrel::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

constexpr std::string_view kHostileTitle = R"(<img src=x onerror="document.title='pwned'">Prizes)";
constexpr std::string_view kHostileURL = "javascript:document.title='pwned'";
constexpr std::string_view kHostileContent =
    "<script>document.title='pwned'</script>Click <b onmouseover=\"alert(1)\">here</b>";

std::string upstreamReply() {
  json::array results{
      {{"title", "The Rust Programming Language"},
       {"url", "https://www.rust-lang.example/"},
       {"content", "A language empowering everyone to build reliable and efficient software."},
       {"engine", "webone"},
       {"engines", {"webone", "webtwo"}},
       {"pubdate", "2024-05-06 07:08:09+0000"},
       {"score", 2}},
      {{"title", "Rust by Example"},
       {"url", "https://doc.rust-lang.example/rust-by-example/"},
       {"content", "A collection of runnable examples that illustrate Rust concepts."},
       {"engine", "webtwo"},
       {"score", 1.5}},
      {{"title", kHostileTitle},
       {"url", kHostileURL},
       {"content", kHostileContent},
       {"engine", "webthree"},
       {"score", 1}},
  };
  return json::serialize(json::object{
      {"query", "rust"},
      {"number_of_results", 3},
      {"results", std::move(results)},
      {"answers", json::array{{{"answer", "Rust 1.80 came out in July 2024."}}}},
      {"corrections", json::array{}},
      {"infoboxes", json::array{}},
      {"suggestions", {"rust book", "rust analyzer"}},
      {"unresponsive_engines", json::array{}},
  });
}

std::string decodeBase64(std::string_view text) {
  std::string bytes(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad base64");
  std::size_t padding = 0;
  while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  bytes.resize(static_cast<std::size_t>(n) - padding);
  return bytes;
}

class ResultsPageBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = findChromium();
    if (!chromium_) {
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it): the results "
                      "page is not checked in a browser";
    }
    upstream_.setHandler([reply = upstreamReply()](const RecordedRequest& r) {
      return r.path() == "/search" ? MockReply{.status = 200, .body = reply}
                                   : MockReply{.status = 404};
    });
    config::Config cfg = config::defaultConfig();
    cfg.ui.enabled = true;
    cfg.upstream.url = upstream_.baseURL();
    cfg.engines.localPorted = {"braveapi"};  // no key: it reports that it did not answer
    cfg.engines.brave.baseURL = upstream_.baseURL();
    auto server = net::HttpServer::listen(
        {.port = 0, .threads = 1, .limits = {}},
        app::assembleRouter(
            cfg, [](const Error& why) { FAIL() << why.message(); }, [](std::string_view) {},
            std::make_shared<httpapi::Readiness>()));
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    server_->start();

    std::string profile = (fs::temp_directory_path() / "sondrel-browser-XXXXXX").string();
    ASSERT_NE(::mkdtemp(profile.data()), nullptr);
    profile_ = profile;
    browser_ = std::make_unique<DevToolsPipe>(*chromium_, profile_);
  }

  void TearDown() override {
    browser_.reset();
    if (!profile_.empty()) fs::remove_all(profile_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // The page's load after `action` (a navigation, a key press) has run.
  template <class Action>
  void loadAfter(Action action) {
    browser_->takeEvents();
    action();
    browser_->waitForEvent("Page.loadEventFired");
  }

  void screenshot(const std::string& name) {
    const json::object shot = browser_->call("Page.captureScreenshot", {{"format", "png"}});
    const fs::path path = fs::path(SONDREL_TEST_OUTPUT_DIR) / name;
    std::ofstream(path, std::ios::binary) << decodeBase64(shot.at("data").as_string());
    std::cout << "screenshot: " << path.string() << "\n";
  }

  MockHttpServer upstream_;
  std::unique_ptr<net::HttpServer> server_;
  std::optional<std::string> chromium_;
  std::string profile_;
  std::unique_ptr<DevToolsPipe> browser_;
};

TEST_F(ResultsPageBrowserTest, AQueryTypedIntoTheFormShowsItsResultsAndRunsNothing) {
  browser_->call("Emulation.setDeviceMetricsOverride",
                 {{"width", 960}, {"height", 1280}, {"deviceScaleFactor", 1}, {"mobile", false}});
  loadAfter([&] { browser_->call("Page.navigate", {{"url", origin() + "/"}}); });
  EXPECT_EQ(browser_->evaluate(R"((() => {
    const q = document.querySelector('form[role=search][action="/search"] input[name=q]');
    return q.labels[0].textContent + '|' + q.form.querySelector('button').textContent;
  })())"),
            json::value("Search|Search"));

  // Typed and sent with Enter, as a person does.
  browser_->evaluate("document.querySelector('input[name=q]').focus()");
  browser_->call("Input.insertText", {{"text", "rust"}});
  loadAfter([&] {
    browser_->call("Input.dispatchKeyEvent", {{"type", "keyDown"},
                                              {"key", "Enter"},
                                              {"code", "Enter"},
                                              {"windowsVirtualKeyCode", 13},
                                              {"text", "\r"}});
  });
  ASSERT_EQ(upstream_.requests().size(), 1u);
  EXPECT_NE(upstream_.requests()[0].body.find("q=rust"), std::string::npos);

  const json::value page = browser_->evaluate(R"((() => {
    const all = (selector, f) => [...document.querySelectorAll(selector)].map(f);
    return {
      address: location.pathname + location.search,
      title: document.title,
      links: all('ol.results h2 a', a => [a.textContent, a.getAttribute('href')]),
      headings: all('ol.results h2', h => h.textContent),
      urls: all('ol.results .url', p => p.textContent),
      contents: all('ol.results .content', p => p.textContent),
      meta: all('ol.results .meta', p => p.textContent),
      answers: all('.answer', d => d.textContent),
      suggestions: all('#suggestions ~ ul a', a => a.textContent),
      unresponsive: all('#unresponsive ~ ul li', li => li.textContent),
      next: document.querySelector('a[rel=next]').getAttribute('href'),
      active: document.querySelectorAll('img, script, iframe, object, embed, b').length,
      handlers: all('*', e => [...e.attributes].filter(a => a.name.startsWith('on')).length)
          .reduce((a, b) => a + b, 0),
      otherLinks: all('a[href]', a => a.getAttribute('href'))
          .filter(h => !/^(https?:\/\/|\/|#)/.test(h)),
      styled: getComputedStyle(document.body).maxWidth,
    };
  })())");
  const auto text = [](std::string_view s) { return json::value(json::string(s)); };
  const json::object& p = page.as_object();
  EXPECT_EQ(p.at("address"), text("/search?q=rust&time_range=&safesearch=0&format=html"));
  EXPECT_EQ(p.at("title"), text("rust - sondreld"));  // the hostile texts set it otherwise
  EXPECT_EQ(p.at("links"),
            json::parse(R"([["The Rust Programming Language","https://www.rust-lang.example/"],
                ["Rust by Example","https://doc.rust-lang.example/rust-by-example/"]])"));
  EXPECT_EQ(p.at("headings").as_array().at(2), text(kHostileTitle));
  EXPECT_EQ(p.at("urls").as_array().at(2), text(kHostileURL));
  EXPECT_EQ(p.at("contents").as_array().at(2), text(kHostileContent));
  EXPECT_EQ(p.at("meta").as_array().at(0), text("webone, webtwo \u00b7 2024-05-06 07:08:09+0000"));
  EXPECT_EQ(p.at("answers"), json::parse(R"(["Rust 1.80 came out in July 2024."])"));
  EXPECT_EQ(p.at("suggestions"), json::parse(R"(["rust book","rust analyzer"])"));
  EXPECT_EQ(p.at("unresponsive"), json::parse(R"(["braveapi: missing_api_key"])"));
  EXPECT_NE(p.at("next").as_string().find("pageno=2"), json::string::npos) << p.at("next");
  EXPECT_EQ(p.at("active"), json::value(0));
  EXPECT_EQ(p.at("handlers"), json::value(0));
  EXPECT_EQ(p.at("otherLinks"), json::array());
  // The policy lets the page's own style in by its hash.
  EXPECT_EQ(p.at("styled"), text("768px"));
  for (const json::object& event : browser_->takeEvents()) {
    const std::string_view method = event.at("method").as_string();
    EXPECT_NE(method, "Page.javascriptDialogOpening") << json::serialize(event);
    EXPECT_NE(method, "Runtime.exceptionThrown") << json::serialize(event);
    if (method == "Log.entryAdded") {
      // A policy violation is reported here: the page asks for nothing it would refuse.
      EXPECT_NE(event.at("params").at("entry").at("source"), text("security"))
          << json::serialize(event);
    }
  }
  screenshot("results-page.png");

  // On a phone's width nothing needs sideways scrolling.
  browser_->call("Emulation.setDeviceMetricsOverride",
                 {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 1}, {"mobile", true}});
  EXPECT_EQ(browser_->evaluate("document.documentElement.scrollWidth <= 390"), json::value(true));
}

}  // namespace
}  // namespace sondrel::testing
