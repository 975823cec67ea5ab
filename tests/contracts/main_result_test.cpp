#include "contracts/main_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace sondrel::contracts {
namespace {

std::string marshal(const MainResult& r) {
  std::string out;
  const auto written = marshalJSON(r, out);
  EXPECT_TRUE(written.has_value()) << written.error().message();
  return out;
}

template <class T>
void list(std::ostream& os, const std::optional<std::vector<T>>& v) {
  if (!v) {
    os << "absent";
    return;
  }
  os << '[';
  for (std::size_t i = 0; i < v->size(); ++i) os << (i ? "," : "") << (*v)[i];
  os << ']';
}

// The typed fields in one line, so that a table can state them all.
std::string typed(const MainResult& r) {
  std::ostringstream os;
  const auto optional = [&](const std::optional<json::Text>& s) {
    if (s) {
      os << '"' << *s << '"';
    } else {
      os << "absent";
    }
  };
  os << "template=" << r.templateName << " title=" << r.title << " content=" << r.content
     << " url=";
  optional(r.url);
  os << " pubdate=";
  optional(r.pubdate);
  os << " engine=" << r.engine << " score=" << r.score << " category=" << r.category
     << " priority=" << r.priority << " positions=";
  list(os, r.positions);
  os << " engines=";
  list(os, r.engines);
  os << " open=" << r.openGroup << " close=" << r.closeGroup
     << " parsed_url=" << (r.parsedURL ? "present" : "absent");
  return os.str();
}

constexpr std::string_view kEmpty =
    "template= title= content= url=absent pubdate=absent engine= score=0 category= priority= "
    "positions=absent engines=absent open=0 close=0 parsed_url=absent";

TEST(MainResultTest, ReadsTypedFieldsLenientlyAndKeepsEveryKeyInRaw) {
  struct Case {
    std::string_view input, typed, raw;
  };
  const Case cases[] = {
      {R"({"title":"A","url":5,"zeta":[1,2],"alpha":{"b":1.50}})",
       "template= title=A content= url=absent pubdate=absent engine= score=0 category= "
       "priority= positions=absent engines=absent open=0 close=0 parsed_url=absent",
       R"({"alpha":{"b":1.50},"title":"A","url":5,"zeta":[1,2]})"},
      {"{}", kEmpty, "{}"},
      {R"({"template":"t.html","content":"c","url":"","pubdate":"2024-01-02 03:04:05 +0000",)"
       R"("engine":"e","score":2,"category":"general","priority":"high","positions":[-3,7],)"
       R"("engines":["e","f"],"open_group":true,"close_group":true,"parsed_url":["https","h"]})",
       "template=t.html title= content=c url=\"\" pubdate=\"2024-01-02 03:04:05 +0000\" "
       "engine=e score=2 category=general priority=high positions=[-3,7] engines=[e,f] open=1 "
       "close=1 parsed_url=present",
       ""},
      // Wrong kinds leave the empty value; the raw object keeps them all.
      {R"({"title":7,"content":null,"url":null,"pubdate":false,"score":"3","positions":[1,2.5],)"
       R"("engines":["a",null],"open_group":"true","close_group":1,"parsed_url":null})",
       kEmpty,
       R"({"close_group":1,"content":null,"engines":["a",null],"open_group":"true",)"
       R"("parsed_url":null,"positions":[1,2.5],"pubdate":false,"score":"3","title":7,)"
       R"("url":null})"},
      {R"({"positions":[],"engines":[]})",
       "template= title= content= url=absent pubdate=absent engine= score=0 category= "
       "priority= positions=[] engines=[] open=0 close=0 parsed_url=absent",
       ""},
      {R"({"positions":[1e2],"engines":"a"})", kEmpty, ""},
      {R"({"positions":[9223372036854775808]})", kEmpty, ""},
      {R"({"positions":[-9223372036854775808]})",
       "template= title= content= url=absent pubdate=absent engine= score=0 category= "
       "priority= positions=[-9223372036854775808] engines=absent open=0 close=0 "
       "parsed_url=absent",
       ""},
      {R"({"title":"first","title":"second"})",
       "template= title=second content= url=absent pubdate=absent engine= score=0 category= "
       "priority= positions=absent engines=absent open=0 close=0 parsed_url=absent",
       R"({"title":"second"})"},
      {R"({"Title":"A","URL":"u"})", kEmpty, R"({"Title":"A","URL":"u"})"},
      {"null", kEmpty, ""},
  };
  for (const Case& c : cases) {
    auto r = unmarshalJSON(c.input);
    ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().message();
    EXPECT_EQ(typed(*r), c.typed) << c.input;
    EXPECT_EQ(r->raw != nullptr, c.input != "null") << c.input;
    if (!c.raw.empty()) {
      EXPECT_EQ(marshal(*r), c.raw) << c.input;
    }
  }
}

TEST(MainResultTest, ScoreRules) {
  struct Case {
    std::string_view input;
    double score;
  };
  const Case cases[] = {
      {R"({"score":2})", 2.0},
      {R"({"score":1.50})", 1.5},
      {R"({"score":"3"})", 0},
      {R"({"score":1e400})", INFINITY},
      {R"({"score":-1e400})", -INFINITY},
      {R"({"score":true})", 0},
  };
  for (const Case& c : cases) {
    auto r = unmarshalJSON(c.input);
    ASSERT_TRUE(r.has_value()) << c.input;
    EXPECT_EQ(r->score, c.score) << c.input;
    EXPECT_EQ(marshal(*r), c.input);
  }
}

TEST(MainResultTest, RawIsWrittenAndSharedNotTheTypedFields) {
  auto r = unmarshalJSON(R"({"title":"a<b&c","z":1})");
  ASSERT_TRUE(r.has_value());
  MainResult copy = *r;
  EXPECT_EQ(copy.raw.get(), r->raw.get());
  copy.title = "changed";
  copy.score = NAN;
  EXPECT_EQ(marshal(copy), R"({"title":"a\u003cb\u0026c","z":1})");
}

TEST(MainResultTest, InMemoryResultWritesFourteenKeys) {
  EXPECT_EQ(marshal(MainResult{}),
            R"({"category":"","close_group":false,"content":"","engine":"","engines":null,)"
            R"("open_group":false,"parsed_url":null,"positions":null,"priority":"",)"
            R"("pubdate":null,"score":0,"template":"","title":"","url":null})");

  MainResult r;
  r.templateName = "default.html";
  r.title = "a<b&c";
  r.content = "line\n";
  r.url = "https://example.org/?a=1&b=2";
  r.pubdate = "";
  r.engine = "arxiv";
  r.score = 1e-7;
  r.category = "science";
  r.positions = std::vector<std::int64_t>{1, -2};
  r.engines = std::vector<std::string>{"arxiv"};
  r.openGroup = true;
  r.parsedURL = std::make_shared<const json::Value>(json::Array{"https", "example.org"});
  EXPECT_EQ(marshal(r),
            R"({"category":"science","close_group":false,"content":"line\n","engine":"arxiv",)"
            R"("engines":["arxiv"],"open_group":true,"parsed_url":["https","example.org"],)"
            R"("positions":[1,-2],"priority":"","pubdate":"","score":1e-7,)"
            R"("template":"default.html","title":"a\u003cb\u0026c",)"
            R"("url":"https://example.org/?a=1\u0026b=2"})");
}

TEST(MainResultTest, UnwritableTypedResultFailsWithoutOutput) {
  MainResult nanScore;
  nanScore.score = NAN;
  MainResult badParsedURL;
  badParsedURL.parsedURL = std::make_shared<const json::Value>(json::Array{INFINITY});
  for (const MainResult& r : {nanScore, badParsedURL}) {
    std::string out = "[";
    EXPECT_FALSE(marshalJSON(r, out).has_value());
    EXPECT_EQ(out, "[");
  }
}

TEST(MainResultTest, RejectsWhatIsNotOneObjectOrNull) {
  struct Case {
    std::string_view input, message;
  };
  const Case cases[] = {
      {"5", "invalid result: expected an object or null, got the number 5"},
      {R"(["a"])", "invalid result: expected an object or null, got an array"},
      {R"("x")", "invalid result: expected an object or null, got a string"},
      {R"({"a":1)", "unexpected end of input"},
      {"{} {}", "extra data after the value"},
  };
  for (const Case& c : cases) {
    auto r = unmarshalJSON(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace sondrel::contracts
