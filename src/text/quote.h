// The %q quoting of error messages.
#pragma once

#include <string>
#include <string_view>

namespace sondrel::text {

// `s` in double quotes: printable runes as they are, \a \b \f \n \r \t \v, \" and \\,
// other non-printable runes as \uXXXX or \UXXXXXXXX, each invalid UTF-8 byte as \xNN.
std::string quote(std::string_view s);

}  // namespace sondrel::text
