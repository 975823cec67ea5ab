#include "httpapi/handler.h"

#include <utility>

#include "httpapi/error_reply.h"
#include "httpapi/raw_search_request.h"
#include "search/request_params.h"
#include "search/response.h"

namespace sondrel::httpapi {
namespace {

namespace http = boost::beast::http;

// There is no HTML page: the answer needs no search, so no outside service is asked for it.
net::ServerReply notImplemented(std::string_view format) {
  net::ServerReply reply{http::status::not_implemented, 11};
  reply.body().append("format=").append(format).append(" not implemented yet");
  return reply;
}

net::ServerReply renderedReply(search::RenderedResponse rendered) {
  net::ServerReply reply{http::status::ok, 11};
  reply.set(http::field::content_type, rendered.contentType);
  reply.body() = std::move(rendered.body);
  return reply;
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

boost::asio::awaitable<net::ServerReply> healthz(std::shared_ptr<const Handler> handler,
                                                 const net::ServerRequest& r) {
  co_return handler->healthz(r);
}

}  // namespace

boost::asio::awaitable<net::ServerReply> Handler::search(const net::ServerRequest& r) const {
  auto request = search::parseSearchRequest(rawSearchRequest(r));
  if (!request) co_return errorReply(http::status::bad_request, request.error().message());
  if (!search::isRenderedFormat(request->format)) co_return notImplemented(request->format);
  auto response = co_await searchSvc_->search(*request);
  if (!response) {
    co_return errorReply(http::status::internal_server_error, response.error().message());
  }
  auto rendered = search::renderSearchResponse(request->format, *response);
  if (!rendered) {
    co_return errorReply(http::status::internal_server_error, rendered.error().message());
  }
  co_return renderedReply(std::move(*rendered));
}

net::ServerReply Handler::healthz(const net::ServerRequest&) const {
  return probeReply(http::status::ok, "OK");
}

net::ServerReply Handler::readyz(const Readiness& readiness) {
  if (readiness.ready()) return probeReply(http::status::ok, "OK");
  return probeReply(http::status::service_unavailable, "draining");
}

std::shared_ptr<const Handler> newHandler(std::shared_ptr<const search::Service> searchSvc) {
  return std::make_shared<const Handler>(std::move(searchSvc));
}

Router newRouter(std::shared_ptr<const Handler> handler,
                 std::shared_ptr<const Readiness> readiness) {
  Router router;
  router.handle("/healthz", [handler](const net::ServerRequest& r) { return healthz(handler, r); });
  router.handle("/readyz", [readiness](const net::ServerRequest&) { return readyz(readiness); });
  router.handle("/search", [handler](const net::ServerRequest& r) { return handler->search(r); });
  return router;
}

}  // namespace sondrel::httpapi
