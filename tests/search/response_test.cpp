/*
 * Pins the exact text that the search response writers produce as CSV and RSS, along with the
 * smaller helpers for XML escaping, host extraction and number text. One shared fixture feeds the
 * whole-output comparisons, and tables of input and wanted text cover the edge cases. The render
 * tests pass the same fixture to renderSearchResponse and compare its body with what the writers
 * give when called directly, so they check the choice of writer and content type, not the bytes
 * again. The writers fill a string passed in by the caller, while renderSearchResponse returns
 * either a body with its content type or an error.
 */
#include "search/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "json/value.h"

namespace sondrel::search {
namespace {

using contracts::JsonObjectRef;
using contracts::MainResult;
using contracts::SearchResponse;

// The list is taken by value so that it can be moved into the object, which is const from then on.
// A call with {} gives an object without members, which is not the same as the null reference that
// fixture() also uses.
JsonObjectRef object(std::vector<json::Object::Member> members) {
  return std::make_shared<const json::Object>(json::Object::fromMembers(std::move(members)));
}

// Two results (one without URL and with a blank pubdate), three answers (one typical, one
// with a text score and no title, one null), a suggestion and a correction.
SearchResponse fixture() {
  // The query needs both encodings in RSS: entities where it is shown as text, and form encoding
  // in the channel link, where it becomes a+b%3C%26%22.
  SearchResponse resp = contracts::emptyResponse("a b<&\"");
  // Differs from the two results in the list, so the RSS test shows that the total comes from this
  // field and not from counting.
  resp.numberOfResults = 7;
  MainResult full;
  full.title = "T1";
  full.content = "c, with comma";
  full.url = "https://ex.org:8080/p?q=1&r=2";
  full.pubdate = "2024-01-02 03:04:05+0000";
  full.engine = "wikipedia";
  full.score = 2.5;
  // Its url and content stay unset. CSV then has empty columns, and RSS has empty link and
  // description elements but no pubDate at all, because a pubdate of blanks counts as none.
  MainResult bare;
  bare.title = "No URL";
  bare.pubdate = "  ";
  bare.engine = "arxiv";
  bare.score = 1e-7;
  resp.results = {full, bare};
  // The second answer has a text score and a numeric url; both are the wrong type for their column
  // and come out empty. Its row is therefore the same as that of the null answer, which still gets
  // a row of its own.
  resp.answers = {
      object({{"title", "Ans"},
              {"url", "http://h/x"},
              {"content", "say \"hi\""},
              {"engine", "e"},
              {"score", 2}}),
      object({{"score", "0.5"}, {"url", 5}}),
      nullptr,
  };
  resp.suggestions = {"sug"};
  resp.corrections = {" lead"};
  return resp;
}

// The host column is derived from the url and keeps the port, so the first result gives
// ex.org:8080. A suggestion or correction puts its text in the title column and leaves the five
// columns before the type empty.
TEST(WriteCSVTest, WritesHeaderResultsAnswersSuggestionsCorrections) {
  std::string out;
  writeCSV(out, fixture());
  EXPECT_EQ(out,
            "title,url,content,host,engine,score,type\n"
            "T1,https://ex.org:8080/p?q=1&r=2,\"c, with comma\",ex.org:8080,wikipedia,2.5,result\n"
            "No URL,,,,arxiv,0.0000001,result\n"
            "Ans,http://h/x,\"say \"\"hi\"\"\",h,e,2,answer\n"
            ",,,,,,answer\n"
            ",,,,,,answer\n"
            "sug,,,,,,suggestion\n"
            "\" lead\",,,,,,correction\n");
}

TEST(WriteCSVTest, QuotesFieldsThatNeedIt) {
  // Quotes are needed for a comma, a quote, a line feed or a carriage return, for leading white
  // space (a no-break space counts), and for a field that is exactly \. and nothing more. Inner
  // quotes are doubled. A trailing space and \.x stay bare, and the invalid byte 0xFF passes
  // through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"x\"", "\"say \"\"x\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"\tlead", "\"\tlead\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},
      {"trail ", "trail "},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"\xFF", "\xFF"},
  };
  for (const auto& [field, written] : cases) {
    SearchResponse resp = contracts::emptyResponse("");
    // A suggestion lands in the first column with fixed text after it, so the whole row can be
    // built from the wanted field.
    resp.suggestions = {field};
    std::string out;
    writeCSV(out, resp);
    EXPECT_EQ(out, "title,url,content,host,engine,score,type\n" + written + ",,,,,,suggestion\n")
        << field;
  }
}

