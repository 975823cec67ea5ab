// A reply's body as it arrives, cut at the cap its status calls for; the same for every path
// an exchange may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel::net {

// Room reserved past the announced length: the JSON reader reads ahead in blocks of up to
// this many bytes, and reads a body in place when it has the room.
inline constexpr std::size_t kBodyPadding = 64;

class ReplyBody {
 public:
  ReplyBody(std::size_t maxBodyBytes, std::size_t maxErrorBodyBytes)
      : maxBodyBytes_(maxBodyBytes), maxErrorBodyBytes_(maxErrorBodyBytes) {}

  // Picks the cap for `status` and makes room for an announced `length`, within reason: the
  // header may lie.
  void start(int status, std::optional<std::uint64_t> length);
  bool started() const { return cap_.has_value(); }
  // Appends what fits under the cap; false once the cap has cut the body.
  bool append(std::string_view data);
  // How many more bytes fit under the cap.
  std::size_t room() const { return *cap_ - text_.size(); }
  bool truncated() const { return truncated_; }
  void markTruncated() { truncated_ = true; }
  std::string& text() { return text_; }
  void restart();

 private:
  std::size_t maxBodyBytes_;
  std::size_t maxErrorBodyBytes_;
  std::optional<std::size_t> cap_{};
  std::string text_{};
  bool truncated_ = false;
};

}  // namespace sondrel::net
