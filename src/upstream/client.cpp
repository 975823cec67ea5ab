/*
 * Turns searches and suggestion queries into HTTP requests to the upstream and its JSON replies
 * into values, with failures returned as Error values. newClient checks the base URL once, and
 * both calls then append their paths to it as plain text. searchJSON posts the fields that
 * searchForm collects; suggestions puts the query in the URL, so its fetch errors pass through
 * withoutQuery. Both judge a reply in the same order: fetch error, broken-off body, status, then
 * JSON.
 */
#include "upstream/client.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "json/reader.h"
#include "text/quote.h"
#include "text/strings.h"
#include "text/url.h"

namespace sondrel::upstream {
namespace {

Result<std::string> normalBaseURL(std::string_view baseURL) {
  // Trimming serves this test alone: the text is parsed as given, so a URL with spaces around it
  // fails in the parser.
  if (text::trimSpace(baseURL).empty()) return fail("upstream base URL is empty");
  auto parsed = boost::urls::parse_uri_reference(baseURL);
  if (!parsed) {
    return fail(Error(parsed.error().message()).wrap("invalid upstream base URL"));
  }
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  std::string normal(url.buffer());
  while (normal.ends_with('/')) normal.pop_back();
  return normal;
}

// The second member of ["query", ["s1", ...]], when `reply` has that shape.
std::optional<std::vector<std::string>> suggestionList(const json::Value& reply) {
  const json::Array* pair = reply.getArray();
  // Members after the second are ignored. One item that is not a string rejects the entire list,
  // while an empty list is valid and gives an empty vector.
  if (pair == nullptr || pair->size() < 2 || (*pair)[0].getString() == nullptr) return std::nullopt;
  const json::Array* list = (*pair)[1].getArray();
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> suggestions;
  suggestions.reserve(list->size());
  for (const json::Value& item : *list) {
    const json::Text* s = item.getString();
    if (s == nullptr) return std::nullopt;
    suggestions.emplace_back(s->view());
  }
  return suggestions;
}

// `error` of the exchange with `url` with the query left out of the URL it names: these
// failures are logged, and the query is what a user typed.
Error withoutQuery(const Error& error, const std::string& url) {
  // The message is searched for the URL in this exact form, quoted and without user information; a
  // message that lacks it is returned unchanged.
  const std::string shown = text::quote(text::withoutUserInfo(url));
  const std::string_view message = error.message();
  const std::size_t at = message.find(shown);
  if (at == std::string_view::npos) return error;
  const std::string_view base = std::string_view(url).substr(0, url.find('?'));
  return Error(std::string(message.substr(0, at)) + text::quote(text::withoutUserInfo(base)) +
               std::string(message.substr(at + shown.size())));
}

}  // namespace

Result<Client> newClient(std::string_view baseURL, std::shared_ptr<const net::HttpClient> http,
                         std::string userAgent) {
  auto normal = normalBaseURL(baseURL);
  if (!normal) return fail(normal.error());
  return Client(std::move(*normal), std::move(userAgent), std::move(http));
}

text::FormFields searchForm(const std::vector<std::string>& engines,
                            const contracts::SearchRequest& req,
                            const std::vector<std::string>* categories) {
  // Null and empty differ: an empty list passed by the caller leaves "categories" out of the form,
  // even when the request has some.
  if (categories == nullptr) categories = &req.categories;
  // A map keeps every key once, also when two engine_data names happen to coincide.
  std::map<std::string, std::string> fields = {
      {"q", req.query},
      {"format", "json"},
      {"pageno", std::to_string(req.pageno)},
      {"safesearch", std::to_string(req.safesearch)},
      {"language", req.language},
  };
  if (req.timeRange) fields["time_range"] = *req.timeRange;
  if (req.timeoutLimit) fields["timeout_limit"] = formatFloat(*req.timeoutLimit);
  if (!categories->empty()) fields["categories"] = text::join(*categories, ",");
  if (!engines.empty()) fields["engines"] = text::join(engines, ",");
  for (const auto& [engine, data] : req.engineData) {
    for (const auto& [key, value] : data) {
      // Engine "a-b" with key "c" and engine "a" with key "b-c" both give "engine_data-a-b-c"; the
      // one visited last wins.
      fields["engine_data-" + engine + "-" + key] = value;
    }
  }
  return text::FormFields(fields.begin(), fields.end());
}

boost::asio::awaitable<Result<contracts::SearchResponse>> Client::searchJSON(
    const std::vector<std::string>& engines, const contracts::SearchRequest& req,
    const std::vector<std::string>* categories) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = baseURL_ + "/search";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                     {"User-Agent", userAgent_}};
  request.body = text::encodeForm(searchForm(engines, req, categories));
  request.maxBodyBytes = kMaxReplyBytes;
  request.maxErrorBodyBytes = kMaxErrorBodyBytes;

  auto reply = co_await http_->fetch(std::move(request));
  if (!reply) co_return fail(reply.error());
  if (reply->brokenOff) co_return fail(*reply->brokenOff);
  if (reply->status != 200) {
    // A 2xx other than 200 was read up to the success cap: cut it here too.
    const std::string_view body = std::string_view(reply->body).substr(0, kMaxErrorBodyBytes);
    // The status also travels as a number beside the text, so a caller need not parse the message
    // for it.
    co_return fail(Error("upstream search failed: status=" + std::to_string(reply->status) +
                             " body=" + text::quote(body),
                         Fault::status, reply->status));
  }
  // A reply cut at the cap fails here unless its first value ended before the cut.
  auto response = contracts::readSearchResponseInPlace(std::move(reply->body));
  if (!response) co_return fail(response.error().wrap("decode upstream JSON"));
  co_return std::move(*response);
}

boost::asio::awaitable<Result<std::vector<std::string>>> Client::suggestions(
    std::string_view query) const {
  net::HttpRequest request;
  request.url = baseURL_ + "/autocompleter?q=" + text::queryEscape(query);
  request.headers = {{"User-Agent", userAgent_}};
  request.maxBodyBytes = kMaxSuggestionsReplyBytes;
  request.maxErrorBodyBytes = 0;  // only the status is reported

  // Copied first, because the request is moved into fetch and the error paths still need its URL.
  const std::string url = request.url;
  auto reply = co_await http_->fetch(std::move(request));
  if (!reply) co_return fail(withoutQuery(reply.error(), url));
  if (reply->brokenOff) co_return fail(withoutQuery(*reply->brokenOff, url));
  if (reply->status != 200) {
    co_return fail("upstream autocompleter failed: status=" + std::to_string(reply->status));
  }
  // Tested before parsing, so that a cut reply is reported as too long and not as broken JSON.
  if (reply->truncated) {
    co_return fail("upstream autocompleter reply is over " +
                   std::to_string(kMaxSuggestionsReplyBytes) + " bytes");
  }
  auto value = json::read(reply->body, json::NumberMode::keepText);
  if (!value) co_return fail(value.error().wrap("decode upstream autocompleter JSON"));
  auto list = suggestionList(value->value);
  if (!list) co_return fail("upstream autocompleter reply is not [query, [suggestions]]");
  co_return std::move(*list);
}

std::string formatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[400];  // the largest double has 309 integer digits
  // The longest result is a sign, 309 digits, the point and 6 decimals, 317 characters in all, so
  // the conversion cannot run out of room.
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6).ptr;
  // The point stops the loop before the integer digits: 100 is written "100.000000", cut to "100."
  // and then to "100", while 2.5 ends as "2.5". A positive value that rounds to zero at six
  // decimals gives "0".
  std::string text(buf, end);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

}  // namespace sondrel::upstream
