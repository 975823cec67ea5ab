#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <span>

namespace sondrel::net {

// Writes all of `buffers` to a socket in non-blocking mode: what the socket takes at once is
// written at once, and only the rest is waited for. A write taken whole is done on this turn of
// the loop, where an asynchronous one completes on a later turn, after everything queued before
// it: with many writes at once, each would hold its buffers and its caller that much longer.
boost::asio::awaitable<boost::system::error_code> writeEagerly(
    boost::asio::ip::tcp::socket& socket, std::span<const boost::asio::const_buffer> buffers);

// The two halves of writeEagerly: how much of `buffers` the socket takes at once (a socket
// that takes nothing now is no error), and the rest from `sent` on.
std::size_t writeNow(boost::asio::ip::tcp::socket& socket,
                     std::span<const boost::asio::const_buffer> buffers,
                     boost::system::error_code& ec);
boost::asio::awaitable<boost::system::error_code> writeRest(
    boost::asio::ip::tcp::socket& socket, std::span<const boost::asio::const_buffer> buffers,
    std::size_t sent);

}  // namespace sondrel::net
