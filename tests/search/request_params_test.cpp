/*
 * Exercises parseSearchRequest from raw query strings, form bodies and token headers to the
 * finished request or the message of the first error. TestRequest holds the texts, get and
 * withBody fill it, and raw hands them to the parser; parse serves requests that must succeed,
 * outcome those whose error matters. Two rules run through many tests: the first value of a name
 * counts, and values in the body come before those in the query string. The last test also passes
 * a very long request on to the engine planner.
 */
#include "search/request_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engines/planner.h"

namespace sondrel::search {
namespace {

using Strings = std::vector<std::string>;

// Owns the texts that the request it gives points into.
struct TestRequest {
  std::string method = "GET";
  std::string contentType;
  std::string query;
  std::string body;
  std::string authorization;
  std::string searchToken;
  std::string braveAccessToken;

  // The result is valid only while this object lives and its strings stay unchanged. A temporary
  // is fine inside one call, as in outcome(get(query)), because it lasts to the end of the full
  // expression. The values are given by position, so their order must match the members of
  // RawSearchRequest.
  RawSearchRequest raw() const {
    return {method, contentType, query, body, authorization, searchToken, braveAccessToken};
  }
};

TestRequest get(std::string_view query) {
  TestRequest r;
  r.query = query;
  return r;
}

// Takes a query string as well as a body, so a test can put a different value in each and see
// which one was read.
TestRequest withBody(std::string_view method, std::string_view query, std::string_view contentType,
                     std::string body) {
  TestRequest r = get(query);
  r.method = method;
  r.contentType = contentType;
  r.body = std::move(body);
  return r;
}

constexpr std::string_view kForm = "application/x-www-form-urlencoded";

contracts::SearchRequest parse(const TestRequest& r) {
  auto req = parseSearchRequest(r.raw());
  // The streamed message is evaluated only when the expectation fails, so a good result is never
  // asked for its error. The test then goes on with a default request.
  EXPECT_TRUE(req.has_value()) << r.query << ": " << req.error().message();
  return req.value_or(contracts::SearchRequest{});
}

// Folds success and failure into one text, so a single table can hold accepted and refused inputs.
std::string outcome(const TestRequest& r) {
  auto req = parseSearchRequest(r.raw());
  return req ? "ok" : req.error().message();
}

TEST(ParseSearchRequest, RefusesBadParametersWithTheFirstFaultsMessage) {
  constexpr std::string_view kUnreadableForm = "invalid request: cannot parse form";
  constexpr std::string_view kQ = "missing required parameter: q";
  // Values are judged after decoding. "+%20%09%C2%A0" is nothing but blanks, a no-break space
  // included, so q counts as missing; "%2B-2" is "+-2", two signs, and refused. A semicolon or
  // broken escape spoils the whole form, even in a pair that no parameter uses. pageno starts at 1
  // and ends at the largest signed 64-bit value; one more is refused. timeout_limit must be above
  // zero and fit a double: 1e400 is too large and 1e-400 too small. A hexadecimal number needs its
  // exponent, so "0x1.8" fails.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // query string, outcome
      {"", kQ},
      {"q=", kQ},
      {"q=+%20%09%C2%A0", kQ},
      {"q=%20x%20", "ok"},
      {"q=a;b", kUnreadableForm},
      {"q=x&a=1;b=2", kUnreadableForm},
      {"q=%zz", kUnreadableForm},
      {"q=%4", kUnreadableForm},
      {"q=x&%=1", kUnreadableForm},
      {"q=x&&=&pageno", "ok"},  // empty pairs and names are harmless
      {"q=x&pageno=0", "invalid parameter: pageno"},
      {"q=x&pageno=-1", "invalid parameter: pageno"},
      {"q=x&pageno=1.5", "invalid parameter: pageno"},
      {"q=x&pageno=two", "invalid parameter: pageno"},
      {"q=x&pageno=%2B-2", "invalid parameter: pageno"},
      {"q=x&pageno=1_0", "invalid parameter: pageno"},
      {"q=x&pageno=9223372036854775808", "invalid parameter: pageno"},
      {"q=x&pageno=9223372036854775807", "ok"},
      {"q=x&safesearch=-1", "invalid parameter: safesearch"},
      {"q=x&safesearch=3", "invalid parameter: safesearch"},
      {"q=x&safesearch=+", "ok"},  // a blank, trimmed away
      {"q=x&time_range=none", "invalid parameter: time_range"},
      {"q=x&time_range=Day", "invalid parameter: time_range"},
      {"q=x&timeout_limit=0", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=-1", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=-inf", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=1e400", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=1e-400", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=1_000", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=0x1.8", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=1e", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=2s", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=infin", "invalid parameter: timeout_limit"},
      {"q=x&timeout_limit=%2B-1", "invalid parameter: timeout_limit"},
      {"q=x&language=Auto", "invalid parameter: language"},
      {"q=x&language=EN", "invalid parameter: language"},
      {"q=x&language=deu-DE1", "invalid parameter: language"},
      {"q=x&language=english", "invalid parameter: language"},
      {"q=x&language=zh-Hans", "invalid parameter: language"},
      {"q=x&language=e", "invalid parameter: language"},
      {"q=x&language=en_US", "invalid parameter: language"},
      // The checks run in a fixed order.
      {"pageno=0&safesearch=9", kQ},
      {"q=x&language=xx-x&pageno=0&safesearch=9", "invalid parameter: pageno"},
      {"q=x&language=xx-x&timeout_limit=0&time_range=x", "invalid parameter: time_range"},
  };
  // The rows with several faults fix the order: q before pageno and safesearch, pageno before
  // safesearch and language, and time_range before timeout_limit and language.
  for (const auto& [query, want] : cases) EXPECT_EQ(outcome(get(query)), want) << query;
}

// The cap counts the decoded bytes, and the query's checks come before the others.
TEST(ParseSearchRequest, RefusesAQueryLongerThan8KiB) {
  const std::string longest(kMaxQueryBytes, 'a');
  std::string escaped;  // 3 bytes on the wire for each decoded one
  // A lone %C3 is not a complete UTF-8 character, yet the query is accepted at the cap: bytes are
  // counted, not characters.
  for (std::size_t i = 0; i < kMaxQueryBytes; ++i) escaped += "%C3";
  // The euro sign is three bytes, so one byte short of the cap plus the sign is two bytes over it.
  // A query of blanks alone is reported as missing even when it is too long, so that check comes
  // before the length.
  const std::pair<std::string, std::string_view> cases[] = {
      {"q=" + longest, "ok"},
      {"q=" + longest + "b", "invalid parameter: q"},
      {"q=" + escaped, "ok"},
      {"q=" + escaped + "+", "invalid parameter: q"},
      {"q=" + std::string(kMaxQueryBytes - 1, 'a') + "%E2%82%AC", "invalid parameter: q"},
      {"q=" + std::string(kMaxQueryBytes + 1, '+'), "missing required parameter: q"},
      {"q=" + longest + "b&pageno=0&language=english", "invalid parameter: q"},
      {"q=x&q=" + longest + "b", "ok"},  // only the first value counts
  };
  for (const auto& [query, want] : cases) {
    EXPECT_EQ(outcome(get(query)), want) << query.size();
    // The same pairs sent as a form body, with an empty query string, must meet the same cap.
    EXPECT_EQ(outcome(withBody("POST", "", kForm, query)), want) << query.size();
  }
  // A query exactly at the cap arrives whole, not cut.
  EXPECT_EQ(parse(get("q=" + longest)).query, longest);
}

TEST(ParseSearchRequest, ReadsUrlEncodedBodiesOfPostPutAndPatch) {
  struct Case {
    std::string_view method;
    std::string_view contentType;
    std::string body;
    std::string_view want;  // the query, or the error
  };
  // The query string says q=y and the body q=x, so "x" means that the body was read and "y" that
  // it was ignored. The two long bodies mark the size limit: 10 MiB of "a" is one name without a
  // value, which leaves q to the query string, and one byte more is refused.
  const Case cases[] = {
      {"POST", kForm, "q=x", "x"},
      {"PUT", kForm, "q=x", "x"},
      {"PATCH", kForm, "q=x", "x"},
      {"GET", kForm, "q=x", "y"},
      {"DELETE", kForm, "q=x", "y"},
      {"post", kForm, "q=x", "y"},  // methods are case-sensitive
      {"POST", "", "q=x", "y"},
      {"POST", "multipart/form-data; boundary=b", "q=x", "y"},
      {"POST", "text/plain", "q=x", "y"},
      {"POST", "application", "q=x", "y"},  // a type alone is not the form
      {"POST", "Application/X-WWW-Form-URLEncoded; charset=utf-8", "q=x", "x"},
      {"POST", "application/x-www-form-urlencoded ; charset=\"u\\\"8\" ;", "q=x", "x"},
      {"POST", kForm, "q=%zz", "invalid request: cannot parse form"},
      {"POST", kForm, "q=x;", "invalid request: cannot parse form"},
      {"POST", kForm, std::string(10 << 20, 'a'), "y"},
      {"POST", kForm, std::string((10 << 20) + 1, 'a'), "invalid request: cannot parse form"},
  };
  // A content type that cannot be parsed is an error, while a well-formed one of another kind
  // merely leaves the body unread. In the last entry c and C are the same parameter name given
  // twice.
  for (const std::string_view badType :
       {"application/", "/x", "a/b/c", "a b/c", "text/plain; charset", "a/b; =x",
        "a/b; c=", "a/b; c=\"open", "a/b; c=d e=f", "a/b;;", "a/b; c=\"x\ny\"", "a/b; c=1; C=2"}) {
    const auto r = withBody("POST", "q=y", badType, "q=x");
    EXPECT_EQ(outcome(r), "invalid request: cannot parse form") << badType;
  }
  for (const Case& c : cases) {
    const auto r = withBody(c.method, "q=y", c.contentType, c.body);
    const auto req = parseSearchRequest(r.raw());
    // Only the first 20 bytes of the body go into the failure message, since two of the bodies are
    // 10 MiB or more.
    EXPECT_EQ(req ? req->query : req.error().message(), c.want)
        << c.method << " " << c.contentType << " " << c.body.substr(0, 20);
  }
}

TEST(ParseSearchRequest, DefaultsForAPlainQuery) {
  const auto req = parse(get("q=%20rust+lang%20"));
  // Blanks around the query are kept, though a query made of blanks alone is refused.
  EXPECT_EQ(req.query, " rust lang ");
  EXPECT_EQ(req.format, "json");
  EXPECT_EQ(req.pageno, 1);
  EXPECT_EQ(req.safesearch, 0);
  EXPECT_FALSE(req.timeRange.has_value());
  EXPECT_FALSE(req.timeoutLimit.has_value());
  EXPECT_EQ(req.language, "auto");
  EXPECT_EQ(req.engines, Strings{});
  EXPECT_EQ(req.categories, Strings{"general"});
  EXPECT_TRUE(req.engineData.empty());
  EXPECT_EQ(req.accessToken, "");
}

TEST(ParseSearchRequest, ReadsEveryParameter) {
  // Except for q, values here are trimmed after decoding: "+%2B2+" is " +2 ", which reads as 2.
  // The engine list "+a+,+,B,a+" is split at commas, each part is trimmed and the blank one
  // dropped; case and repeats stay, giving a, B, a.
  const auto req =
      parse(get("q=a&q=b&format=CSV&pageno=+%2B2+&safesearch=2&time_range=+week+"
                "&timeout_limit=2.5&language=+pt-BR%09&engines=+a+,+,B,a+&categories=news"));
  EXPECT_EQ(req.query, "a");
  EXPECT_EQ(req.format, "csv");
  EXPECT_EQ(req.pageno, 2);
  EXPECT_EQ(req.safesearch, 2);
  EXPECT_EQ(req.timeRange, "week");
  EXPECT_EQ(req.timeoutLimit, 2.5);
  EXPECT_EQ(req.language, "pt-BR");
  EXPECT_EQ(req.engines, (Strings{"a", "B", "a"}));
  EXPECT_EQ(req.categories, Strings{"news"});
}

TEST(ParseSearchRequest, FormatFallsBackToJSON) {
  // An unknown format is never an error. The value is matched without regard to case but is not
  // trimmed, so "+csv", which decodes to " csv", falls back to json.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"CSV", "csv"}, {"Rss", "rss"},   {"html", "html"}, {"json", "json"},     {"xml", "json"},
      {"", "json"},   {"+csv", "json"}, {"csv+", "json"}, {"%C3%A7sv", "json"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(parse(get("q=x&format=" + std::string(value))).format, want) << value;
  }
}

TEST(ParseSearchRequest, OptionalSettings) {
  struct Case {
    std::string_view query;
    std::optional<std::string> timeRange;
    std::optional<double> timeoutLimit;
  };
  // "None" with a capital N, or a blank, means not set; "none" is refused in the table of bad
  // parameters. Hexadecimal numbers have a binary exponent: 0x1p-2 is 1 times 2 to the power -2,
  // or 0.25, and -0X1P%2B3 is -8. The smallest positive double, 5e-324, is still accepted.
  const Case cases[] = {
      {"time_range=None&timeout_limit=None", std::nullopt, std::nullopt},
      {"time_range=&timeout_limit=+", std::nullopt, std::nullopt},
      {"time_range=day&timeout_limit=0.25", "day", 0.25},
      {"time_range=month&timeout_limit=%2B1e1", "month", 10.0},
      {"time_range=year&timeout_limit=.5", "year", 0.5},
      {"timeout_limit=0x1p-2", std::nullopt, 0.25},
      {"timeout_limit=-0X1P%2B3", std::nullopt, -8.0},  // refused below
      {"timeout_limit=InFiNiTy", std::nullopt, INFINITY},
      {"timeout_limit=%2Binf", std::nullopt, INFINITY},
      {"timeout_limit=5e-324", std::nullopt, 5e-324},
  };
  for (const Case& c : cases) {
    const auto r = get("q=x&" + std::string(c.query));
    // A value of zero or less marks a row that must be refused; it only notes what the text stands
    // for.
    if (c.timeoutLimit && *c.timeoutLimit <= 0) {
      EXPECT_EQ(outcome(r), "invalid parameter: timeout_limit") << c.query;
      continue;
    }
    const auto req = parse(r);
    EXPECT_EQ(req.timeRange, c.timeRange) << c.query;
    EXPECT_EQ(req.timeoutLimit, c.timeoutLimit) << c.query;
  }
  for (const std::string_view nan : {"nan", "NaN", "nAn"}) {
    const auto limit = parse(get("q=x&timeout_limit=" + std::string(nan))).timeoutLimit;
    ASSERT_TRUE(limit.has_value()) << nan;
    // NaN is unequal even to itself, so it cannot go in the table above, where values are compared
    // with ==.
    EXPECT_TRUE(std::isnan(*limit)) << nan;
  }
  // Only the words for infinity take a sign.
  for (const std::string_view signedNan : {"-nan", "%2Bnan"}) {
    // The plus sign is sent as %2B because a bare + decodes to a blank, which would be trimmed
    // away and leave a plain, accepted "nan".
    EXPECT_EQ(outcome(get("q=x&timeout_limit=" + std::string(signedNan))),
              "invalid parameter: timeout_limit")
        << signedNan;
  }
}

TEST(ParseSearchRequest, LanguageCodes) {
  // Besides the two words, the accepted codes have two or three lower-case letters, optionally
  // followed by a hyphen and a two-letter region in either case.
  for (const std::string_view ok : {"auto", "all", "de", "fil", "pt-BR", "en-us", "en-US"}) {
    EXPECT_EQ(parse(get("q=x&language=" + std::string(ok))).language, ok);
  }
  EXPECT_EQ(parse(get("q=x&language=+")).language, "auto");
}

TEST(ParseSearchRequest, CategorySwitches) {
  // A switch adds its category unless its trimmed value is "off", so an empty value or "1" also
  // adds it. "off" removes the name from the categories list, matching case, so "News" survives
  // category_news=off. A category both listed and switched on appears once. A switch without a
  // name adds nothing, and when nothing is left the result is "general".
  const std::pair<std::string_view, Strings> cases[] = {
      {"categories=general&category_general=off", {"general"}},
      {"category_news=on", {"news"}},
      {"category_news=", {"news"}},
      {"category_=on", {"general"}},
      {"categories=+news+,+it,news&category_it=+off+", {"news"}},
      {"categories=it&category_science=1&category_it=on", {"it", "science"}},
      {"categories=News&category_news=off", {"News"}},
      {"category_%20x=on", {" x"}},
      // The first value of a switch counts.
      {"category_it=off&category_it=on", {"general"}},
      {"category_it=on&category_it=off", {"it"}},
  };
  for (const auto& [query, want] : cases) {
    auto got = parse(get("q=x&" + std::string(query))).categories;
    // Sorted so that the comparison does not depend on the order in which switches are applied.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << query;
  }
}

TEST(ParseSearchRequest, EngineData) {
  // After the prefix, the text up to the next hyphen is the engine and the rest is the key, so
  // "wiki-sub-name" gives engine wiki and key sub-name. A name without that second hyphen is
  // ignored, while an empty engine and key are allowed. Values are not trimmed, and the prefix is
  // matched by case.
  const auto req =
      parse(get("q=x&engine_data-wiki-sub-name=v&engine_data-wiki=ignored"
                "&engine_data-wiki-k=+first+&engine_data-wiki-k=second&engine_data--=e"
                "&engine_data-arxiv-flag&Engine_data-x-y=z"));
  const contracts::EngineDataMap want = {
      {"wiki", {{"sub-name", "v"}, {"k", " first "}}},
      {"", {{"", "e"}}},
      {"arxiv", {{"flag", ""}}},
  };
  EXPECT_EQ(req.engineData, want);
}

TEST(ParseSearchRequest, BodyValuesComeBeforeTheQueryString) {
  // format stands only in the query string and is still used, so the two sources are combined name
  // by name. The body's category_it=off comes first and therefore beats the later "on".
  const auto r = withBody("POST", "q=y&pageno=3&format=rss&category_it=on", kForm,
                          "q=x&pageno=2&category_it=off&token=t");
  const auto req = parse(r);
  EXPECT_EQ(req.query, "x");
  EXPECT_EQ(req.pageno, 2);
  EXPECT_EQ(req.format, "rss");
  EXPECT_EQ(req.categories, Strings{"general"});
  EXPECT_EQ(req.accessToken, "t");
}

// The token headers come without the blanks and tabs around them; the HTTP layer takes those
// off (see tests/httpapi).
TEST(ParseSearchRequest, AccessTokenSources) {
  struct Case {
    std::string_view authorization, searchToken, braveAccessToken;
    std::string_view query;
    std::string_view want;
  };
  // The sources are tried in order: a Bearer authorization, searchToken, braveAccessToken, then
  // the form's token. "Bearer" is matched by case and needs a space after it; otherwise the next
  // source is tried. A blank searchToken is passed over, but a blank Bearer token ends the search
  // with an empty result. Tokens are trimmed, Unicode blanks included.
  const Case cases[] = {
      {"", "", "", "", ""},
      {"", "", "", "&token=+form+", "form"},
      {"Bearer abc", "search", "", "", "abc"},
      {"Bearer  abc", "", "", "", "abc"},
      {"Basic abc", "search", "", "", "search"},
      {"bearer abc", "search", "", "", "search"},
      {"Bearer", "search", "", "", "search"},
      // A blank that the HTTP layer keeps still counts as a (blank) Bearer token.
      {"Bearer \u00A0", "search", "", "", ""},
      {"", "\u3000", "\u00A0brave\u00A0", "&token=f", "brave"},
      {"", "", "brave", "&token=f", "brave"},
  };
  for (const Case& c : cases) {
    TestRequest r = get("q=x" + std::string(c.query));
    r.authorization = c.authorization;
    r.searchToken = c.searchToken;
    r.braveAccessToken = c.braveAccessToken;
    EXPECT_EQ(parse(r).accessToken, c.want)
        << c.authorization << "|" << c.searchToken << "|" << c.braveAccessToken << "|" << c.query;
  }
}

// A form of 100 000 names in each list must not stall the event loop that parses it: each
// list is walked once, repeats found through a hash set.
TEST(ParseSearchRequest, LongListsAreParsedAndPlannedInLinearTime) {
  constexpr int kNames = 100000;
  std::string body = "q=x&engines=";
  for (int i = 0; i < kNames; ++i) body.append("E").append(std::to_string(i)).append(",");
  // The parser keeps these three and the planner drops them, so the two counts below differ.
  body += "e0,+E1+,e99999";  // repeats, in another case and with blanks
  body += "&categories=";
  for (int i = 0; i < kNames; ++i) body.append("c").append(std::to_string(i)).append(",");
  for (int i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i);
    body.append("&category_s").append(n).append("=on&engine_data-e").append(n).append("-k=v");
  }
  // Takes one name out of the long category list, and repeats a key whose first value must stand.
  body += "&category_c7=off&engine_data-e0-k=second";

