/*
 * Sends a search as one GET to a works endpoint and decodes the JSON reply into result rows. The
 * search trims the query, derives an offset from the page and gives fetchResults the URL along
 * with parseCrossrefWorks, which is called back with the body. One JsonFields passes through the
 * nested readers, which do not stop at a wrong type; a single status check after the last item
 * decides whether the rows are kept. Dates are computed as day numbers, so an out-of-range month
 * or day rolls over and an overflow leaves the date absent.
 */
#include "engines/crossref.h"

#include <utility>

#include "engines/engine_response.h"
#include "engines/fetch_results.h"
#include "engines/json_fields.h"
#include "json/reader.h"
#include "text/dates.h"
#include "text/form.h"
#include "text/strings.h"

namespace sondrel::engines {
namespace {

// The request carries no row count, so this must equal the service's own default page size;
// otherwise successive pages would overlap or skip works. Page 3 starts at offset 40.
constexpr std::int64_t kResultsPerPage = 20;

// A list of strings; a null element reads as "".
std::vector<std::string_view> textList(JsonFields& fields, const json::Value* value,
                                       std::string_view what) {
  std::vector<std::string_view> out;
  if (const json::Array* array = fields.array(value, what)) {
    out.reserve(array->size());
    for (const json::Value& element : *array) out.push_back(fields.text(&element, what));
  }
  return out;
}

// A list of lists of whole numbers; a null element reads as 0, a null inner list as empty.
std::vector<std::vector<std::int64_t>> dateParts(JsonFields& fields, const json::Value* value) {
  constexpr std::string_view kWhat = "message.items[].published.date-parts";
  std::vector<std::vector<std::int64_t>> out;
  if (const json::Array* outer = fields.array(value, kWhat)) {
    out.reserve(outer->size());
    for (const json::Value& inner : *outer) {
      // The inner list is added before it is read, so a null one keeps its place. [null, [2021]]
      // therefore has an empty first list and yields no date, rather than falling back to the
      // second.
      std::vector<std::int64_t>& parts = out.emplace_back();
      if (const json::Array* numbers = fields.array(&inner, kWhat)) {
        parts.reserve(numbers->size());
        for (const json::Value& n : *numbers) parts.push_back(fields.integer(&n, kWhat));
      }
    }
  }
  return out;
}

contracts::MainResult itemResult(JsonFields& fields, const json::Value& value) {
  const json::Object* item = fields.object(&value, "message.items[]");
  auto textOf = [&](std::string_view key, std::string_view what) {
    return fields.text(memberOf(item, key), what);
  };
  // Read only for their types: a wrong type fails the reply even here.
  textOf("type", "message.items[].type");
  textOf("page", "message.items[].page");
  textOf("publisher", "message.items[].publisher");
  textList(fields, memberOf(item, "subject"), "message.items[].subject");

  std::vector<std::string_view> titles =
      textList(fields, memberOf(item, "title"), "message.items[].title");
  std::string_view url = text::trimSpace(textOf("URL", "message.items[].URL"));
  // Both values are trimmed before the test, so one made of spaces counts as missing. With both
  // blank the row is still returned, with an empty url.
  if (url.empty()) url = text::trimSpace(textOf("DOI", "message.items[].DOI"));
  std::string_view abstract = text::trimSpace(textOf("abstract", "message.items[].abstract"));
  const json::Object* published =
      fields.object(memberOf(item, "published"), "message.items[].published");

  // Only the first title is used. The texts are copied into owned strings because the row outlives
  // the document that parseCrossrefWorks reads.
  contracts::MainResult result = categoryResult(
      "crossref", "science", std::string(titles.empty() ? "" : text::trimSpace(titles.front())),
      std::string(abstract), std::string(url));
  result.pubdate = parseCrossrefDateParts(dateParts(fields, memberOf(published, "date-parts")));
  return result;
}

// Rounds toward negative infinity for a positive divisor, where plain division truncates toward
// zero: floorDiv(-1, 12) is -1, not 0. The remainder a - q * b then stays within 0..b-1, which the
// calendar code below relies on for years before 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (month 1..12, day 1),
// or nothing when that does not fit in 64 bits.
std::optional<std::int64_t> daysFromCivil(std::int64_t y, std::int64_t m) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  if (m <= 2) --y;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Days from 1 March to the first of the month: 0 for March, 306 for January.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = 0;
  // For January 1970 the era is 4 and doe is 135080, so 4 * 146097 + 135080 - 719468 gives day 0.
  if (__builtin_mul_overflow(era, std::int64_t{146097}, &days) ||
      __builtin_add_overflow(days, doe - 719468, &days)) {
    return std::nullopt;
  }
  return days;
}

// The inverse of daysFromCivil for any day of the month, absent when the shift to the March-based
// count overflows.
std::optional<text::CivilTime> civilFromDays(std::int64_t days) {
  std::int64_t z = 0;
  if (__builtin_add_overflow(days, std::int64_t{719468}, &z)) return std::nullopt;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. Day 1460, the leap day closing the fourth
  // year, gives 1459 / 365 = 3; without them it would give 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  text::CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
  return t;
}

// year-month-day with carry-over, as calendar arithmetic does it.
std::optional<text::CivilTime> normalizedDate(std::int64_t year, std::int64_t month,
                                              std::int64_t day) {
  // Counts months from January of year 0, so an excess month moves the year: 2021 with month 14 is
  // 24265, which splits into year 2022 and month 2.
  std::int64_t months = 0;
  if (__builtin_mul_overflow(year, std::int64_t{12}, &months) ||
      __builtin_add_overflow(months, month, &months) ||
      __builtin_sub_overflow(months, std::int64_t{1}, &months)) {
    return std::nullopt;
  }
  const std::int64_t y = floorDiv(months, 12);
  // The month is now within 1..12, as daysFromCivil requires. The day is added to the first of
  // that month, so day 0 of March 2021 becomes 28 February.
  auto days = daysFromCivil(y, months - y * 12 + 1);
  if (!days || __builtin_add_overflow(*days, day, &*days) ||
      __builtin_sub_overflow(*days, std::int64_t{1}, &*days)) {
    return std::nullopt;
  }
  return civilFromDays(*days);
}

}  // namespace