// The items are the two results; the answers, the suggestion and the correction in the fixture do
// not appear in the feed.
TEST(WriteRSSTest, WritesTheChannelAndOneLineOfItems) {
  std::string out;
  writeRSS(out, fixture());
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<?xml-stylesheet href=\"/rss.xsl\" type=\"text/xsl\"?>\n"
            "<rss version=\"2.0\"\n"
            "     xmlns:opensearch=\"http://a9.com/-/spec/opensearch/1.1/\"\n"
            "     xmlns:atom=\"http://www.w3.org/2005/Atom\">\n"
            "  <channel>\n"
            "    <title>Sondrel search: a b&lt;&amp;&#34;</title>\n"
            "    <link>/search?q=a+b%3C%26%22</link>\n"
            "    <description>Search results for &#34;a b&lt;&amp;&#34;&#34; - "
            "Sondrel</description>\n"
            "    <opensearch:totalResults>7</opensearch:totalResults>\n"
            "    <opensearch:startIndex>1</opensearch:startIndex>\n"
            "    <opensearch:itemsPerPage>7</opensearch:itemsPerPage>\n"
            "    <atom:link rel=\"search\" type=\"application/opensearchdescription+xml\" "
            "href=\"/opensearch.xml\"/>\n"
            "    <opensearch:Query role=\"request\" searchTerms=\"a b&lt;&amp;&#34;\" "
            "startPage=\"1\" />\n"
            "    <item><title>T1</title><type>result</type>"
            "<link>https://ex.org:8080/p?q=1&amp;r=2</link><description>c, with "
            "comma</description><pubDate>2024-01-02 03:04:05+0000</pubDate></item>"
            "<item><title>No URL</title><type>result</type><link></link>"
            "<description></description></item>\n"
            "  </channel>\n"
            "</rss>\n");
}

TEST(WriteRSSTest, EmptyResponseKeepsTheIndentedItemLine) {
  SearchResponse resp = contracts::emptyResponse("q");
  resp.numberOfResults = 3;
  std::string out;
  writeRSS(out, resp);
  EXPECT_NE(out.find("<opensearch:totalResults>3</opensearch:totalResults>\n"), std::string::npos);
  EXPECT_NE(out.find("startPage=\"1\" />\n    \n  </channel>\n</rss>\n"), std::string::npos);
  // The full feed in the test above has 17 line feeds too, since its items share one line: the
  // count does not depend on the number of results.
  EXPECT_EQ(std::ranges::count(out, '\n'), 17);
}

