/*
 * Turns a raw request into decoded name and value pairs, then sorts these into the slots that
 * request parsing reads. Form::read decides whether the body counts as a form, then runs parse
 * over the body and after it over the query string, so body fields stand first. FormValues walks
 * that list once and keeps the first value it meets, which is how the body wins over the query.
 * The results are views, so the request and the Form must both outlive the FormValues.
 */
#include "search/form_values.h"

#include <algorithm>

#include "text/strings.h"

namespace sondrel::search {
namespace {

// 10 << 20 is 10,485,760 bytes; a body of exactly that size still passes.
constexpr std::size_t kMaxFormBody = 10 << 20;
constexpr std::string_view kFormMediaType = "application/x-www-form-urlencoded";
constexpr std::string_view kCategoryPrefix = "category_";
constexpr std::string_view kEngineDataPrefix = "engine_data-";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// --- Content-Type ---

bool isTokenChar(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
      return false;
    default:
      // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are
      // above 0x7F).
      return c > 0x20 && c < 0x7F;
  }
}

// Cuts the longest run of token characters off the front of `s`; an empty result leaves `s` as it
// was.
std::string_view consumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  const std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// `s` has no trailing white space, so trimming both ends only drops the leading one.
void skipSpace(std::string_view& s) { s = text::trimSpace(s); }

// A quoted-string; false when it is not closed or holds a line break.
bool consumeQuoted(std::string_view& s) {
  // Starts behind the opening quote, which the caller has already checked.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (s[i] == '\r' || s[i] == '\n') return false;
    // Steps over the escaped character, so that \" does not end the string.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
  }
  return false;
}

// One "; name=value" parameter; returns its name, empty when there is none.
std::string_view consumeParameter(std::string_view& s) {
  // Works on a copy and writes `s` back only on success, so that after a failure the caller still
  // sees the ";" and can tell a trailing one from a broken parameter.
  std::string_view rest = s.substr(1);  // the ";"
  skipSpace(rest);
  const std::string_view name = consumeToken(rest);
  if (name.empty()) return {};
  skipSpace(rest);
  if (rest.empty() || rest[0] != '=') return {};
  rest.remove_prefix(1);
  skipSpace(rest);
  if (!rest.empty() && rest[0] == '"') {
    if (!consumeQuoted(rest)) return {};
  } else if (consumeToken(rest).empty()) {
    return {};
  }
  s = rest;
  return name;
}

enum class ContentType { malformed, form, other };

// A type, optionally "/" subtype, then parameters, each name at most once (in any case);
// a trailing ";" is tolerated.
ContentType classifyContentType(std::string_view value) {
  // The parameters run to the end of this trimmed view, which gives skipSpace its precondition.
  std::string_view s = text::trimSpace(value);
  const std::size_t semicolon = s.find(';');
  std::string_view mediaType = text::trimSpace(s.substr(0, semicolon));
  s = semicolon == std::string_view::npos ? std::string_view() : s.substr(semicolon);

  // Kept for the comparison at the end, because consumeToken eats into mediaType.
  const std::string_view full = mediaType;
  if (consumeToken(mediaType).empty()) return ContentType::malformed;
  if (!mediaType.empty()) {
    if (mediaType[0] != '/') return ContentType::malformed;
    mediaType.remove_prefix(1);
    if (consumeToken(mediaType).empty() || !mediaType.empty()) return ContentType::malformed;
  }

  std::vector<std::string> names;
  while (!s.empty()) {
    if (s[0] != ';') return ContentType::malformed;
    const std::string_view name = consumeParameter(s);
    if (name.empty()) {
      // For "a/b;" `s` is ";" here, so nothing follows and the loop ends; "a/b; ;" is malformed.
      if (text::trimSpace(s.substr(1)).empty()) break;
      return ContentType::malformed;
    }
    std::string lower = text::toLower(name);
    if (std::find(names.begin(), names.end(), lower) != names.end()) return ContentType::malformed;
    names.push_back(std::move(lower));
    skipSpace(s);
  }
  return text::equalsIgnoreASCIICase(full, kFormMediaType) ? ContentType::form : ContentType::other;
}