CrossrefEngine::CrossrefEngine(std::shared_ptr<const net::HttpClient> client,
                               const EngineSettings& settings)
    : client_(std::move(client)), worksURL_(joinURL(settings.crossrefBaseURL, "/works")) {}

Result<std::vector<contracts::MainResult>> parseCrossrefWorks(std::string_view body) {
  auto read = json::readPrefix(body, json::NumberMode::keepText);
  if (!read) return fail(std::move(read.error()));
  JsonFields fields;
  const json::Object* reply = fields.object(&read->value, "crossref works reply");
  const json::Object* message = fields.object(memberOf(reply, "message"), "message");
  const json::Array* items = fields.resultArray(memberOf(message, "items"), "message.items");
  std::vector<contracts::MainResult> results;
  if (items) {
    results.reserve(items->size());
    for (const json::Value& item : *items) results.push_back(itemResult(fields, item));
  }
  // Must come after the loop, since a wrong type found in the last item discards the rows already
  // built.
  if (auto ok = fields.status(); !ok) return fail(std::move(ok.error()));
  return results;
}

std::optional<std::string> parseCrossrefDateParts(
    const std::vector<std::vector<std::int64_t>>& dateParts) {
  if (dateParts.empty() || dateParts.front().empty()) return std::nullopt;
  const std::vector<std::int64_t>& parts = dateParts.front();
  // Numbers after the third are ignored; {2021, 7} becomes 1 July 2021.
  auto date =
      normalizedDate(parts[0], parts.size() > 1 ? parts[1] : 1, parts.size() > 2 ? parts[2] : 1);
  if (!date) return std::nullopt;
  return text::formatPubdate(*date);
}

boost::asio::awaitable<Result<contracts::SearchResponse>> CrossrefEngine::search(
    const contracts::SearchRequest& request) const {
  if (!client_) co_return fail("crossref engine not initialized");
  std::string_view query = text::trimSpace(request.query);
  if (query.empty()) co_return blankQueryResponse(request.query);

  std::string url = worksURL_ + "?" +
                    text::encodeForm({
                        {"offset", std::to_string(pageOffset(request.pageno, kResultsPerPage))},
                        {"query", std::string(query)},
                    });
  // The trimmed query goes into the URL, while the response repeats the request's own text.
  // Awaiting here keeps the referenced client and query alive until the exchange ends.
  co_return co_await fetchResults(*client_, name(), std::move(url), request.query, BodyFormat::json,
                                  &parseCrossrefWorks);
}

}  // namespace sondrel::engines
