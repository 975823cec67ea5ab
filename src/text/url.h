// URL references as outside services write them.
#pragma once

#include <boost/url/error_types.hpp>
#include <boost/url/url_view.hpp>
#include <string>
#include <string_view>

namespace sondrel::text {

// Reads a URL reference as leniently as the services' own clients do. Every byte after the
// authority that RFC 3986 does not allow there (space, "|", "\"", "{", a second "#", any
// non-ASCII byte, ...) is percent-encoded first, so the decoded path still holds it. Scheme and
// authority are read strictly. An error for an ASCII control byte anywhere, an invalid "%"
// escape, or an invalid scheme, host or port.
// The view points into `text` when nothing needed encoding, otherwise into `storage`, which
// receives the encoded text; the one it points into must outlive it. Scheme and authority sit
// at the same offsets in both.
boost::urls::result<boost::urls::url_view> parseLenientURL(std::string_view text,
                                                           std::string& storage);

}  // namespace sondrel::text
