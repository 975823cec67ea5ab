#include "engines/html_parse_cost.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/html_selector.h"

namespace sondrel::engines {
namespace {

constexpr std::uint64_t kNoCap = UINT64_MAX;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// `<name a=0><name a=1>...`: formatting elements that the Noah's ark clause keeps apart.
std::string distinct(std::string_view name, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out.append("<").append(name).append(" a=").append(std::to_string(i)).append(">");
  }
  return out;
}

// The elements in gumbo's tree of the page that are copies the builder made.
std::uint64_t gumboCopies(const std::string& html) {
  Result<HtmlDocument> document = HtmlDocument::parse(html);
  EXPECT_TRUE(document.has_value()) << html;
  if (!document) return 0;
  std::uint64_t copies = 0;
  for (const HtmlNode* node : Selector::compile("*")->selectAll(document->root())) {
    if ((node->parse_flags & (GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                              GUMBO_INSERTION_ADOPTION_AGENCY_CLONED)) != 0) {
      ++copies;
    }
  }
  return copies;
}

// The estimate follows gumbo's tree builder: it makes the copies gumbo makes, no more and no
// fewer, through every rule that opens, closes, reconstructs or adopts formatting elements.
TEST(HtmlParseCostTest, CopiesWhatTheTreeBuilderCopies) {
  const std::vector<std::string> pages = {
      // End tags close formatting elements that stay active and come back for each text.
      "<div>" + distinct("b", 10) + "</div>" + repeat("<div>x</div>", 5),
      "<p>" + distinct("i", 10) + repeat("<p>x", 5),
      // Identical entries: the Noah's ark clause keeps three.
      "<div>" + repeat("<b>", 6) + "</div>" + repeat("<div>x</div>", 3),
      "<div>" + repeat("<font color=red>", 5) + "<font>" + "</div>x",
      // They are compared as gumbo reads attributes: decoded, U+FFFD for what it replaces,
      // and a repeated name with no value joined to the next name.
      "<b><i a=\"&amp;\"><i a='&'><i a=&#38;><i a=&#x26;></b>x",
      "<b><i a=\"&lt;&nbsp;\"><i a=\"<&#160;\"><i a=\"<\xc2\xa0\"><i a=\"&lt;\xc2\xa0\"></b>x",
      "<b><i a\3772><i a\0352><i a\0352><i a\3772></b>x",
      "<b><i a/b><div><i a/b><i a/b><i a a/b></b>",
      // Misnested end tags go through the adoption agency.
      "<b>1<p>2</b>3</p>",
      distinct("b", 5) + distinct("i", 5) + repeat("x</b>", 5),
      "<a href=1>x<div><a href=2>y</div>z",
      "<nobr>a<nobr>b<div><nobr>c</div>d",
      "<b><span><span><span><span><div>x</b>y",
      // Markers: cells, captions, objects and templates keep the formatting outside them.
      "<b><table><tr><td>x<i>y</td><td>z</td></tr></table>w",
      "<b>" + distinct("u", 3) + "<object>x</object>y",
      "<b><table><caption><i>x</caption></table>y",
      "<template><b><div></div>x</template>y",
      // Table text is reconstructed once, foster parented.
      "<b><table>x<tr><td>y</td></tr>z</table>",
      // Select content takes no formatting.
      "<b><select><i>x</i></select></b>y",
      // SVG and MathML content is left for formatting start tags.
      "<div><b></div><svg><g>x<b>y</b></g></svg>",
      "<div><b></div><math><mi>x</mi><annotation-xml encoding=text/html><i>y</i></math>",
      // What the tokenizer skips: comments, raw text, escaped scripts, CDATA.
      "<div><b></div><!-- <div>x</div> --><textarea><div>x</div></textarea><div>y</div>",
      "<div><b></div><script><!--<script></script><div>x</div>--></script><div>y</div>",
      "<div><b></div><svg><![CDATA[<div>x</div>]]></svg><div>y</div>",
      // A style inside a select is no raw text: what follows is markup.
      "<select><style></select><div><b></div><div>x</div>",
      // NUL bytes in text are dropped, and "</" that ends the page is text.
      std::string("<div><u></div>\0<div>x</div>q", 28),
      "<p><i><p></",
      // In SVG and MathML, gumbo compares an end tag's whole text (and a "</>" before it).
      "<v><b><svg><g></></g><",
      "<b><svg><d]</s></d]</>n",
  };
  for (const std::string& page : pages) {
    EXPECT_EQ(treeBuildingCost(page, kNoCap).copies, gumboCopies(page)) << page;
  }
}

// A numeric reference whose digits add up, in gumbo's wrapping int, to -1 makes gumbo's
// tokenizer lose its place: such pages are refused. Near values are read as usual.
TEST(HtmlParseCostTest, ReferencesGumboMisreadsAreRefused) {
  constexpr std::uint64_t kCap = 1'000'000'000;
  for (const char* reference :
       {"&#xffffffff;", "&#XFFFFFFFF", "&#x1ffffffff;", "&#4294967295;", "&#x00ffffffff;"}) {
    for (const std::string& page : {"<p><i>x" + std::string(reference) + "</i>y<p>z",
                                    "<b><i a=" + std::string(reference) + ">x</b>y",
                                    "<p><i a=\"" + std::string(reference) + "\">t</i>u<p>v"}) {
      EXPECT_EQ(treeBuildingCost(page, kCap).nanoseconds, kCap) << page;
      EXPECT_FALSE(HtmlDocument::parse(page).has_value()) << page;
    }
  }
  for (const char* reference : {"&#xfffffffe;", "&#x100000041;", "&#x7fffffff;", "&#x80000000;",
                                "&#4294967294;", "&#x;", "&#;"}) {
    const std::string page = "<b><i a=" + std::string(reference) + ">x" + reference + "</b>y";
    EXPECT_LT(treeBuildingCost(page, kCap).nanoseconds, kCap) << page;
    EXPECT_EQ(treeBuildingCost(page, kNoCap).copies, gumboCopies(page)) << page;
  }
}

// gumbo as built here checks assertions, and a failed one aborts the whole process: when
// table text comes while CDATA that SVG or MathML content took is not yet in a text node, or
// when it closes an element it does not find (a select in SVG sets the mode, by its tag, to
// that of an HTML select in a table, whose closing then empties the stack).
TEST(HtmlParseCostTest, PagesGumboWouldAbortOnAreRefused) {
  for (const char* page : {"<table><svg><desc><![CDATA[x]]>n", "<table><math><mi><![CDATA[x]]>n",
                           "<table><svg><select><desc><select><th>"}) {
    EXPECT_FALSE(HtmlDocument::parse(page).has_value()) << page;
  }
}

TEST(HtmlParseCostTest, StopsAtTheCap) {
  const std::string page = repeat("<div>", 1000);
  const std::uint64_t full = treeBuildingCost(page, kNoCap).nanoseconds;
  EXPECT_GT(full, 1'000'000u);
  EXPECT_EQ(treeBuildingCost(page, full / 2).nanoseconds, full / 2);
}

// What ordinary markup costs, by the page: a result page of about half a megabyte is read.
TEST(HtmlParseCostTest, OrdinaryPagesAreRead) {
  std::string page =
      "<!doctype html><html><head><title>q</title><style>a{b:c}</style></head>"
      "<body><form><input name=q><button>Go</button></form><section>";
  for (int i = 0; page.size() < 500'000; ++i) {
    const std::string n = std::to_string(i);
    page += "<article><h2><a href=\"https://s" + n +
            ".example/\">Title <b>q</b></a></h2>"
            "<span class=\"url partner\">s" +
            n +
            ".example</span><p>Some <strong>text</strong>"
            " &amp; more.</p><ul><li><a href=\"/x\">x</a></li></ul></article>\n";
  }
  page += "</section></body></html>";
  EXPECT_TRUE(HtmlDocument::parse(page).has_value());
}

// Each page makes gumbo work or allocate far beyond its size: gigabytes or minutes for a few
// hundred kilobytes. They are refused before gumbo sees them, or when its allocations pass
// the budget, at the cost of a few milliseconds.
TEST(HtmlParseCostTest, PagesTooCostlyToBuildAreRefused) {
  std::string manyAttributes = "<div";
  for (int i = 0; i < 20000; ++i) manyAttributes += " a" + std::to_string(i);
  manyAttributes += ">";
  std::string sameAttributes;
  std::string mergedAttributes;
  for (int i = 0; i < 1000; ++i) {
    sameAttributes += "<b";
    for (int j = 0; j < 150; ++j) sameAttributes += " a" + std::to_string(j);
    sameAttributes += " z=" + std::to_string(i) + ">";
  }
  for (int i = 0; i < 150; ++i) {
    mergedAttributes += "<html";
    for (int j = 0; j < 100; ++j)
      mergedAttributes += " a" + std::to_string(i) + "_" + std::to_string(j);
    mergedAttributes += ">";
  }
  const std::string formatting = "<div>" + distinct("b", 1000) + "</div>";
  const struct {
    const char* name;
    std::string html;
  } cases[] = {
      {"nesting", repeat("<div>", 20000)},
      {"attributes", manyAttributes},
      // Every text run rebuilds the thousand formatting elements that </div> closed.
      {"reconstruction", formatting + repeat("<div>x</div>", 25000)},
      {"reconstruction after p", "<p>" + distinct("b", 1000) + repeat("<p>x", 60000)},
      {"adoption", distinct("b", 2000) + distinct("i", 2000) + repeat("x</b>", 2000)},
      // Each character asks whether the formatting element is open, from the stack's bottom.
      {"text in deep nesting", repeat("<div>", 5000) + "<b>" + std::string(400'000, 'x')},
      // A special element keeps an end tag from closing anything: the stack only grows.
      {"misnesting", repeat("<span><div></span>", 20000)},
      {"same attributes", sameAttributes},
      {"merged attributes", mergedAttributes},
      {"raw text in select",
       "<select><style></select>" + formatting + repeat("<div>x</div>", 25000)},
      // Cheap to estimate, but each copy of the b copies its megabyte attribute.
      {"copied attributes",
       "<div><b a=\"" + std::string(1'000'000, 'x') + "\"></div>" + repeat("<div>x</div>", 50)},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    Result<HtmlDocument> document = HtmlDocument::parse(c.html);
    const auto spent = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(document.has_value()) << c.name;
    EXPECT_EQ(document.error().message(),
              "parse html: elements nested too deeply or too many attributes")
        << c.name;
    EXPECT_LT(spent, std::chrono::seconds(1)) << c.name;
  }
}

}  // namespace
}  // namespace sondrel::engines
