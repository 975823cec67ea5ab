#include "search/request_params.h"

#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "search/access_token.h"
#include "search/engine_data.h"
#include "search/form_values.h"
#include "text/strings.h"

namespace sondrel::search {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerASCII(char c) { return c >= 'a' && c <= 'z'; }
bool isLetterASCII(char c) { return isLowerASCII(c) || (c >= 'A' && c <= 'Z'); }
// std::isxdigit does not depend on the locale.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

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

}  // namespace

bool LanguageCodePattern::matches(std::string_view s) const {
  const std::size_t primary = s.size() == 2 || s.size() == 5 ? 2 : 3;
  if (s.size() != primary && s.size() != primary + 3) return false;
  if (!std::all_of(s.begin(), s.begin() + primary, isLowerASCII)) return false;
  if (s.size() == primary) return true;
  return s[primary] == '-' && isLetterASCII(s[primary + 1]) && isLetterASCII(s[primary + 2]);
}

Result<contracts::SearchRequest> parseSearchRequest(const RawSearchRequest& r) {
  Form raw;
  if (!raw.read(r)) return fail("invalid request: cannot parse form");
  const FormValues form(raw.fields());

  contracts::SearchRequest req;
  req.format = parseFormat(form.format);

  // Both checks of q come before those of the other parameters, so a request with an
  // overlong query and another fault is told about the query; a query of blanks alone is
  // missing, however long.
  if (trimmed(form.q).empty()) return fail("missing required parameter: q");
  if (form.q->size() > kMaxQueryBytes) return fail("invalid parameter: q");
  req.query = *form.q;

  if (const std::string_view v = trimmed(form.pageno); !v.empty()) {
    const auto page = parseInt64(v);
    if (!page || *page < 1) return fail("invalid parameter: pageno");
    req.pageno = *page;
  }

  if (const std::string_view v = trimmed(form.safesearch); !v.empty()) {
    const auto level = parseInt64(v);
    if (!level || *level < 0 || *level > 2) return fail("invalid parameter: safesearch");
    req.safesearch = *level;
  }

  if (const auto v = optionalSetting(form.timeRange)) {
    if (*v != "day" && *v != "week" && *v != "month" && *v != "year") {
      return fail("invalid parameter: time_range");
    }
    req.timeRange = std::string(*v);
  }

  if (const auto v = optionalSetting(form.timeoutLimit)) {
    const auto limit = parseFloat64(*v);
    // Written so that NaN passes, as infinity does.
    if (!limit || *limit <= 0) return fail("invalid parameter: timeout_limit");
    req.timeoutLimit = *limit;
  }

  const std::string_view language = trimmed(form.language);
  if (!language.empty()) {
    if (language != "auto" && language != "all" && !kLanguageCodeRe.matches(language)) {
      return fail("invalid parameter: language");
    }
    req.language = language;
  }

  req.engines = text::splitCSV(trimmed(form.engines));
  req.categories = parseCategories(form);
  req.engineData = parseEngineData(form.engineData);
  req.accessToken = parseAccessToken(r, form.token.value_or(std::string_view()));
  return req;
}

}  // namespace sondrel::search
