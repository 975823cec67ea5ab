#include "search/request_params.h"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "text/strings.h"

namespace sondrel::search {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t kMaxFormBody = 10 << 20;
constexpr std::string_view kFormMediaType = "application/x-www-form-urlencoded";
constexpr std::string_view kCategoryPrefix = "category_";
constexpr std::string_view kEngineDataPrefix = "engine_data-";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerASCII(char c) { return c >= 'a' && c <= 'z'; }
bool isLetterASCII(char c) { return isLowerASCII(c) || (c >= 'A' && c <= 'Z'); }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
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
      return c > 0x20 && c < 0x7F;
  }
}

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
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (s[i] == '\r' || s[i] == '\n') return false;
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
  }
  return false;
}

// One "; name=value" parameter; returns its name, empty when there is none.
std::string_view consumeParameter(std::string_view& s) {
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
  std::string_view s = text::trimSpace(value);
  const std::size_t semicolon = s.find(';');
  std::string_view mediaType = text::trimSpace(s.substr(0, semicolon));
  s = semicolon == std::string_view::npos ? std::string_view() : s.substr(semicolon);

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

// --- Form ---

struct FormField {
  std::string_view name;
  std::string_view value;
};

// The decoded fields of the query string and the body. Names and values that need no
// decoding point into the request itself; the others into one buffer that is reserved
// large enough up front, so that its data never moves.
class Form {
 public:
  bool read(const HTTPRequest& r) {
    const std::string_view target = r.target();
    const std::size_t question = target.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    std::string_view body;
    const http::verb method = r.method();
    if (method == http::verb::post || method == http::verb::put || method == http::verb::patch) {
      const auto contentType = r.find(http::field::content_type);
      if (contentType != r.end() && !contentType->value().empty()) {
        switch (classifyContentType(contentType->value())) {
          case ContentType::malformed:
            return false;
          case ContentType::form:
            if (r.body().size() > kMaxFormBody) return false;
            body = r.body();
            break;
          case ContentType::other:
            break;
        }
      }
    }
    capacity_ = query.size() + body.size();
    fields_.reserve(16);
    return parse(body) && parse(query);
  }

  const std::vector<FormField>& fields() const { return fields_; }

 private:
  bool parse(std::string_view s) {
    if (s.find(';') != std::string_view::npos) return false;
    while (!s.empty()) {
      const std::size_t amp = s.find('&');
      const std::string_view pair = s.substr(0, amp);
      s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
      if (pair.empty()) continue;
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
  std::optional<std::string_view> unescape(std::string_view s) {
    if (std::none_of(s.begin(), s.end(), [](char c) { return c == '%' || c == '+'; })) return s;
    if (decoded_.capacity() < capacity_) decoded_.reserve(capacity_);
    const std::size_t start = decoded_.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        decoded_.push_back(' ');
      } else if (s[i] != '%') {
        decoded_.push_back(s[i]);
      } else {
        const int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
        const int lo = hi < 0 ? -1 : hexValue(s[i + 2]);
        if (lo < 0) return std::nullopt;
        decoded_.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
      }
    }
    return std::string_view(decoded_).substr(start);
  }

  std::vector<FormField> fields_;
  std::string decoded_;
  std::size_t capacity_ = 0;
};

// The first values of the names the parser asks for, and the switch and engine-data fields.
// A form may hold hundreds of thousands of fields: each is looked at once, and a repeated
// switch is found through a hash map.
struct FormValues {
  std::optional<std::string_view> q, format, pageno, safesearch, timeRange, timeoutLimit, language,
      engines, categories, token;
  // Category name (after the prefix) -> the switch's first value.
  boost::unordered_flat_map<std::string_view, std::string_view> categorySwitches;
  std::vector<const FormField*> engineData;  // in form order

  explicit FormValues(const std::vector<FormField>& fields) {
    struct Known {
      std::string_view name;
      std::optional<std::string_view> FormValues::*slot;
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
      if (f.name.size() > kCategoryPrefix.size() && f.name.starts_with(kCategoryPrefix)) {
        categorySwitches.try_emplace(f.name.substr(kCategoryPrefix.size()), f.value);
      } else if (f.name.starts_with(kEngineDataPrefix)) {
        engineData.push_back(&f);
      } else {
        for (const Known& k : kKnown) {
          if (f.name == k.name) {
            auto& slot = this->*k.slot;
            if (!slot) slot = f.value;
            break;
          }
        }
      }
    }
  }
};

std::string_view trimmed(std::optional<std::string_view> v) {
  return text::trimSpace(v.value_or(std::string_view()));
}

// --- Numbers ---

// An optional sign and decimal digits in the 64-bit range.
std::optional<std::int64_t> parseInt64(std::string_view s) {
  const std::size_t firstDigit = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (firstDigit >= s.size() || !isDigit(s[firstDigit])) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);  // the number reader takes "-" only
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool isHexDigit(char c) { return hexValue(c) >= 0; }

// A 64-bit float: decimal with optional fraction and exponent, hexadecimal with a binary
// exponent ("0x1p-2"), inf and infinity in any case, each with an optional sign; or nan in
// any case, which takes no sign.
std::optional<double> parseFloat64(std::string_view s) {
  if (text::equalsIgnoreASCIICase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  if (text::equalsIgnoreASCIICase(s, "inf") || text::equalsIgnoreASCIICase(s, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else {
    auto format = std::chars_format::general;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      s.remove_prefix(2);
      // The binary exponent is required.
      if (s.find_first_of("pP") == std::string_view::npos) return std::nullopt;
      format = std::chars_format::hex;
    }
    if (!isDigit(s[0]) && s[0] != '.' && !(format == std::chars_format::hex && isHexDigit(s[0]))) {
      return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, format);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  }
  return negative ? -v : v;
}

// --- Steps ---

std::string_view parseFormat(std::optional<std::string_view> value) {
  const std::string lower = text::toLower(value.value_or(std::string_view()));
  for (const std::string_view known : {"json", "csv", "rss", "html"}) {
    if (lower == known) return known;
  }
  return "json";
}

// Empty when the trimmed value is empty or "None".
std::optional<std::string_view> optionalSetting(std::optional<std::string_view> value) {
  const std::string_view v = trimmed(value);
  if (v.empty() || v == "None") return std::nullopt;
  return v;
}

std::vector<std::string> parseCategories(const FormValues& form) {
  // With one switch per name, the set is the listed names without a switch plus the switched
  // names that are not "off".
  const std::vector<std::string> listed = text::splitCSV(trimmed(form.categories));
  boost::unordered_flat_set<std::string_view> set;
  set.reserve(listed.size() + form.categorySwitches.size());
  for (const std::string& name : listed) {
    if (!form.categorySwitches.contains(name)) set.insert(name);
  }
  for (const auto& [name, value] : form.categorySwitches) {
    if (text::trimSpace(value) != "off") set.insert(name);
  }
  // Sorted, so that what the upstream is sent does not depend on the order of the form.
  std::vector<std::string> categories(set.begin(), set.end());
  std::sort(categories.begin(), categories.end());
  if (categories.empty()) categories.emplace_back("general");
  return categories;
}

// "engine_data-<engine>-<key>", the key keeping any further hyphens; other names are ignored.
// The first value of a name counts.
contracts::EngineDataMap parseEngineData(const FormValues& form) {
  contracts::EngineDataMap data;
  for (const FormField* f : form.engineData) {
    const std::string_view rest = f->name.substr(kEngineDataPrefix.size());
    const std::size_t hyphen = rest.find('-');
    if (hyphen == std::string_view::npos) continue;
    data[std::string(rest.substr(0, hyphen))].try_emplace(std::string(rest.substr(hyphen + 1)),
                                                          f->value);
  }
  return data;
}

std::string_view headerValue(const HTTPRequest& r, std::string_view name) {
  const auto it = r.find(name);
  if (it == r.end()) return {};
  std::string_view v = it->value();
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
  return v;
}

// The first source that gives a token wins; a Bearer header ends the search even when the
// token after it is blank.
std::string_view parseAccessToken(const HTTPRequest& r, const FormValues& form) {
  constexpr std::string_view kBearer = "Bearer ";
  const std::string_view authorization = headerValue(r, "Authorization");
  if (authorization.size() > kBearer.size() && authorization.starts_with(kBearer)) {
    return text::trimSpace(authorization.substr(kBearer.size()));
  }
  for (const std::string_view header : {"X-Search-Token", "X-Brave-Access-Token"}) {
    if (const auto v = text::trimSpace(headerValue(r, header)); !v.empty()) return v;
  }
  return trimmed(form.token);
}

}  // namespace

bool LanguageCodePattern::matches(std::string_view s) const {
  const std::size_t primary = s.size() == 2 || s.size() == 5 ? 2 : 3;
  if (s.size() != primary && s.size() != primary + 3) return false;
  if (!std::all_of(s.begin(), s.begin() + primary, isLowerASCII)) return false;
  if (s.size() == primary) return true;
  return s[primary] == '-' && isLetterASCII(s[primary + 1]) && isLetterASCII(s[primary + 2]);
}

Result<contracts::SearchRequest> ParseSearchRequest(const HTTPRequest& r) {
  Form raw;
  if (!raw.read(r)) return fail("invalid request: cannot parse form");
  const FormValues form(raw.fields());

  contracts::SearchRequest req;
  req.Format = parseFormat(form.format);

  // Both checks of q come before those of the other parameters, so a request with an
  // overlong query and another fault is told about the query; a query of blanks alone is
  // missing, however long.
  if (trimmed(form.q).empty()) return fail("missing required parameter: q");
  if (form.q->size() > kMaxQueryBytes) return fail("invalid parameter: q");
  req.Query = *form.q;

  if (const std::string_view v = trimmed(form.pageno); !v.empty()) {
    const auto page = parseInt64(v);
    if (!page || *page < 1) return fail("invalid parameter: pageno");
    req.Pageno = *page;
  }

  if (const std::string_view v = trimmed(form.safesearch); !v.empty()) {
    const auto level = parseInt64(v);
    if (!level || *level < 0 || *level > 2) return fail("invalid parameter: safesearch");
    req.Safesearch = *level;
  }

  if (const auto v = optionalSetting(form.timeRange)) {
    if (*v != "day" && *v != "week" && *v != "month" && *v != "year") {
      return fail("invalid parameter: time_range");
    }
    req.TimeRange = std::string(*v);
  }

  if (const auto v = optionalSetting(form.timeoutLimit)) {
    const auto limit = parseFloat64(*v);
    // Written so that NaN passes, as infinity does.
    if (!limit || *limit <= 0) return fail("invalid parameter: timeout_limit");
    req.TimeoutLimit = *limit;
  }

  const std::string_view language = trimmed(form.language);
  if (!language.empty()) {
    if (language != "auto" && language != "all" && !languageCodeRe.matches(language)) {
      return fail("invalid parameter: language");
    }
    req.Language = language;
  }

  req.Engines = text::splitCSV(trimmed(form.engines));
  req.Categories = parseCategories(form);
  req.EngineData = parseEngineData(form);
  req.AccessToken = parseAccessToken(r, form);
  return req;
}

}  // namespace sondrel::search