  const TestRequest r = withBody("POST", "", kForm, std::move(body));
  // With e5 as a local engine, the plan has to split the long list between local and upstream.
  const engines::Planner planner = engines::newPlanner({"e5"});

  // The body and the planner are built before the clock starts, so only parsing and planning are
  // timed.
  const auto started = std::chrono::steady_clock::now();
  const auto parsed = parseSearchRequest(r.raw());
  ASSERT_TRUE(parsed) << parsed.error().message();
  const engines::EnginePlan plan = planner.plan(*parsed);
  // Generous, for the sanitizer trees: walking the lists in quadratic time took 28 s here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const contracts::SearchRequest& req = *parsed;

  ASSERT_EQ(req.engines.size(), kNames + 3u);
  EXPECT_EQ(plan.local, Strings{"e5"});
  // 100000 distinct names without the local e5 leave 99999. They come in lower case and in request
  // order, so index 5 holds e6, the name after the gap.
  ASSERT_EQ(plan.upstream.size(), kNames - 1u);
  EXPECT_EQ(plan.upstream[0], "e0");
  EXPECT_EQ(plan.upstream[5], "e6");
  EXPECT_EQ(plan.upstream.back(), "e99999");

  // 100000 names from the list and 100000 switched on, less c7, make 199999.
  EXPECT_EQ(req.categories.size(), 2u * kNames - 1);
  // A binary search is meaningful only on a sorted list, so these two checks rely on the
  // categories coming back in order.
  EXPECT_FALSE(std::ranges::binary_search(req.categories, "c7"));
  EXPECT_TRUE(std::ranges::binary_search(req.categories, "s99999"));
  ASSERT_EQ(req.engineData.size(), std::size_t{kNames});
  EXPECT_EQ(req.engineData.at("e0").at("k"), "v");
}

}  // namespace
}  // namespace sondrel::search
