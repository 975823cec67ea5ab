// Finds a per-loop service from a coroutine's executor without taking the loop's service
// registry lock on every call: each thread serves one loop, so the last answer is remembered.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>

namespace sondrel::net {

// The `Service` of the loop behind `executor`, created on first use; null when the executor's
// context is not an io_context. `Service::alive()` is a token that expires with the service,
// so that a thread's remembered answer never outlives its loop.
template <class Service>
Service* loopService(const boost::asio::any_io_executor& executor) {
  struct Cache {
    boost::asio::execution_context* context = nullptr;
    Service* service = nullptr;
    std::weak_ptr<int> alive;
  };
  thread_local Cache cache;
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  if (cache.context == &context && !cache.alive.expired()) return cache.service;
  const auto* loop = executor.target<boost::asio::io_context::executor_type>();
  if (loop == nullptr) return nullptr;
  auto& service = boost::asio::use_service<Service>(loop->context());
  cache = Cache{&context, &service, service.alive()};
  return &service;
}

}  // namespace sondrel::net
