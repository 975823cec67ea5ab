#include "engines/html_parse_cost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/html_selector.h"

namespace sondrel::engines {
namespace {

constexpr std::uint64_t kNoCap = UINT64_MAX;

struct Case {
  std::string_view html;
  std::uint64_t steps;
};

TEST(HtmlParseCostTest, CountsTheBuildersSearches) {
  const Case cases[] = {
      // Each start tag costs the elements open around it.
      {"<div><div><div></div></div></div><p>", 3},
      {"<div><br><br><img></div>", 3},
      // An end tag closes its innermost namesake and what is open inside it, at the cost of
      // the elements passed; one without an open namesake only costs the search.
      {"<ul><li><b></ul><p>", 5},
      {"<div><div></span><p>", 5},
      {"<DIV><div></Div></div><p>", 1},
      // A paragraph or list item right inside its namesake closes it; other elements stay open.
      {"<p>a<p>b<P>c<div>", 3},
      {"<ul><li>a<li>b<li>c</ul>", 6},
      {"<p><b>a<p>", 3},
      // Comments, declarations, raw text and quoted values hold no tags.
      {"<!DOCTYPE html><p><!-- <div> --><script>if (a<b) s = '<div>';</script><div>", 2},
      {"<p><!-- x --!><div>", 1},
      {"<p><!--><div>", 1},
      {R"(<div title="a>b<div>"><div>)", 1},
      {R"(<div a"><div>)", 1},
      {"<p><textarea><div></TEXTAREA><div>", 2},
      {"<p><plaintext><div><div>", 1},
      {"a < b <3 </ x> <div>", 0},
      // Each attribute is compared with the tag's earlier ones.
      {"<div a b=1 c='2' d=\"3\">", 6},
      // "/>" closes only inside SVG and MathML.
      {"<svg><path/><path/></svg><div/><div/>", 3},
      {"<svg><script><div></script></svg>", 4},
      // A page cut off inside a tag or a comment ends the count.
      {"<div><div", 0},
      {"<div><!-- <div><div>", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(treeBuildingSteps(c.html, kNoCap), c.steps) << c.html;
  }
}

TEST(HtmlParseCostTest, StopsAtTheCap) {
  std::string html;
  for (int i = 0; i < 10; ++i) html += "<div>";
  EXPECT_EQ(treeBuildingSteps(html, kNoCap), 45u);
  EXPECT_EQ(treeBuildingSteps(html, 20), 20u);
}

// Tens of thousands of nested elements, or of attributes on one tag, would keep gumbo busy
// for many seconds; such pages are refused before it sees them.
TEST(HtmlParseCostTest, PagesTooCostlyToBuildAreRefused) {
  std::string nested;
  for (int i = 0; i < 20000; ++i) nested += "<div>";
  std::string attributes = "<div";
  for (int i = 0; i < 20000; ++i) attributes += " a" + std::to_string(i);
  attributes += ">";
  for (const std::string& html : {nested, attributes}) {
    Result<HtmlDocument> document = HtmlDocument::parse(html);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().message(),
              "parse html: elements nested too deeply or too many attributes");
  }
}

}  // namespace
}  // namespace sondrel::engines
