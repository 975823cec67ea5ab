// Error values. Every operation that can fail returns Result<T>; nothing throws across our
// own interfaces. Messages are lower-case without a final full stop; a cause is appended
// after ": ". A failure is returned, or passed up, as `fail(...)`.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sondrel {

// What kind of failure an error reports, for the callers that act on the kind rather than on
// the text (the search names a failing engine's reason). Set where the failure is born and
// kept through wrapping.
enum class Fault {
  other,     // anything below, most often a reply that cannot be read
  timeout,   // the exchange's time-out ran out
  network,   // the exchange failed, or its reply broke off
  canceled,  // the exchange was cancelled by its caller
  status,    // an outside service answered with a status that fails; status() holds it
};

class Error {
 public:
  explicit Error(std::string message, Fault fault = Fault::other, int status = 0)
      : message_(std::move(message)), fault_(fault), status_(status) {}

  const std::string& message() const { return message_; }
  Fault fault() const { return fault_; }
  // The HTTP status of a Fault::status failure, else 0.
  int status() const { return status_; }

  // "context: cause"
  Error wrap(std::string_view context) const {
    std::string text;
    text.reserve(context.size() + 2 + message_.size());
    text.append(context).append(": ").append(message_);
    return Error(std::move(text), fault_, status_);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  Fault fault_;
  int status_;
};

// std::expected under a name that the compiler checks: a Result dropped unread is a failure
// gone unnoticed. An alias cannot carry [[nodiscard]], so this is a thin class over it; where
// a result may really go unread, the caller says so with a cast to void and a reason.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Expected = std::expected<T, Error>;

 public:
  using Expected::Expected;

  // Comparisons are std::expected's own. libstdc++ 12 leaves its comparison with a value
  // unconstrained, which makes comparing a class derived from it ambiguous (clang) or
  // endlessly recursive (g++); these match better and hand over the base.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Expected&>(a) == static_cast<const Expected&>(b);
  }
  template <class U>
    requires(!std::is_base_of_v<Expected, U>)
  friend bool operator==(const Result& a, const U& b) {
    return static_cast<const Expected&>(a) == b;
  }
};

using Failure = std::unexpected<Error>;

inline Failure fail(std::string message) { return Failure(Error(std::move(message))); }

inline Failure fail(Error error) { return Failure(std::move(error)); }

}  // namespace sondrel
