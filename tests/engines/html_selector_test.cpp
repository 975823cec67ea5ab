/*
 * Checks the HTML parser, the selectors and the text reader on small pages. The matching tests
 * parse a page, compile a selector, run it from a chosen node and compare the id attributes of
 * what comes back. Nodes travel as pointers and references into the HtmlDocument, which has to
 * outlive them. A QueryBudget can cap the work, and successive calls draw on the same one.
 */
#include "engines/html_selector.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

namespace sondrel::engines {
namespace {

// The class of a2 begins with "results" and contains "partner", which separates matching a whole
// class name from matching part of the attribute: .result finds a1 alone, while [class*='partner']
// finds u1 and a2.
constexpr std::string_view kPage = R"(<!doctype html>
<section id=s1>
  <article id=a1 class="result big">
    <h2 id=h1><a id=l1 href="https://x.example/">X</a></h2>
    <span id=u1 class="url partner">x.example</span>
    <div id=d1><div id=d2><p id=p1>deep</p></div></div>
  </article>
  <article id=a2 class="results-partner-url"><a id=l2>no href</a></article>
</section>
<li id=li1 data-x="abc">item</li>
<custom-tag id=c1></custom-tag>
)";

HtmlDocument parsePage(std::string_view html) {
  Result<HtmlDocument> document = HtmlDocument::parse(std::string(html));
  EXPECT_TRUE(document.has_value());
  return std::move(*document);
}

// An element without an id appears as "?", so an unexpected match lengthens the list instead of
// vanishing from it.
std::vector<std::string> ids(const std::vector<const HtmlNode*>& nodes) {
  std::vector<std::string> out;
  for (const HtmlNode* node : nodes) out.emplace_back(attributeOf(*node, "id").value_or("?"));
  return out;
}

// Compares ids by hand over what "*" selects, because compile refuses "#id". If no element has the
// id, the test is marked as failed and the caller gets the root, a valid reference to go on with.
const HtmlNode& byId(const HtmlDocument& document, std::string_view id) {
  Result<Selector> all = Selector::compile("*");
  for (const HtmlNode* node : all->selectAll(document.root())) {
    if (attributeOf(*node, "id") == id) return *node;
  }
  ADD_FAILURE() << "no element " << id;
  return document.root();
}

TEST(SelectorTest, MatchesInDocumentOrderEachElementOnce) {
  struct Case {
    std::string selector;
    std::vector<std::string> want;
  };
  // Results follow the page, not the selector list: "li, article, div" still starts with a1. Under
  // "div, div div, article div" the element d2 fits all three alternatives and is listed once. An
  // empty substring matches nothing.
  const std::vector<Case> cases = {
      {"article", {"a1", "a2"}},
      {"ARTICLE", {"a1", "a2"}},
      {".result", {"a1"}},  // a whole class, not a part of one
      {"*.big", {"a1"}},
      {"span.url.partner", {"u1"}},
      {"[class*='partner']", {"u1", "a2"}},
      {"span[class*='url'][class*='partner']", {"u1"}},
      {"[class*='']", {}},
      {"[data-x*=\"b\"]", {"li1"}},
      {"a[href]", {"l1"}},
      {"[ HREF ]", {"l1"}},
      {"section article", {"a1", "a2"}},
      {"section h2 a", {"l1"}},
      {"li a", {}},
      {"custom-tag", {"c1"}},
      {"li, article, div", {"a1", "d1", "d2", "a2", "li1"}},
      {"div, div div, article div", {"d1", "d2"}},
      {"div div p", {"p1"}},
      {"article div div", {"d2"}},
      {"section article div div p", {"p1"}},
      {"div div div", {}},
  };
  HtmlDocument document = parsePage(kPage);
  for (const Case& c : cases) {
    Result<Selector> selector = Selector::compile(c.selector);
    ASSERT_TRUE(selector.has_value()) << c.selector;
    EXPECT_EQ(ids(selector->selectAll(document.root())), c.want) << c.selector;
  }
}

TEST(SelectorTest, QueriesBelowAnElementMayUseAncestorsAboveIt) {
  HtmlDocument document = parsePage(kPage);
  const HtmlNode& article = byId(document, "a1");
  Result<Selector> sectionLink = Selector::compile("section a");
  // The section lies above the scope h1, yet l1 matches: the scope limits which elements are
  // returned, not which ancestors are consulted.
  EXPECT_EQ(ids(sectionLink->selectAll(byId(document, "h1"))), std::vector<std::string>{"l1"});
  // The scope itself is not among its descendants.
  EXPECT_EQ(Selector::compile("article")->selectFirst(article), nullptr);
  const HtmlNode* paragraph = Selector::compile("div p")->selectFirst(article);
  ASSERT_NE(paragraph, nullptr);
  EXPECT_EQ(attributeOf(*paragraph, "id"), "p1");
  // From d2, the two divs that p1 needs are d2 itself and d1 above the scope.
  EXPECT_EQ(ids(Selector::compile("section div div p")->selectAll(byId(document, "d2"))),
            std::vector<std::string>{"p1"});
}

TEST(SelectorTest, QueriesStopOnceTheirBudgetIsSpent) {
  HtmlDocument document = parsePage(kPage);
  Result<Selector> paragraph = Selector::compile("section p");
  QueryBudget ample(1'000'000);
  EXPECT_EQ(ids(paragraph->selectAll(document.root(), ample)), std::vector<std::string>{"p1"});
  EXPECT_EQ(textOf(document.root(), ample), textOf(document.root()));
  EXPECT_FALSE(ample.spent());
  // Enough to walk part of the page only.
  QueryBudget scant(100);
  // A null result does not tell a missing match from an exhausted budget; spent() does. Once
  // spent, the budget stays so, and even a request for zero units is refused.
  EXPECT_EQ(paragraph->selectFirst(document.root(), scant), nullptr);
  EXPECT_TRUE(scant.spent());
  EXPECT_EQ(textOf(document.root(), scant), "");
  EXPECT_FALSE(scant.spend(0));
}

TEST(SelectorTest, RefusesWhatItCannotMatch) {
  for (std::string_view text : {"", " ", "a,", ",a", "a > b", "a + b", "#id", "a:hover", ".", "[x",
                                "[x*=]", "[x='v]", "[x=v]", "[*='v']"}) {
    EXPECT_FALSE(Selector::compile(text).has_value()) << text;
  }
}

TEST(HtmlTextTest, JoinsCharacterDataAndDecodesReferences) {
  HtmlDocument document =
      parsePage("<div id=t> Fish &amp; <b>chips</b><!-- not text -->&#x21;\n  <i>x</i> </div>");
  // The reference &#x21; is character 0x21, an exclamation mark. Spaces and the line break are
  // kept as they stand.
  EXPECT_EQ(textOf(byId(document, "t")), " Fish & chips!\n  x ");
  EXPECT_EQ(attributeOf(byId(document, "t"), "class"), std::nullopt);
}

// Parsing, querying and releasing a deeply nested page must not recurse: run it all on a
// thread whose stack is far too small for one frame per level.
TEST(HtmlDocumentTest, DeepNestingNeedsNoStackPerLevel) {
  // A 64 KiB stack divided by 4000 levels leaves about 16 bytes for each.
  constexpr int kDepth = 4000;
  std::string html;
  for (int i = 0; i < kDepth; ++i) html += "<div>";
  html += "<p>deep</p>";
  struct Outcome {
    std::string html;
    std::string text;
  } outcome{std::move(html), {}};
  auto run = [](void* arg) -> void* {
    auto* out = static_cast<Outcome*>(arg);
    Result<HtmlDocument> document = HtmlDocument::parse(std::move(out->html));
    Result<Selector> p = Selector::compile("div p");
    // The document is destroyed when this function returns, so its release also runs on the small
    // stack.
    if (document && p) {
      if (const HtmlNode* node = p->selectFirst(document->root())) out->text = textOf(*node);
    }
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &outcome), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(outcome.text, "deep");
}

}  // namespace
}  // namespace sondrel::engines