bool mayCarryForm(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

// --- Form ---

bool Form::read(const RawSearchRequest& r) {
  std::string_view body;
  // For other methods the body is ignored and the Content-Type is not looked at, so a malformed
  // one does not fail the read.
  if (mayCarryForm(r.method) && !r.contentType.empty()) {
    switch (classifyContentType(r.contentType)) {
      case ContentType::malformed:
        return false;
      case ContentType::form:
        if (r.body.size() > kMaxFormBody) return false;
        body = r.body;
        break;
      case ContentType::other:
        break;
    }
  }
  // Decoding never lengthens text ("%41" is three bytes for one), so the two input sizes bound all
  // that decoded_ can receive. It must be set before parse runs.
  capacity_ = r.query.size() + body.size();
  fields_.reserve(16);
  return parse(body) && parse(r.query);
}

bool Form::parse(std::string_view s) {
  // Only a raw ";" is refused; one written as "%3B" arrives as data.
  if (s.find(';') != std::string_view::npos) return false;
  while (!s.empty()) {
    const std::size_t amp = s.find('&');
    const std::string_view pair = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    if (pair.empty()) continue;
    // Splits at the first "=": "a=b=c" gives "a" and "b=c", and "a" alone gives an empty value.
    const std::size_t eq = pair.find('=');
    const auto name = unescape(pair.substr(0, eq));
    const auto value =
        unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return false;
    fields_.push_back({*name, *value});
  }
  return true;
}

// "+" is a blank and "%XX" a byte; empty for a malformed escape.
std::optional<std::string_view> Form::unescape(std::string_view s) {
  if (std::none_of(s.begin(), s.end(), [](char c) { return c == '%' || c == '+'; })) return s;
  // Reserved on first need, before any view into decoded_ exists; growing it later would leave
  // earlier views dangling.
  if (decoded_.capacity() < capacity_) decoded_.reserve(capacity_);
  const std::size_t start = decoded_.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      decoded_.push_back(' ');
    } else if (s[i] != '%') {
      decoded_.push_back(s[i]);
    } else {
      // Both digits must lie inside `s`, so a final "%4" fails. For "%4a", hi is 4 and lo is 10,
      // giving 4 << 4 | 10 = 74, the letter "J".
      const int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
      const int lo = hi < 0 ? -1 : hexValue(s[i + 2]);
      if (lo < 0) return std::nullopt;
      decoded_.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    }
  }
  return std::string_view(decoded_).substr(start);
}

// --- Values ---

FormValues::FormValues(const std::vector<FormField>& fields) {
  struct Known {
    std::string_view name;
    std::optional<std::string_view> FormValues::* slot;
  };
  static constexpr Known kKnown[] = {
      {"q", &FormValues::q},
      {"format", &FormValues::format},
      {"pageno", &FormValues::pageno},
      {"safesearch", &FormValues::safesearch},
      {"time_range", &FormValues::timeRange},
      {"timeout_limit", &FormValues::timeoutLimit},
      {"language", &FormValues::language},
      {"engines", &FormValues::engines},
      {"categories", &FormValues::categories},
      {"token", &FormValues::token},
  };
  for (const FormField& f : fields) {
    // A bare "category_" falls through, matches no known name and is dropped.
    if (f.name.size() > kCategoryPrefix.size() && f.name.starts_with(kCategoryPrefix)) {
      // try_emplace leaves an existing entry alone, so the first value of a repeated switch stays.
      categorySwitches.try_emplace(f.name.substr(kCategoryPrefix.size()), f.value);
    } else if (f.name.starts_with(kEngineDataPrefix)) {
      // Unlike the switches, repeats are all kept, and a bare "engine_data-" gives a field with an
      // empty name.
      engineData.push_back({f.name.substr(kEngineDataPrefix.size()), f.value});
    } else {
      for (const Known& k : kKnown) {
        if (f.name == k.name) {
          auto& slot = this->*k.slot;
          // A present but empty value fills the slot too: with "q=&q=x", q stays empty.
          if (!slot) slot = f.value;
          break;
        }
      }
    }
  }
}

}  // namespace sondrel::search
