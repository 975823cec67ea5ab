// Each engine bounds the results one reply makes, not only the reply's bytes: a result takes
// far more memory than the shortest text that makes one.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "contracts/main_result.h"
#include "engines/arxiv_atom.h"
#include "engines/brave.h"
#include "engines/crossref.h"
#include "engines/qwant_api.h"

namespace sondrel::engines {
namespace {

// The separator goes before each row but the first, so 3 rows of "{}" with "," give "{},{},{}", a
// valid JSON array body without a trailing comma. A count of 0 gives an empty string.
std::string repeated(std::string_view row, std::size_t count, std::string_view separator) {
  std::string rows;
  for (std::size_t i = 0; i < count; ++i) rows.append(i > 0 ? separator : "").append(row);
  return rows;
}

// One parser under test. The reply builder and the reader are kept as functions so that parsers
// with different result types can share a single loop, which compares nothing but counts and error
// messages.
struct Reader {
  std::string_view name;
  std::function<std::string(std::size_t rows)> reply;
  // The number of results read, or the error.
  std::function<Result<std::size_t>(const std::string& body)> read;
  std::string_view tooMany;  // the error past the cap
};

// Reduces a parser's outcome to its size and passes the error on unchanged, because the test
// checks the message.
template <class Rows>
Result<std::size_t> countOf(Result<Rows> rows) {
  if (!rows) return fail(rows.error());
  return rows->size();
}

TEST(ResultCapTest, RepliesWithMoreResultsThanAnyPageHoldFail) {
  const Reader readers[] = {
      {"crossref",
       [](std::size_t n) { return R"({"message":{"items":[)" + repeated("{}", n, ",") + "]}}"; },
       [](const std::string& body) { return countOf(parseCrossrefWorks(body)); },
       "json: message.items: expected an array of at most 10000 results"},
      {"brave",
       [](std::size_t n) {
         return R"({"web":{"results":[)" + repeated(R"({"url":"u"})", n, ",") + "]}}";
       },
       [](const std::string& body) { return countOf(readBraveReply(body)); },
       "json: web.results: expected an array of at most 10000 results"},
      {"qwant",
       [](std::size_t n) {
         return R"({"status":"success","data":{"result":{"items":{"mainline":[{"items":[)" +
                repeated(R"({"url":"u"})", n, ",") + "]}]}}}}";
       },
       [](const std::string& body) -> Result<std::size_t> {
         // The results are a member of the response here, reached through a dereference, so
         // countOf does not fit and the count is taken by hand.
         auto response = readWebAPIReply(body, "q");
         if (!response) return fail(response.error());
         return response->results->size();
       },
       "qwant reply holds more than 10000 results"},
      {"arxiv",
       [](std::size_t n) {
         return "<feed>" + repeated("<entry><title>t</title><id>i</id></entry>", n, "") + "</feed>";
       },
       [](const std::string& body) { return countOf(parseArxivAtom(body)); },
       "xml: more than 10000 entries"},
  };
  // Tests both sides of the limit: 10000 rows must all be read, and 10001 must fail the whole
  // reply instead of being cut to the first 10000. The expected messages spell the number out, so
  // they have to stay in step with kMaxResultsPerReply.
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    auto most = reader.read(reader.reply(contracts::kMaxResultsPerReply));
    ASSERT_TRUE(most.has_value()) << most.error().message();
    EXPECT_EQ(*most, contracts::kMaxResultsPerReply);
    auto more = reader.read(reader.reply(contracts::kMaxResultsPerReply + 1));
    ASSERT_FALSE(more.has_value());
    // Compared as a prefix, which leaves room for further detail after the message.
    EXPECT_TRUE(more.error().message().starts_with(reader.tooMany)) << more.error().message();
  }
}

}  // namespace
}  // namespace sondrel::engines
