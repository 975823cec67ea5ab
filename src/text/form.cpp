#include "text/form.h"

#include <algorithm>

namespace sondrel::text {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendEscaped(std::string_view s, std::string& out) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const char b[] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      out.append(b, 3);
    }
  }
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(s, out);
  return out;
}

std::string encodeForm(FormFields fields) {
  // Stable, so that repeated keys keep the order in which they were given.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t size = 0;
  for (const auto& [key, value] : fields) size += key.size() + value.size() + 2;
  std::string out;
  out.reserve(size);
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back('&');
    appendEscaped(key, out);
    out.push_back('=');
    appendEscaped(value, out);
  }
  return out;
}

}  // namespace sondrel::text
