/*
 * Looks up one encyclopedia page by using the query as its title. The constructor prepares a base
 * URL that still holds the language placeholder; each search fills in the edition, appends the
 * encoded query and fetches the summary. The reply then becomes one row or none, and a missing
 * page counts as an empty success rather than a failure.
 */
#include "engines/wikipedia.h"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <utility>

#include "engines/engine_response.h"
#include "engines/json_fields.h"
#include "json/reader.h"
#include "text/strings.h"

namespace sondrel::engines {
namespace {

constexpr std::string_view kLangPlaceholder = "{lang}";

// The edition's language code: "auto" and blank mean "en", a region after "-" is dropped and
// "_" becomes "-" (zh_yue -> zh-yue).
std::string languageCode(std::string_view language) {
  std::string_view code = text::trimSpace(language);
  if (code.empty() || code == "auto") code = "en";
  // The cut at "-" has to precede the replacement of "_": the other way round "zh_yue" would
  // become "zh-yue" and then lose its second half. "pt-BR" gives "pt".
  code = code.substr(0, code.find('-'));
  std::string out(code);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// What a path segment keeps of the title: everything else, space, "/" and "?" included, is
// percent-encoded.
constexpr auto kPathSegmentChars = boost::urls::unreserved_chars + "$&+:=@";

// Fills in the first placeholder only. A base without one is returned unchanged, so the same
// address then serves every language.
std::string editionURL(std::string_view base, std::string_view code) {
  std::string url(base);
  if (std::size_t at = url.find(kLangPlaceholder); at != std::string::npos) {
    url.replace(at, kLangPlaceholder.size(), code);
  }
  return url;
}

}  // namespace

// joinURL trims slashes only where the parts meet, so the path keeps its last one and search can
// append the title directly.
WikipediaEngine::WikipediaEngine(std::shared_ptr<const net::HttpClient> client,
                                 const EngineSettings& settings)
    : client_(std::move(client)),
      baseURL_(joinURL(settings.wikipediaBaseURL, "/api/rest_v1/page/summary/")),
      userAgent_("quillon/0.1 (compatible; +" + settings.projectURL + ")") {}

// Each value is read through `fields`, whose status is asked once, after the last read and before
// any value is used. A new field has to be read above that check for its error to be noticed.
Result<std::optional<contracts::MainResult>> parseWikipediaSummary(std::string_view body) {
  auto read = json::readPrefix(body, json::NumberMode::keepText);
  if (!read) return fail(std::move(read.error()));
  JsonFields fields;
  const json::Object* summary = fields.object(&read->value, "wikipedia summary");
  std::string_view title = fields.text(memberOf(summary, "title"), "title");
  std::string_view description = fields.text(memberOf(summary, "description"), "description");
  const json::Object* titles = fields.object(memberOf(summary, "titles"), "titles");
  std::string_view display = fields.text(memberOf(titles, "display"), "titles.display");
  const json::Object* urls = fields.object(memberOf(summary, "content_urls"), "content_urls");
  const json::Object* desktop = fields.object(memberOf(urls, "desktop"), "content_urls.desktop");
  std::string_view page = fields.text(memberOf(desktop, "page"), "content_urls.desktop.page");
  if (auto ok = fields.status(); !ok) return fail(std::move(ok.error()));
  if (page.empty()) return std::nullopt;

  // The display title wins over the plain one when present. The strings are copied because `read`
  // ends with this function.
  return generalResult("wikipedia", std::string(display.empty() ? title : display),
                       std::string(description), std::string(page));
}

boost::asio::awaitable<Result<contracts::SearchResponse>> WikipediaEngine::search(
    const contracts::SearchRequest& request) const {
  if (!client_) co_return fail("wikipedia engine not initialized");
  if (text::trimSpace(request.query).empty()) co_return blankQueryResponse(request.query);

  net::HttpRequest http;
  // The query is encoded as a single segment: "AC/DC live" becomes "AC%2FDC%20live", so its slash
  // does not start a new path level.
  http.url = editionURL(baseURL_, languageCode(request.language)) +
             boost::urls::encode(request.query, kPathSegmentChars);
  http.headers.emplace_back("User-Agent", userAgent_);
  // Sends the language as requested, region included: "pt-BR" asks the "pt" edition but keeps
  // "pt-BR" in this header.
  if (!request.language.empty() && request.language != "auto") {
    http.headers.emplace_back("Accept-Language", request.language);
  }
  http.maxBodyBytes = kMaxReplyBytes;
  http.maxErrorBodyBytes = kMaxErrorBodyBytes;
  auto reply = co_await client_->fetch(std::move(http));
  if (!reply) co_return fail(std::move(reply.error()));
  // No article has that title. This has to precede the success check, which would report 404 as an
  // error.
  if (reply->status == 404) co_return successResponse(request.query, {});
  if (!isSuccessStatus(reply->status)) co_return fail(upstreamStatusError(name(), *reply));
  if (auto fit = checkSuccessBody(name(), *reply, BodyFormat::json); !fit) {
    co_return fail(fit.error());
  }

  auto result = parseWikipediaSummary(reply->body);
  if (!result) co_return fail(std::move(result.error()));
  std::vector<contracts::MainResult> results;
  // The outer value is the parse result, the inner one the optional row.
  if (*result) results.push_back(std::move(**result));
  co_return successResponse(request.query, std::move(results));
}

}  // namespace sondrel::engines
