// URL references as outside services write them.
#pragma once

#include <boost/url/error_types.hpp>
#include <boost/url/url_view.hpp>
#include <string>
#include <string_view>

namespace sondrel::text {

// Reads a URL reference as leniently as the services' own clients do. Every byte after the
// authority that RFC 3986 does not allow there (space, "|", "\"", "{", a second "#", any
// non-ASCII byte, ...) is percent-encoded first, so the decoded path still holds it; so is
// every non-ASCII byte of the authority, so that a host in UTF-8 ("müller.example") is read as
// a host and decodes back to its text. The scheme and the ASCII bytes of the authority are
// read strictly. An error for an ASCII control byte anywhere, an invalid "%" escape, or an
// invalid scheme, host or port.
// The view points into `text` when nothing needed encoding, otherwise into `storage`, which
// receives the encoded text; the one it points into must outlive it. The scheme sits at the
// same offsets in both; sourceOf finds the parts of the authority in `text`.
boost::urls::result<boost::urls::url_view> parseLenientURL(std::string_view text,
                                                           std::string& storage);

// The bytes of `text` that `part` was read from, where `url` is what parseLenientURL read from
// `text` and `part` a piece of its scheme or authority as the view holds it (its encoded host,
// say): "müller.example" where the view holds "m%C3%BCller.example".
std::string_view sourceOf(std::string_view text, const boost::urls::url_view& url,
                          std::string_view part);

// `url` without its user information ("user:password@"), for messages: that goes out with
// requests only. A URL that parseLenientURL reads with a host loses exactly its user
// information. Any other text, where the end of the authority cannot be told, is cut as text:
// everything after a leading "scheme://" or "//" (else from the start) up to the last "@"
// goes, which may take more than the user information but never leaves part of it behind.
std::string withoutUserInfo(std::string_view url);

}  // namespace sondrel::text
