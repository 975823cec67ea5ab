#include "json/fast_reader.h"

#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/number.h"

namespace sondrel::json {

namespace {

namespace od = simdjson::ondemand;

// Nesting beyond this is left to the event reader: each level is a frame of the recursion
// below, and simdjson's own limit is not much deeper.
constexpr std::size_t kMaxFastDepth = 512;
// Inputs up to this size reuse one parser and one padded copy per thread; larger ones get
// their own, freed after the read, so that a thread does not hold a rare large reply's room.
constexpr std::size_t kReusedCapacity = std::size_t{256} << 10;

constexpr std::size_t kMaxExponentDigits = 9;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number grammar of JSON: simdjson hands over a number's text without checking it. An
// exponent of more digits is left to the event reader.
bool isJsonNumber(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    // boost::json refuses an exponent beyond 32 bits; none this short comes near.
    if (!digits() || i - start > kMaxExponentDigits) return false;
  }
  return i == s.size();
}

std::string_view withoutTrailingSpace(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Builds a Value from simdjson's on-demand iteration, visiting every value, which is what
// makes simdjson check the whole document. Any error declines.
// The values of the open containers, innermost last; kept from one read to the next so
// that their room is made once.
struct OpenValues {
  std::vector<Object::Member> members;
  std::vector<Value> elements;
};

class FastBuilder {
 public:
  FastBuilder(NumberMode mode, OpenValues& open)
      : mode_(mode), members_(open.members), elements_(open.elements) {
    // A read that declined may have left some.
    members_.clear();
    elements_.clear();
  }

  // `source` is a value or, for the root, the document: simdjson checks that a document's
  // last bracket closes its root only when the root is taken from the document itself.
  template <class Source>
  bool container(Source& source, od::json_type type, Value& out, std::size_t depth) {
    if (depth >= kMaxFastDepth) return false;
    return type == od::json_type::object ? object(source, out, depth) : array(source, out, depth);
  }

 private:
  template <class Source>
  bool object(Source& source, Value& out, std::size_t depth) {
    od::object fields;
    if (source.get_object().get(fields)) return false;
    const std::size_t mark = members_.size();
    for (auto field : fields) {
      std::string_view key;
      od::value child;
      if (field.unescaped_key().get(key) || field.value().get(child)) return false;
      const std::size_t index = members_.size();
      members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple());
      // A nested container may move the members, so its slot is found again by index.
      if (!element(child, index, depth)) return false;
    }
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
    emit(out, Object::fromMembers(std::span(first, members_.end()), keyOrder_));
    members_.erase(first, members_.end());
    return true;
  }

  template <class Source>
  bool array(Source& source, Value& out, std::size_t depth) {
    od::array elements;
    if (source.get_array().get(elements)) return false;
    const std::size_t mark = elements_.size();
    for (auto element : elements) {
      od::value child;
      od::json_type type;
      if (element.get(child) || child.type().get(type)) return false;
      if (!isContainer(type)) {
        if (!scalar(child, type, elements_.emplace_back())) return false;
        continue;
      }
      // A nested container may move the elements, so it is built aside.
      Value value;
      if (!container(child, type, value, depth + 1)) return false;
      elements_.push_back(std::move(value));
    }
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(mark);
    emit(out, Array(std::make_move_iterator(first), std::make_move_iterator(elements_.end())));
    elements_.erase(first, elements_.end());
    return true;
  }

  bool element(od::value child, std::size_t index, std::size_t depth) {
    od::json_type type;
    if (child.type().get(type)) return false;
    if (!isContainer(type)) return scalar(child, type, members_[index].second);
    Value value;
    if (!container(child, type, value, depth + 1)) return false;
    emit(members_[index].second, std::move(value));
    return true;
  }

  // Builds the value in its slot: assigning a temporary would cost a move and a destruction
  // per value.
  template <class... Args>
  static void emit(Value& slot, Args&&... args) {
    static_assert(std::is_nothrow_constructible_v<Value, Args&&...>);
    std::destroy_at(&slot);
    std::construct_at(&slot, std::forward<Args>(args)...);
  }

  static bool isContainer(od::json_type type) {
    return type == od::json_type::object || type == od::json_type::array;
  }

  bool scalar(od::value v, od::json_type type, Value& out) {
    switch (type) {
      case od::json_type::string: {
        std::string_view s;
        if (v.get_string().get(s)) return false;
        emit(out, std::string(s));
        return true;
      }
      case od::json_type::number:
        return number(withoutTrailingSpace(v.raw_json_token()), out);
      case od::json_type::boolean: {
        bool b = false;
        if (v.get_bool().get(b)) return false;
        emit(out, b);
        return true;
      }
      case od::json_type::null: {
        bool null = false;
        if (v.is_null().get(null) || !null) return false;
        emit(out, nullptr);
        return true;
      }
      default:
        return false;
    }
  }

  bool number(std::string_view text, Value& out) {
    if (!isJsonNumber(text)) return false;
    if (mode_ == NumberMode::keepText) {
      emit(out, NumberText{std::string(text)});
      return true;
    }
    // The event reader reports a number beyond the float range.
    const std::optional<double> d = parseDouble(text);
    if (!d || !std::isfinite(*d)) return false;
    emit(out, *d);
    return true;
  }

  NumberMode mode_;
  std::vector<Object::Member>& members_;
  std::vector<Value>& elements_;
  KeyOrderMemo keyOrder_;
};

// A parser and the padded copy of the input that simdjson reads ahead into.
struct Workspace {
  od::parser parser;
  std::vector<char> copy;
  OpenValues open;

  // The input itself when it has the room, else a copy.
  simdjson::padded_string_view padded(std::string_view input, std::size_t allocated) {
    const std::size_t room = input.size() + simdjson::SIMDJSON_PADDING;
    if (allocated >= room) return simdjson::padded_string_view(input, allocated);
    if (copy.size() < room) copy.resize(room);
    std::memcpy(copy.data(), input.data(), input.size());
    return simdjson::padded_string_view(copy.data(), input.size(), copy.size());
  }
};

std::optional<ReadPrefix> readWith(Workspace& workspace, std::string_view input,
                                   std::size_t allocated, NumberMode mode) {
  const simdjson::padded_string_view text = workspace.padded(input, allocated);
  od::document document;
  od::json_type type;
  if (workspace.parser.iterate(text).get(document) || document.type().get(type) ||
      (type != od::json_type::object && type != od::json_type::array)) {
    return std::nullopt;
  }
  ReadPrefix read;
  FastBuilder builder(mode, workspace.open);
  if (!builder.container(document, type, read.value, 0)) return std::nullopt;
  // The next token, if any, starts after the value and the white space that follows it.
  const char* next = nullptr;
  const std::size_t rest = document.current_location().get(next)
                               ? input.size()
                               : static_cast<std::size_t>(next - text.data());
  read.consumed = withoutTrailingSpace(input.substr(0, rest)).size();
  return read;
}

}  // namespace

std::optional<ReadPrefix> readPrefixFast(std::string_view input, NumberMode mode,
                                         std::size_t allocated) {
  if (input.size() > kReusedCapacity) {
    auto workspace = std::make_unique<Workspace>();
    return readWith(*workspace, input, allocated, mode);
  }
  thread_local Workspace workspace;
  return readWith(workspace, input, allocated, mode);
}

}  // namespace sondrel::json
