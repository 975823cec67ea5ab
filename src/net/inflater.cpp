/*
 * Runs each piece of a reply body through zlib and passes the output on from a stack buffer, with
 * the decoding state kept in the stream between calls.
 */
#include "net/inflater.h"

#include <array>

namespace sondrel::net {
namespace {

// zlib takes the wrapper from this number too: 16 added to the window bits expects gzip, a
// negative value expects none.
constexpr int kGzipWindow = 15 + 16;
constexpr int kZlibWindow = 15;
constexpr int kRawWindow = -15;

}  // namespace

Inflater::Inflater(Format format) : format_(format) {
  started_ = start(format == Format::gzip ? kGzipWindow : kZlibWindow);
}

Inflater::~Inflater() {
  if (started_) inflateEnd(&stream_);
}

bool Inflater::start(int windowBits) {
  stream_ = z_stream{};
  return inflateInit2(&stream_, windowBits) == Z_OK;
}

bool Inflater::feed(std::string_view input, const std::function<bool(std::string_view)>& out) {
  if (!started_) return false;
  const bool first = !fed_;
  fed_ = true;
  std::array<unsigned char, 16384> buffer;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream_.avail_in = static_cast<uInt>(input.size());
  do {
    stream_.next_out = buffer.data();
    stream_.avail_out = buffer.size();
    const int status = inflate(&stream_, Z_NO_FLUSH);
    // Only the first piece can be replayed, as earlier input is not kept; triedRaw_ limits this to
    // one restart.
    if (status == Z_DATA_ERROR && format_ == Format::deflate && !triedRaw_ && first &&
        stream_.total_out == 0) {
      // No zlib header: the raw stream, read again from its first byte.
      triedRaw_ = true;
      // Frees zlib's state before start overwrites the pointer to it.
      inflateEnd(&stream_);
      started_ = start(kRawWindow);
      fed_ = false;
      return started_ && feed(input, out);
    }
    // Reached when output fills the buffer exactly: after 16384 bytes avail_out is 0, so another
    // pass runs and finds nothing left.
    if (status == Z_BUF_ERROR) return true;  // nothing more to do with what has come
    if (status != Z_OK && status != Z_STREAM_END) return false;
    const std::size_t produced = buffer.size() - stream_.avail_out;
    if (produced > 0 &&
        !out(std::string_view(reinterpret_cast<const char*>(buffer.data()), produced))) {
      return false;
    }
    finished_ = status == Z_STREAM_END;
  } while (!finished_ && (stream_.avail_in > 0 || stream_.avail_out == 0));
  return true;
}

}  // namespace sondrel::net
