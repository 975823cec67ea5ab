// Reading JSON text into a Value.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace sondrel::json {

// How numbers are held after reading.
enum class NumberMode {
  keepText,  // NumberText with the exact source text (raw result objects)
  float64,   // double; a number beyond the double range is an error
};

// The deepest nesting accepted.
inline constexpr std::size_t kMaxDepth = 10000;

// The bytes that the texts of a value read from JSON borrow, instead of a heap block each: the
// input (handed over, or a copy) and the strings whose escapes were undone. Moving it keeps
// every byte in place.
class TextStorage {
 public:
  TextStorage() = default;
  // Holds `input` itself when its buffer leaves `padding` bytes of room past the end, else a
  // copy with that room.
  TextStorage(std::string input, std::size_t padding);
  TextStorage(std::string_view input, std::size_t padding);

  // The input as held, followed by a NUL and with at least the padding readable past its end.
  std::string_view input() const { return input_; }
  std::size_t readable() const { return readable_; }

  // Room for `size` bytes that stay in place as long as the storage.
  char* extend(std::size_t size);

 private:
  std::string held_;
  std::unique_ptr<char[]> copy_;
  std::string_view input_;
  std::size_t readable_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t freeSize_ = 0;
};

// A value read from JSON text, and the storage its texts may borrow from: keep the two
// together.
struct Document {
  Value value;
  std::size_t consumed = 0;  // bytes of input up to the end of the value
  TextStorage storage;
};

// Reads the first JSON value of `input`; whatever follows it is left unread. Tries the fast
// path first (fast_reader.h), on a copy of the input that the texts then borrow from, and reads
// with boost::json's parser whatever the fast path declines.
Result<Document> readPrefix(std::string_view input, NumberMode mode);

// The same for an input handed over: read in place, and borrowed from, when its buffer leaves
// the fast path's 64 bytes of room past the end (a reply's body, reserved with that room).
Result<Document> readPrefixInPlace(std::string input, NumberMode mode);

// The same with boost::json's parser alone: the reference that the fast path must match. Its
// texts own their bytes.
Result<Document> readPrefixByEvents(std::string_view input, NumberMode mode);

// Reads `input` as exactly one JSON value (white space around it allowed), on the same paths
// as readPrefix.
Result<Document> read(std::string_view input, NumberMode mode);

}  // namespace sondrel::json