TEST(XMLEscapeTest, EscapesMarkupControlsAndInvalidText) {
  const std::string fffd = "\xEF\xBF\xBD";
  // An invalid byte gives one U+FFFD each, so the three bytes of the encoded surrogate give three.
  // U+FFFE and U+FFFF are well-formed UTF-8 that XML 1.0 forbids, so three bytes give one. 0x7F is
  // allowed and stays. The zero byte needs the explicit length 3, as a plain literal would end
  // there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain é 😀", "plain é 😀"},
      {"\"'&<>", "&#34;&#39;&amp;&lt;&gt;"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {std::string("x\0y", 3), "x" + fffd + "y"},
      {"\x01\x1F\x7F", fffd + fffd + "\x7F"},
      {"bad\xFF\xC3", "bad" + fffd + fffd},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},  // U+FFFE, U+FFFF
      {"\xED\xA0\x80", fffd + fffd + fffd},       // an encoded surrogate
  };
  for (const auto& [in, want] : cases) {
    // Starting with text in the string shows that xmlEscape appends and keeps what is already
    // there.
    std::string out = "prefix:";
    xmlEscape(in, out);
    EXPECT_EQ(out, "prefix:" + want) << in;
  }
  // Plain text is skipped a word at a time: every ASCII byte, at each place in a word and in
  // the tail, is still found.
  for (const std::size_t at : {0, 3, 7, 8, 21, 30}) {
    for (int c = 0; c < 0x80; ++c) {
      std::string in(32, 'a');
      in[at] = static_cast<char>(c);
      // With at = 3 and c = '&', the wanted text is three a's, the entity for &, then the
      // remaining 28 a's.
      std::string want = in.substr(0, at);
      const std::string_view entity = c == '"'    ? "&#34;"
                                      : c == '\'' ? "&#39;"
                                      : c == '&'  ? "&amp;"
                                      : c == '<'  ? "&lt;"
                                      : c == '>'  ? "&gt;"
                                      : c == '\t' ? "&#x9;"
                                      : c == '\n' ? "&#xA;"
                                      : c == '\r' ? "&#xD;"
                                                  : "";
      // The entity has to be tested first: tab, line feed and carriage return are below 0x20 as
      // well and would otherwise be expected as U+FFFD.
      want += !entity.empty() ? std::string(entity) : c < 0x20 ? fffd : in.substr(at, 1);
      want += in.substr(at + 1);
      std::string out;
      xmlEscape(in, out);
      EXPECT_EQ(out, want) << at << ": " << c;
    }
  }
}

