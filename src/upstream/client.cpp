#include "upstream/client.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include "text/quote.h"
#include "text/strings.h"

namespace sondrel::upstream {
namespace {

Result<std::string> normalBaseURL(std::string_view baseURL) {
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

}  // namespace

Result<Client> newClient(std::string_view baseURL, std::shared_ptr<const net::HttpClient> http,
                         std::string userAgent) {
  auto normal = normalBaseURL(baseURL);
  if (!normal) return fail(normal.error());
  return Client(std::move(*normal), std::move(userAgent), std::move(http));
}

text::FormFields searchForm(const std::vector<std::string>& engines,
                            const contracts::SearchRequest& req) {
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
  if (!req.categories.empty()) fields["categories"] = text::join(req.categories, ",");
  if (!engines.empty()) fields["engines"] = text::join(engines, ",");
  for (const auto& [engine, data] : req.engineData) {
    for (const auto& [key, value] : data) {
      fields["engine_data-" + engine + "-" + key] = value;
    }
  }
  return text::FormFields(fields.begin(), fields.end());
}

boost::asio::awaitable<Result<contracts::SearchResponse>> Client::searchJSON(
    const std::vector<std::string>& engines, const contracts::SearchRequest& req) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = baseURL_ + "/search";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                     {"User-Agent", userAgent_}};
  request.body = text::encodeForm(searchForm(engines, req));
  request.maxBodyBytes = kMaxReplyBytes;
  request.maxErrorBodyBytes = kMaxErrorBodyBytes;

  auto reply = co_await http_->fetch(std::move(request));
  if (!reply) co_return fail(reply.error());
  if (reply->brokenOff) co_return fail(*reply->brokenOff);
  if (reply->status != 200) {
    // A 2xx other than 200 was read up to the success cap: cut it here too.
    const std::string_view body = std::string_view(reply->body).substr(0, kMaxErrorBodyBytes);
    co_return fail("upstream search failed: status=" + std::to_string(reply->status) +
                   " body=" + text::quote(body));
  }
  // A reply cut at the cap fails here unless its first value ended before the cut.
  auto response = contracts::readSearchResponseInPlace(std::move(reply->body));
  if (!response) co_return fail(response.error().wrap("decode upstream JSON"));
  co_return std::move(*response);
}

std::string formatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[400];  // the largest double has 309 integer digits
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6).ptr;
  std::string text(buf, end);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

}  // namespace sondrel::upstream
