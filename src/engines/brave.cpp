#include "engines/brave.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engines/engine_response.h"
#include "engines/json_fields.h"
#include "json/reader.h"
#include "text/dates.h"
#include "text/form.h"
#include "text/strings.h"

namespace sondrel::engines {

namespace {

// The API counts `offset` in pages of `count` results and refuses to skip more than this.
constexpr std::int64_t kMaxPagesSkipped = 9;

// `age` is often words ("3 days ago"); `page_age`, a date-time with or without a zone, then
// stands in for it.
std::optional<std::string> publicationDate(std::string_view age, std::string_view pageAge) {
  if (std::optional<std::string> date = parseBraveAge(age)) return date;
  std::optional<text::CivilTime> t = text::parseISODateTime(text::trimSpace(pageAge));
  if (!t) return std::nullopt;
  return text::formatPubdate(*t);
}

// One element of web.results: a row, or none when the element is null or its URL blank.
std::optional<contracts::MainResult> readResult(JsonFields& fields, const json::Value& element) {
  const json::Object* item = fields.object(&element, "web.results element");
  std::string_view url = text::trimSpace(fields.text(memberOf(item, "url"), "url"));
  std::string_view title = fields.text(memberOf(item, "title"), "title");
  std::string_view description = fields.text(memberOf(item, "description"), "description");
  std::string_view age = fields.text(memberOf(item, "age"), "age");
  std::string_view pageAge = fields.text(memberOf(item, "page_age"), "page_age");
  // Part of the record though no field takes it, so its kinds are checked too.
  const json::Object* thumbnail = fields.object(memberOf(item, "thumbnail"), "thumbnail");
  fields.text(memberOf(thumbnail, "src"), "thumbnail.src");
  if (url.empty()) return std::nullopt;
  contracts::MainResult row =
      generalResult(kBraveName, std::string(title), std::string(description), std::string(url));
  row.pubdate = publicationDate(age, pageAge);
  return row;
}

// The API's `freshness` code for a time range: past day, week, month or year.
std::optional<std::string> freshnessParameter(const std::optional<std::string>& range) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCodes = {{
      {"day", "pd"},
      {"week", "pw"},
      {"month", "pm"},
      {"year", "py"},
  }};
  if (!range) return std::nullopt;
  for (const auto& [word, code] : kCodes) {
    if (*range == word) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace

BraveEngine::BraveEngine(std::shared_ptr<const net::HttpClient> client, std::string apiKey,
                         std::string accessGateToken, std::int64_t resultsPerPage,
                         EngineSettings settings)
    : client_(std::move(client)),
      apiKey_(std::move(apiKey)),
      accessGateToken_(std::move(accessGateToken)),
      resultsPerPage_(resultsPerPage),
      settings_(std::move(settings)) {}

bool BraveEngine::admits(const contracts::SearchRequest& request) const {
  std::string_view gate = text::trimSpace(accessGateToken_);
  if (gate.empty()) return true;
  // Request parsing trims the token already; the comparison takes it as it is.
  return !text::trimSpace(request.accessToken).empty() &&
         constantTimeEquals(request.accessToken, gate);
}

boost::asio::awaitable<Result<contracts::SearchResponse>> BraveEngine::search(
    const contracts::SearchRequest& request) const {
  if (!client_) co_return fail("brave engine not initialized");
  if (text::trimSpace(apiKey_).empty()) {
    co_return unresponsiveResponse(request.query, kBraveName, "missing_api_key");
  }
  if (!admits(request)) co_return unresponsiveResponse(request.query, kBraveName, "unauthorized");
  std::string_view query = text::trimSpace(request.query);
  if (query.empty()) co_return blankQueryResponse(request.query);
  // A page the API would refuse has no results rather than failing the whole search.
  const std::int64_t pagesSkipped = request.pageno <= 1 ? 0 : request.pageno - 1;
  if (pagesSkipped > kMaxPagesSkipped) co_return successResponse(request.query, {});

  text::FormFields fields = {
      {"q", std::string(query)},
      {"count", std::to_string(resultsPerPage_)},
      {"offset", std::to_string(pagesSkipped)},
  };
  if (std::optional<std::string> freshness = freshnessParameter(request.timeRange)) {
    fields.emplace_back("freshness", std::move(*freshness));
  }
  if (request.safesearch > 0) fields.emplace_back("safesearch", "strict");

  net::HttpRequest http;
  http.url = joinURL(settings_.braveBaseURL, "/res/v1/web/search") + "?" +
             text::encodeForm(std::move(fields));
  http.headers = {{"X-Subscription-Token", apiKey_}};
  http.maxBodyBytes = kMaxReplyBytes;
  http.maxErrorBodyBytes = kMaxErrorBodyBytes;
  // The key must not follow a redirect to another host.
  http.sameOriginRedirectsOnly = true;
  Result<net::HttpResponse> reply = co_await client_->fetch(std::move(http));
  if (!reply) co_return fail(reply.error());
  if (!isSuccessStatus(reply->status)) co_return fail(upstreamStatusError("brave", *reply));
  if (Result<void> fit = checkSuccessBody("brave", *reply, BodyFormat::json); !fit) {
    co_return fail(fit.error());
  }
  Result<std::vector<contracts::MainResult>> rows = readBraveReply(reply->body);
  if (!rows) co_return fail(rows.error());
  co_return successResponse(request.query, std::move(*rows));
}

Result<std::vector<contracts::MainResult>> readBraveReply(std::string_view body) {
  Result<json::Document> reply = json::readPrefix(body, json::NumberMode::keepText);
  if (!reply) return fail(reply.error());
  JsonFields fields;
  const json::Object* root = fields.object(&reply->value, "brave reply");
  const json::Object* web = fields.object(memberOf(root, "web"), "web");
  const json::Array* results = fields.resultArray(memberOf(web, "results"), "web.results");
  std::vector<contracts::MainResult> rows;
  for (std::size_t i = 0; results && i < results->size(); ++i) {
    if (std::optional<contracts::MainResult> row = readResult(fields, (*results)[i])) {
      rows.push_back(std::move(*row));
    }
  }
  if (Result<void> decoded = fields.status(); !decoded) return fail(decoded.error());
  return rows;
}

std::optional<std::string> parseBraveAge(std::string_view age) {
  std::string_view trimmed = text::trimSpace(age);
  std::optional<text::CivilTime> t = text::parseRFC3339(trimmed);
  if (!t) t = text::parseDate(trimmed);
  if (!t) return std::nullopt;
  return text::formatPubdate(*t);
}

bool constantTimeEquals(std::string_view given, std::string_view expected) {
  if (expected.empty()) return given.empty();
  // Every byte of `given` is compared with a byte of `expected` (the last one once past its
  // end), so neither an early exit nor the loop length tells anything about `expected`.
  std::size_t diff = given.size() ^ expected.size();
  std::size_t last = expected.size() - 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i]) ^
            static_cast<unsigned char>(expected[std::min(i, last)]);
  }
  return diff == 0;
}

}  // namespace sondrel::engines