TEST(HostFromURLTest, HostAsWrittenWithPort) {
  // The host is kept as written, with its letter case, percent escapes, non-ASCII letters and
  // port; user info before the @ is dropped. A space inside the host gives an empty text, while
  // one in the path does not matter. Without // there is no host, so bare gives an empty text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Ex.ORG/p", "Ex.ORG"},
      {"http://h:8080/x", "h:8080"},
      {"http://user:pw@h.org/", "h.org"},
      {"http://[::1]:80/", "[::1]:80"},
      {"//h/p", "h"},
      {"", ""},
      {"   ", ""},
      {"/relative/path", ""},
      {"bare", ""},
      {"http://a b/", ""},
      {"https://x.example:8443/a b|c", "x.example:8443"},
      {"https://müller.example/a", "müller.example"},
      {"https://jörg@Müller.example:8443/ä b", "Müller.example:8443"},
      {"//例え.テスト/パス", "例え.テスト"},
      {"http://m%C3%BCller.example/", "m%C3%BCller.example"},
      {"http://mü ller.example/", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(hostFromURL(url), host) << url;
}

TEST(PositionalDecimalTest, ShortestRoundTripWithoutExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  // The digits are the fewest that read back as the same double, with zeros in place of an
  // exponent: 1.2345e25 is 12345 and 21 zeros. 0.1f widened to double is not the double 0.1, which
  // is why it takes 17 digits.
  const std::vector<std::pair<double, std::string>> cases = {
      {3, "3"},
      {2.5, "2.5"},
      {0, "0"},
      {-1.25, "-1.25"},
      {123.456, "123.456"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {1.2345e25, "12345000000000000000000000"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(positionalDecimal(d), text) << text;
}

TEST(ScoreStringTest, OnlyNumbersHaveAText) {
  // Number text is parsed and written anew, so 1.50 becomes 1.5, and 1e400, beyond the range of a
  // double, gives nothing. The large integer is -(2^53 + 1), which no double can hold; a detour
  // through double would change its last digit.
  const std::vector<std::pair<json::Value, std::string>> cases = {
      {json::NumberText{"1.50"}, "1.5"},
      {json::NumberText{"1e400"}, ""},
      {2, "2"},
      {std::int64_t{-9007199254740993}, "-9007199254740993"},
      {0.5, "0.5"},
      {"0.5", ""},
      {true, ""},
      {nullptr, ""},
      {json::Array{1}, ""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(scoreString(&value), text) << text;
  EXPECT_EQ(scoreString(nullptr), "");
}

TEST(RenderSearchResponseTest, GivesContentTypeAndBody) {
  struct Case {
    std::string format;
    std::string contentType;
    std::string body;
  };
  const SearchResponse resp = fixture();
  std::string json, csv, rss;
  // The JSON writer adds no line feed of its own; the render step does, which is why the wanted
  // body below is json + "\n".
  ASSERT_TRUE(contracts::writeSearchResponseJSON(resp, json));
  writeCSV(csv, resp);
  writeRSS(rss, resp);
  const std::vector<Case> cases = {
      {"json", "application/json; charset=utf-8", json + "\n"},
      {"csv", "text/csv; charset=utf-8", csv},
      {"rss", "text/xml; charset=utf-8", rss},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(isRenderedFormat(c.format)) << c.format;
    auto rendered = renderSearchResponse(c.format, resp);
    // Must be an ASSERT, because the next lines dereference the result.
    ASSERT_TRUE(rendered) << c.format;
    EXPECT_EQ(rendered->contentType, c.contentType);
    EXPECT_EQ(rendered->body, c.body);
  }
}

TEST(RenderSearchResponseTest, JSONIsHTMLSafeAndEndsInOneLineFeed) {
  SearchResponse resp = contracts::emptyResponse("q");
  resp.results.emplace(1);
  resp.results->front().title = "a<b";
  auto rendered = renderSearchResponse("json", resp);
  ASSERT_TRUE(rendered);
  EXPECT_NE(rendered->body.find("\"title\":\"a\\u003cb\""), std::string::npos);
  EXPECT_TRUE(rendered->body.ends_with("]}\n")) << rendered->body;
}

// Room is made ahead from what a response holds, at most 1 MiB of it: many empty answers or
// results, which write a few bytes each, make no room for what they will not fill.
TEST(RenderSearchResponseTest, RoomMadeAheadIsBounded) {
  SearchResponse emptyAnswers = contracts::emptyResponse("q");
  // One empty object is made and its reference repeated, so the test stays cheap while the list is
  // long.
  emptyAnswers.answers->assign(200000, object({}));
  SearchResponse emptyResults = contracts::emptyResponse("q");
  emptyResults.results->resize(200000);
  const std::pair<std::string, const SearchResponse*> cases[] = {
      {"json", &emptyAnswers}, {"csv", &emptyResults}, {"rss", &emptyResults}};
  for (const auto& [format, resp] : cases) {
    auto rendered = renderSearchResponse(format, *resp);
    ASSERT_TRUE(rendered) << format;
    // The factor of two leaves room for a string that doubles as it grows, and the constant is the
    // 1 MiB made ahead. A body of 600000 bytes may thus have a capacity of up to 2248576.
    EXPECT_LE(rendered->body.capacity(), 2 * rendered->body.size() + (std::size_t{1} << 20))
        << format;
  }
}

// An unknown format, html included, is not rendered; an answer that cannot be encoded fails
// the rendering.
TEST(RenderSearchResponseTest, Failures) {
  SearchResponse unencodable = contracts::emptyResponse("q");
  // JSON has no way to write NaN, so this response fails although its format is a known one.
  unencodable.answers = {object({{"score", std::nan("")}})};
  const std::vector<std::tuple<std::string, SearchResponse, std::string>> cases = {
      {"xml", fixture(), "unsupported format: xml"},
      {"html", fixture(), "unsupported format: html"},  // the handler's to answer
      {"JSON", fixture(), "unsupported format: JSON"},
      {"", fixture(), "unsupported format: "},
      {"json", unencodable, ""},
  };
  for (const auto& [format, resp, message] : cases) {
    // An empty message marks the row whose format is known but whose encoding fails; the text of
    // that error is left open.
    EXPECT_EQ(isRenderedFormat(format), message.empty()) << format;
    auto rendered = renderSearchResponse(format, resp);
    ASSERT_FALSE(rendered) << format;
    if (!message.empty()) {
      EXPECT_EQ(rendered.error().message(), message);
    }
  }
}

}  // namespace
}  // namespace sondrel::search
