/*
 * Answers the search, probe and page requests and binds every endpoint to its path. Endpoints that
 * answer at once are wrapped as coroutines, so that the router sees one kind of route; those open
 * to other origins are wrapped once more by the CORS policy. The routes hold shared pointers to
 * one const Handler, which therefore lives as long as any router or running request that uses it.
 * A search passes through parsing, the format check, the service and a renderer, and the first
 * step that fails decides the reply.
 */
#include "httpapi/handler.h"

#include <memory>
#include <utility>

#include "httpapi/error_reply.h"
#include "httpapi/raw_search_request.h"
#include "search/request_params.h"
#include "search/response.h"
#include "search/results_page.h"

namespace sondrel::httpapi {
namespace {

namespace http = boost::beast::http;

// The pages are off: the answer needs no search, so no outside service is asked for it.
net::ServerReply notImplemented(std::string_view format) {
  net::ServerReply reply{http::status::not_implemented, 11};
  reply.body().append("format=").append(format).append(" not implemented yet");
  return reply;
}

// Takes the rendering by value so that a large body is moved into the reply, not copied. The
// content type is the one the renderer chose.
net::ServerReply renderedReply(search::RenderedResponse rendered) {
  net::ServerReply reply{http::status::ok, 11};
  reply.set(http::field::content_type, rendered.contentType);
  reply.body() = std::move(rendered.body);
  return reply;
}

// A page keeps the search terms from the sites that its links open (no Referer), runs no
// script and loads nothing, whatever an engine's text tries.
net::ServerReply pageReply(search::RenderedResponse rendered) {
  net::ServerReply reply = renderedReply(std::move(rendered));
  reply.set("Content-Security-Policy", search::pageSecurityPolicy());
  reply.set("X-Content-Type-Options", "nosniff");
  reply.set("Referrer-Policy", "no-referrer");
  return reply;
}

// An endpoint that answers at once, as a coroutine.
template <net::ServerReply (Handler::*Endpoint)(const net::ServerRequest&) const>
boost::asio::awaitable<net::ServerReply> answer(std::shared_ptr<const Handler> handler,
                                                const net::ServerRequest& r) {
  co_return ((*handler).*Endpoint)(r);
}

// The endpoint is a template argument, so the lambda captures only the handler. answer() takes
// that pointer by value, which keeps the handler alive in the coroutine's frame; `r` is a
// reference and has to outlive the coroutine.
template <net::ServerReply (Handler::*Endpoint)(const net::ServerRequest&) const>
Route plainRoute(const std::shared_ptr<const Handler>& handler) {
  return [handler](const net::ServerRequest& r) { return answer<Endpoint>(handler, r); };
}

// `route` under the handler's CORS policy: a preflight is answered without it, and every other
// reply gets the policy's headers.
boost::asio::awaitable<net::ServerReply> withCors(std::shared_ptr<const Handler> handler,
                                                  std::shared_ptr<const Route> route,
                                                  const net::ServerRequest& r) {
  // A preflight ends here, so an OPTIONS request to /search starts no search. Other replies get
  // the headers whatever their status, which lets an allowed page read a 400 too.
  if (CorsPolicy::isPreflight(r)) co_return handler->cors().preflightReply(r);
  net::ServerReply reply = co_await (*route)(r);
  handler->cors().allow(r, reply);
  co_return reply;
}

// With no origin configured the route is returned as it is, without a second coroutine for each
// request. Otherwise it moves behind a shared pointer that withCors() copies into its frame, so
// the route stays valid while it is awaited.
Route corsRoute(const std::shared_ptr<const Handler>& handler, Route route) {
  if (!handler->cors().enabled()) return route;
  return [handler, shared = std::make_shared<const Route>(std::move(route))](
             const net::ServerRequest& r) { return withCors(handler, shared, r); };
}

net::ServerReply probeReply(http::status status, std::string_view body) {
  net::ServerReply reply{status, 11};
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.body() = body;
  return reply;
}

boost::asio::awaitable<net::ServerReply> readyz(std::shared_ptr<const Readiness> readiness) {
  co_return Handler::readyz(*readiness);
}

}  // namespace

boost::asio::awaitable<net::ServerReply> Handler::search(const net::ServerRequest& r) const {
  auto request = search::parseSearchRequest(rawSearchRequest(r));
  if (!request) co_return errorReply(http::status::bad_request, request.error().message());
  // "html" counts as a page only while the pages are on; otherwise it has to pass the format check
  // below like any other name. That check comes before the search, so a format that cannot be
  // rendered costs no engine request.
  const bool page = pages() && request->format == "html";
  if (!page && !search::isRenderedFormat(request->format)) {
    co_return notImplemented(request->format);
  }
  auto response = co_await searchSvc_->search(*request);
  if (!response) {
    co_return errorReply(http::status::internal_server_error, response.error().message());
  }
  // Both branches read `*response`, so it is moved into the reply only after the rendering is
  // done.
  net::ServerReply reply;
  if (page) {
    reply = pageReply(search::renderResultsPage(*request, *response));
  } else {
    auto rendered = search::renderSearchResponse(request->format, *response);
    if (!rendered) {
      co_return errorReply(http::status::internal_server_error, rendered.error().message());
    }
    reply = renderedReply(std::move(*rendered));
  }
  // Freeing the results is left until the answer is on its way.
  reply.keptUntilSent = std::make_shared<const contracts::SearchResponse>(std::move(*response));
  co_return reply;
}

net::ServerReply Handler::healthz(const net::ServerRequest&) const {
  return probeReply(http::status::ok, "OK");
}

net::ServerReply Handler::readyz(const Readiness& readiness) {
  if (readiness.ready()) return probeReply(http::status::ok, "OK");
  return probeReply(http::status::service_unavailable, "draining");
}

net::ServerReply Handler::searchPage(const net::ServerRequest&) const {
  return pageReply(search::renderSearchPage());
}

std::shared_ptr<const Handler> newHandler(std::shared_ptr<const search::Service> searchSvc,
                                          HandlerOptions options) {
  return std::make_shared<const Handler>(std::move(searchSvc), std::move(options));
}

// The probes, the two documents and "/" stay outside the CORS policy. Without the pages "/" is not
// registered, and the router answers it with its 404. A path added here belongs in endpointPaths()
// as well, at the same place.
Router newRouter(std::shared_ptr<const Handler> handler,
                 std::shared_ptr<const Readiness> readiness) {
  Router router;
  router.handle("/healthz", plainRoute<&Handler::healthz>(handler));
  router.handle("/readyz", [readiness](const net::ServerRequest&) { return readyz(readiness); });
  router.handle("/search", corsRoute(handler, [handler](const net::ServerRequest& r) {
                  return handler->search(r);
                }));
  router.handle("/config", corsRoute(handler, plainRoute<&Handler::config>(handler)));
  router.handle("/autocompleter", corsRoute(handler, [handler](const net::ServerRequest& r) {
                  return handler->autocompleter(r);
                }));
  router.handle("/opensearch.xml", plainRoute<&Handler::openSearch>(handler));
  router.handle("/rss.xsl", plainRoute<&Handler::rssStylesheet>(handler));
  if (handler->pages()) router.handle("/", plainRoute<&Handler::searchPage>(handler));
  return router;
}

// Kept by hand in step with newRouter(): seven paths without the pages, and "/" as the eighth with
// them.
std::vector<std::string> endpointPaths(bool pages) {
  std::vector<std::string> paths{"/healthz",       "/readyz",         "/search", "/config",
                                 "/autocompleter", "/opensearch.xml", "/rss.xsl"};
  if (pages) paths.emplace_back("/");
  return paths;
}

}  // namespace sondrel::httpapi
