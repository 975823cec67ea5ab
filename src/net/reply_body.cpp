/*
 * Gathers a body under a cap that start picks; append and room read that cap, so start must come
 * first, and again after restart.
 */
#include "net/reply_body.h"

#include <algorithm>

namespace sondrel::net {
namespace {

// The largest first allocation taken from Content-Length.
constexpr std::size_t kMaxReserve = std::size_t{4} << 20;

}  // namespace

void ReplyBody::start(int status, std::optional<std::uint64_t> length) {
  cap_ = status >= 200 && status < 300 ? maxBodyBytes_ : maxErrorBodyBytes_;
  if (length && *length > 0) {
    const std::size_t announced =
        static_cast<std::size_t>(std::min<std::uint64_t>(*length, kMaxReserve));
    text_.reserve(std::min(announced, *cap_) + kBodyPadding);
  }
}

bool ReplyBody::append(std::string_view data) {
  const std::size_t fits = room();
  // A body that exactly fills the cap is whole; one byte more marks it truncated.
  if (data.size() <= fits) {
    text_.append(data);
    return true;
  }
  text_.append(data.substr(0, fits));
  truncated_ = true;
  return false;
}

void ReplyBody::restart() {
  cap_.reset();
  text_.clear();
  truncated_ = false;
}

}  // namespace sondrel::net
