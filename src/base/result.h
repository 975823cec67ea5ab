// Error values. Every operation that can fail returns Result<T>; nothing throws across our
// own interfaces. Messages are lower-case without a final full stop; a cause is appended
// after ": ".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace sondrel {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  // "context: cause"
  Error wrap(std::string_view context) const {
    std::string text;
    text.reserve(context.size() + 2 + message_.size());
    text.append(context).append(": ").append(message_);
    return Error(std::move(text));
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace sondrel
