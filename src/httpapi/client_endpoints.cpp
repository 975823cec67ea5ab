// The endpoints that clients of the upstream and browsers ask for beside /search.
#include <utility>

#include "engines/planner.h"
#include "httpapi/client_documents.h"
#include "httpapi/error_reply.h"
#include "httpapi/handler.h"
#include "httpapi/raw_search_request.h"
#include "json/writer.h"
#include "search/form_values.h"

namespace sondrel::httpapi {
namespace {

namespace http = boost::beast::http;

// Builds the 200 reply that the endpoints of this file share; 11 is how Beast writes HTTP/1.1.
// nosniff holds the browser to the given type, which matters where the body carries text a client
// sent, such as the echoed query.
net::ServerReply documentReply(std::string_view contentType, std::string body) {
  net::ServerReply reply{http::status::ok, 11};
  reply.set(http::field::content_type, contentType);
  reply.set("X-Content-Type-Options", "nosniff");
  reply.body() = std::move(body);
  return reply;
}

std::string instanceConfig(const search::Service& service, const HandlerOptions& options) {
  InstanceDescription instance{.name = options.name,
                               .version = SONDREL_VERSION,
                               .localEngines = {},
                               .upstreamEngines = options.upstreamEngines};
  for (std::string& name : service.localEngines()) {
    // The categories are looked up while `name` still holds its text; the next line moves it away.
    // The empty third field is the shortcut, which leaves that key out of the engine's JSON.
    std::vector<std::string> categories = engines::categoriesOf(name);
    instance.localEngines.push_back({std::move(name), std::move(categories), ""});
  }
  return instanceConfigJSON(instance);
}

// The OpenSearch suggestions form of `query` and `suggestions`.
net::ServerReply suggestionsReply(std::string_view query,
                                  const std::vector<std::string>& suggestions) {
  std::string body = "[";
  json::writeString(query, body);
  body += ",[";
  for (const std::string& suggestion : suggestions) {
    // A body that ends in '[' has no suggestion yet; after one it ends in the closing quote, so a
    // comma is due. Query "ca" with "cat" and "car" gives ["ca",["cat","car"]].
    if (body.back() != '[') body += ',';
    json::writeString(suggestion, body);
  }
  body += "]]";
  return documentReply("application/x-suggestions+json", std::move(body));
}

}  // namespace

Handler::Handler(std::shared_ptr<const search::Service> searchSvc, HandlerOptions options)
    : searchSvc_(std::move(searchSvc)),
      options_(std::move(options)),
      configJSON_(instanceConfig(*searchSvc_, options_)),
      cors_(options_.corsOrigins) {
  while (options_.baseURL.ends_with('/')) options_.baseURL.pop_back();
}

net::ServerReply Handler::config(const net::ServerRequest&) const {
  return documentReply("application/json; charset=utf-8", configJSON_);
}

boost::asio::awaitable<net::ServerReply> Handler::autocompleter(const net::ServerRequest& r) const {
  search::Form form;
  if (!form.read(rawSearchRequest(r))) {
    co_return errorReply(http::status::bad_request, "invalid request: cannot parse form");
  }
  // A missing q becomes an empty query, which still goes on to the service.
  const std::string query(search::FormValues(form.fields()).q.value_or(std::string_view()));
  // Every reply echoes the query, as a search's does.
  if (query.size() > search::kMaxQueryBytes) {
    co_return errorReply(http::status::bad_request, "invalid parameter: q");
  }
  // A failure here still ends in a 200 with an empty list; the log line is the one trace of it.
  // `logLine` is tested first because calling an empty std::function throws.
  auto suggestions = co_await searchSvc_->suggestions(query);
  if (!suggestions) {
    if (options_.logLine) {
      options_.logLine("autocompleter: answering without suggestions: " +
                       suggestions.error().message());
    }
    co_return suggestionsReply(query, {});
  }
  co_return suggestionsReply(query, *suggestions);
}

// The configured address wins, and the Host header is not looked at then. Without one, the header
// has to pass baseURLFromHost(), since the result is written into the URLs that the browser will
// call.
net::ServerReply Handler::openSearch(const net::ServerRequest& r) const {
  std::optional<std::string> base;
  if (!options_.baseURL.empty()) {
    base = options_.baseURL;
  } else {
    base = baseURLFromHost(r[http::field::host]);
  }
  if (!base) {
    return errorReply(http::status::bad_request,
                      "invalid Host header: set server.base_url to the server's address");
  }
  return documentReply("application/opensearchdescription+xml; charset=utf-8",
                       openSearchDescription(options_.name, *base, options_.uiEnabled));
}

net::ServerReply Handler::rssStylesheet(const net::ServerRequest&) const {
  return documentReply("text/xsl; charset=utf-8", std::string(kRSSStylesheet));
}

}  // namespace sondrel::httpapi
