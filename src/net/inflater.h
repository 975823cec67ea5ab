// Decodes a reply body sent with Content-Encoding gzip or deflate, piece by piece as it
// arrives. "deflate" is meant to be zlib's format, but some servers send the raw stream:
// both are taken, as curl takes them.
#pragma once

#include <zlib.h>

#include <functional>
#include <string_view>

namespace sondrel::net {

class Inflater {
 public:
  enum class Format { gzip, deflate };

  explicit Inflater(Format format);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes `input` and hands the decoded bytes to `out` in pieces; `out` returns false to stop.
  // False when the input is not a valid stream (or `out` stopped).
  bool feed(std::string_view input, const std::function<bool(std::string_view)>& out);
  // The stream ended where it should.
  bool finished() const { return finished_; }

 private:
  bool start(int windowBits);

  Format format_;
  z_stream stream_{};
  bool started_ = false;
  bool triedRaw_ = false;
  bool finished_ = false;
  bool fed_ = false;
};

}  // namespace sondrel::net
