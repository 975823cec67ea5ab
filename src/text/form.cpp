#include "text/form.h"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace sondrel::text {

namespace {

// Letters, digits and "-._~" as they are, a space as "+", the rest as upper-case %XX.
const boost::urls::encoding_opts kFormEncoding{/*space_as_plus=*/true};

void appendEscaped(std::string_view s, std::string& out) {
  boost::urls::encode(s, boost::urls::unreserved_chars, kFormEncoding,
                      boost::urls::string_token::append_to(out));
}

}  // namespace

std::string queryEscape(std::string_view s) {
  return boost::urls::encode(s, boost::urls::unreserved_chars, kFormEncoding);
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
