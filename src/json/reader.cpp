#include "json/reader.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/fast_reader.h"
#include "json/number.h"

namespace sondrel::json {

namespace {

namespace bj = boost::json;

// Builds a Value from the parser's events. Finished values wait on one stack of members
// (array elements with an empty key) until their container closes.
class Builder {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  explicit Builder(NumberMode mode) : mode_(mode) { stack_.reserve(64); }

  Value take() { return std::move(stack_.front().second); }
  const std::string& failure() const { return failure_; }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_array_begin(bj::error_code&) {
    open(false);
    return true;
  }
  bool on_array_end(std::size_t n, bj::error_code&) {
    close();
    Array array;
    array.reserve(n);
    const auto first = stack_.end() - static_cast<std::ptrdiff_t>(n);
    for (auto it = first; it != stack_.end(); ++it) array.push_back(std::move(it->second));
    stack_.erase(first, stack_.end());
    emit(std::move(array));
    return true;
  }

  bool on_object_begin(bj::error_code&) {
    open(true);
    return true;
  }
  bool on_object_end(std::size_t n, bj::error_code&) {
    close();
    const auto first = stack_.end() - static_cast<std::ptrdiff_t>(n);
    Object object = Object::fromMembers(std::span(first, stack_.end()), keyOrder_);
    stack_.erase(first, stack_.end());
    emit(std::move(object));
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    pending_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    emit(takeText(s));
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    pending_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    // The member's value fills this slot when it is finished. Built in place: a moved-in
    // null would cost a move and a destruction per key.
    stack_.emplace_back(std::piecewise_construct, std::forward_as_tuple(takeText(s)),
                        std::forward_as_tuple());
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    pending_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
    if (mode_ == NumberMode::keepText) {
      emit(NumberText{takeText(s)});
    } else {
      // "-0" arrives as the integer 0; as a float it keeps its sign.
      const bool negativeZero =
          i == 0 && (pending_.empty() ? s.starts_with('-') : pending_[0] == '-');
      emit(negativeZero ? -0.0 : static_cast<double>(i));
      pending_.clear();
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view s, bj::error_code&) {
    if (mode_ == NumberMode::keepText) {
      emit(NumberText{takeText(s)});
    } else {
      emit(static_cast<double>(u));
      pending_.clear();
    }
    return true;
  }
  bool on_double(double, bj::string_view s, bj::error_code& ec) {
    Text text = takeText(s);
    if (mode_ == NumberMode::keepText) {
      emit(NumberText{std::move(text)});
      return true;
    }
    // The parser's own conversion is not always correctly rounded; from_chars is.
    const std::optional<double> d = parseDouble(text);
    if (!d || !std::isfinite(*d)) {
      failure_ = "number out of range: " + std::string(text.view());
      ec = bj::error::exception;
      return false;
    }
    emit(*d);
    return true;
  }

  bool on_bool(bool b, bj::error_code&) {
    emit(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    emit();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  void open(bool object) {
    openObjects_.push_back(object);
    inObject_ = object;
  }
  void close() {
    openObjects_.pop_back();
    inObject_ = !openObjects_.empty() && openObjects_.back();
  }

  // Builds a finished value in its slot: the last member of the open object, whose value
  // is still null, or a new array element. Built in place: a moved-in value would cost a move
  // and a destruction per value.
  template <class... Args>
  void emit(Args&&... args) {
    static_assert(std::is_nothrow_constructible_v<Value, Args&&...>);
    Value& slot = inObject_ ? stack_.back().second : stack_.emplace_back().second;
    std::destroy_at(&slot);
    std::construct_at(&slot, std::forward<Args>(args)...);
  }

  // The text of a string, key or number whose earlier parts may wait in `pending_`.
  Text takeText(bj::string_view last) {
    if (pending_.empty()) return Text(std::string_view(last.data(), last.size()));
    pending_.append(last.data(), last.size());
    Text text(pending_);
    pending_.clear();
    return text;
  }

  NumberMode mode_;
  std::vector<Object::Member> stack_;
  KeyOrderMemo keyOrder_;
  std::vector<bool> openObjects_;  // per open container: object (true) or array
  bool inObject_ = false;          // the innermost open container is an object
  std::string pending_;
  std::string failure_;
};

struct Parsed {
  Value value;
  std::size_t consumed;  // includes white space after the value
};

// The code unit of the \u escape at `input[i]`, or -1 when there is none.
int escapedCodeUnit(std::string_view input, std::size_t i) {
  if (i + 6 > input.size() || input[i] != '\\' || input[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t d = i + 2; d < i + 6; ++d) {
    const int digit = boost::urls::grammar::hexdig_value(input[d]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `input` with the escape of every UTF-16 surrogate that is not half of a pair written as
// \ufffd, or empty when it has none. The escapes have the same length, so every offset holds.
std::optional<std::string> withoutLoneSurrogates(std::string_view input) {
  std::optional<std::string> fixed;
  bool inString = false;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '"') {
      inString = !inString;
      continue;
    }
    if (!inString || input[i] != '\\') continue;
    const int unit = escapedCodeUnit(input, i);
    if (unit < 0) {
      ++i;  // a short escape, or a malformed one that the parser reports
      continue;
    }
    if (isHighSurrogate(unit) && isLowSurrogate(escapedCodeUnit(input, i + 6))) {
      i += 11;  // a pair
      continue;
    }
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      if (!fixed) fixed.emplace(input);
      fixed->replace(i + 2, 4, "fffd");
    }
    i += 5;
  }
  return fixed;
}

// The parser refuses lone surrogates with one of these.
bool maySignalLoneSurrogate(const bj::error_code& ec) {
  return ec == bj::error::illegal_leading_surrogate ||
         ec == bj::error::illegal_trailing_surrogate || ec == bj::error::syntax ||
         ec == bj::error::expected_hex_digit;
}

Result<Parsed> parseOnce(std::string_view input, NumberMode mode, bj::error_code& ec) {
  bj::parse_options options;
  options.max_depth = kMaxDepth;
  // Bad bytes inside strings are kept; the writer turns each into U+FFFD.
  options.allow_invalid_utf8 = true;
  bj::basic_parser<Builder> parser(options, mode);
  const std::size_t consumed = parser.write_some(false, input.data(), input.size(), ec);
  if (ec) {
    if (!parser.handler().failure().empty()) return fail(parser.handler().failure());
    if (ec == bj::error::incomplete) return fail("unexpected end of input");
    return fail(ec.message());
  }
  return Parsed{parser.handler().take(), consumed};
}

// A lone surrogate (half of an emoji that a service cut in two) reads as U+FFFD, which is
// written as \ufffd like a bad byte. The parser refuses it, so text that fails is looked
// through once and read again; text that reads costs no more.
Result<Parsed> parse(std::string_view input, NumberMode mode) {
  bj::error_code ec;
  auto parsed = parseOnce(input, mode, ec);
  if (parsed || !maySignalLoneSurrogate(ec)) return parsed;
  const std::optional<std::string> fixed = withoutLoneSurrogates(input);
  if (!fixed) return parsed;
  return parseOnce(*fixed, mode, ec);
}

// The end of a value read up to `consumed`, the white space after it left out.
std::size_t endOfValue(std::string_view input, std::size_t consumed) {
  while (consumed > 0 && isJsonSpace(input[consumed - 1])) --consumed;
  return consumed;
}

}  // namespace

TextStorage::TextStorage(std::string input, std::size_t padding) {
  if (input.capacity() < input.size() + padding) {
    *this = TextStorage(std::string_view(input), padding);
    return;
  }
  held_ = std::move(input);
  input_ = held_;
  readable_ = held_.capacity();
}

TextStorage::TextStorage(std::string_view input, std::size_t padding)
    : copy_(std::make_unique_for_overwrite<char[]>(input.size() + padding)),
      input_(copy_.get(), input.size()),
      readable_(input.size() + padding) {
  std::memcpy(copy_.get(), input.data(), input.size());
  std::memset(copy_.get() + input.size(), 0, padding);
}

char* TextStorage::extend(std::size_t size) {
  if (size > freeSize_) {
    // Undoing escapes only shortens text: a block of this size serves most inputs whole.
    constexpr std::size_t kMostBlock = 16384;
    freeSize_ = std::max(size, std::min(input_.size(), kMostBlock));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(freeSize_));
    free_ = blocks_.back().get();
  }
  char* at = free_;
  free_ += size;
  freeSize_ -= size;
  return at;
}

Result<Document> readPrefixByEvents(std::string_view input, NumberMode mode) {
  auto parsed = parse(input, mode);
  if (!parsed) return fail(parsed.error());
  return Document{std::move(parsed->value), endOfValue(input, parsed->consumed), {}};
}

Result<Document> readPrefix(std::string_view input, NumberMode mode) {
  if (auto fast = readPrefixFast(input, mode)) return std::move(*fast);
  return readPrefixByEvents(input, mode);
}

Result<Document> readPrefixInPlace(std::string input, NumberMode mode) {
  TextStorage storage(std::move(input), kFastReadPadding);
  if (auto fast = readPrefixFast(storage, mode)) return std::move(*fast);
  return readPrefixByEvents(storage.input(), mode);
}

Result<Document> read(std::string_view input, NumberMode mode) {
  if (auto fast = readPrefixFast(input, mode)) {
    const std::string_view rest = input.substr(fast->consumed);
    if (std::all_of(rest.begin(), rest.end(), isJsonSpace)) return std::move(*fast);
  }
  auto parsed = parse(input, mode);
  if (!parsed) return fail(parsed.error());
  if (parsed->consumed != input.size()) return fail("extra data after the value");
  return Document{std::move(parsed->value), endOfValue(input, parsed->consumed), {}};
}

}  // namespace sondrel::json
