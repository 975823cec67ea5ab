/*
 * Sends a buffer sequence in two steps linked by a byte count: a direct write, then a coroutine
 * that suspends only if bytes remain.
 */
#include "net/eager_write.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

namespace sondrel::net {

namespace asio = boost::asio;
using boost::system::error_code;

std::size_t writeNow(asio::ip::tcp::socket& socket, std::span<const asio::const_buffer> buffers,
                     error_code& ec) {
  const std::size_t sent = socket.write_some(buffers, ec);
  // Nothing was sent then, so the count of 0 leaves the whole sequence to writeRest.
  if (ec == asio::error::would_block) ec.clear();
  return sent;
}

// The span is a view: its array and the bytes must outlive this coroutine.
asio::awaitable<error_code> writeRest(asio::ip::tcp::socket& socket,
                                      std::span<const asio::const_buffer> buffers,
                                      std::size_t sent) {
  if (sent == asio::buffer_size(buffers)) co_return error_code();
  boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(buffers);
  // With buffers of 100 and 50 bytes and 120 sent, the second's last 30 remain.
  rest.consume(sent);
  auto [error, n] = co_await asio::async_write(socket, rest, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

asio::awaitable<error_code> writeEagerly(asio::ip::tcp::socket& socket,
                                         std::span<const asio::const_buffer> buffers) {
  error_code ec;
  const std::size_t sent = writeNow(socket, buffers, ec);
  if (ec) co_return ec;
  co_return co_await writeRest(socket, buffers, sent);
}

}  // namespace sondrel::net
