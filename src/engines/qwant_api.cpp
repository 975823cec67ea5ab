/*
 * Runs one search against the JSON API and turns the reply into result rows. The request is built
 * from the settings and the caller's count and offset, then the reply passes the transport, block,
 * status and body checks in that order before it is parsed. Parsing walks the tree through helpers
 * that accept a null or wrongly typed node and give back nothing, so a missing branch means fewer
 * rows, not an error.
 */
#include "engines/qwant_api.h"

#include <string>
#include <utility>

#include "contracts/main_result.h"
#include "engines/engine_response.h"
#include "engines/qwant.h"
#include "json/reader.h"
#include "text/form.h"

namespace sondrel::engines {

namespace {

// The member `key` of `value`; nullptr when `value` is not an object or lacks the key, so
// that a walk through anything but objects finds nothing below.
const json::Value* member(const json::Value* value, std::string_view key) {
  const json::Object* object = value ? value->getObject() : nullptr;
  return object ? object->find(key) : nullptr;
}

// An absent, empty or non-string type counts as "web".
bool isWebEntry(const json::Value& entry) {
  std::string type = toString(member(&entry, "type"));
  return type.empty() || type == "web";
}

// Collects rows from data.result.items.mainline, where each entry groups its own list of items.
// Entries of another type and items without a URL are skipped; a missing title or description just
// stays empty.
Result<std::vector<contracts::MainResult>> readMainline(const json::Value& reply) {
  const json::Value* mainline =
      member(member(member(member(&reply, "data"), "result"), "items"), "mainline");
  std::vector<contracts::MainResult> rows;
  for (const json::Value* entry : toSlice(mainline)) {
    if (!entry->getObject() || !isWebEntry(*entry)) continue;
    for (const json::Value* item : toSlice(member(entry, "items"))) {
      if (!item->getObject()) continue;
      std::string url = toString(member(item, "url"));
      if (url.empty()) continue;
      // Tested before the push, so a reply with exactly the maximum passes and one more usable
      // item fails the whole reply, dropping the rows gathered so far.
      if (rows.size() == contracts::kMaxResultsPerReply) {
        return fail("qwant reply holds more than " +
                    std::to_string(contracts::kMaxResultsPerReply) + " results");
      }
      rows.push_back(generalResult(kQwantName, toString(member(item, "title")),
                                   toString(member(item, "desc")), std::move(url)));
    }
  }
  return rows;
}

}  // namespace

// The pointers are never null, but they point into the parsed document and must not outlive it.
// Array elements of any kind are kept, which is why readMainline tests each one for being an
// object.
std::vector<const json::Value*> toSlice(const json::Value* value) {
  std::vector<const json::Value*> elements;
  if (!value) return elements;
  if (const json::Array* array = value->getArray()) {
    elements.reserve(array->size());
    for (const json::Value& element : *array) elements.push_back(&element);
  } else if (value->getObject()) {
    elements.push_back(value);
  }
  return elements;
}

std::string toString(const json::Value* value) {
  const json::Text* text = value ? value->getString() : nullptr;
  return text ? std::string(text->view()) : std::string();
}

Result<contracts::SearchResponse> readWebAPIReply(std::string_view body, std::string query) {
  Result<json::Document> read = json::read(body, json::NumberMode::float64);
  if (!read) return fail(read.error());
  const json::Value& reply = read->value;
  // A JSON null is let through here; it has no status, so it ends as "api_error" below, while a
  // list or a number is an error.
  if (!reply.isNull() && !reply.getObject()) return fail("qwant reply is not a json object");
  if (toString(member(&reply, "status")) != "success") {
    return unresponsiveResponse(std::move(query), kQwantName, "api_error");
  }
  auto rows = readMainline(reply);
  if (!rows) return fail(rows.error());
  return successResponse(std::move(query), std::move(*rows));
}

boost::asio::awaitable<Result<contracts::SearchResponse>> searchWebAPI(
    const net::HttpClient& client, const EngineSettings& settings,
    const contracts::SearchRequest& request, std::int64_t count, std::int64_t offset) {
  net::HttpRequest http;
  http.url = joinURL(settings.qwantAPIBaseURL, "/v3/search/web") + "?" +
             text::encodeForm({
                 {"q", request.query},
                 {"count", std::to_string(count)},
                 {"locale", qwantLocale(request.language)},
                 {"safesearch", std::to_string(request.safesearch)},
                 {"llm", "false"},
                 {"tgp", "3"},
                 {"offset", std::to_string(offset)},
             });
  http.headers = {{"User-Agent", qwantUserAgent(settings)}};
  http.maxBodyBytes = kQwantMaxReplyBytes;
  http.maxErrorBodyBytes = kMaxErrorBodyBytes;
  Result<net::HttpResponse> reply = co_await client.fetch(std::move(http));
  if (!reply) co_return fail(reply.error());
  // Must come before the general status check, which would turn 403 and 429 into an error.
  if (isQwantBlock(reply->status)) {
    co_return unresponsiveResponse(request.query, kQwantName, std::string(kBlockedReason));
  }
  if (!isSuccessStatus(reply->status)) co_return fail(upstreamStatusError("qwant", *reply));
  // The size limit given here matches the one set on the request.
  Result<void> fit = checkSuccessBody("qwant", *reply, BodyFormat::json, kQwantMaxReplyBytes);
  if (!fit) co_return fail(fit.error());
  co_return readWebAPIReply(reply->body, request.query);
}

}  // namespace sondrel::engines
