// Reading the form of a /search request: decoding the query string and a url-encoded body,
// then picking out the values that request parsing asks for.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/request_params.h"

namespace sondrel::search {

struct FormField {
  std::string_view name;
  std::string_view value;
};

// The decoded fields of the query string and the body. Names and values that need no
// decoding point into the request itself; the others into one buffer that is reserved
// large enough up front, so that its data never moves (nor may the Form).
class Form {
 public:
  Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // False when the form cannot be read: a malformed escape or Content-Type, a ";", or a
  // url-encoded body above 10 MiB.
  bool read(const RawSearchRequest& r);

  const std::vector<FormField>& fields() const { return fields_; }

 private:
  bool parse(std::string_view s);
  std::optional<std::string_view> unescape(std::string_view s);

  std::vector<FormField> fields_;
  std::string decoded_;
  std::size_t capacity_ = 0;
};

// The first values of the names the parser asks for, and the switch and engine-data fields.
// A form may hold hundreds of thousands of fields: each is looked at once, and a repeated
// switch is found through a hash map. The views point into the Form.
struct FormValues {
  std::optional<std::string_view> q, format, pageno, safesearch, timeRange, timeoutLimit, language,
      engines, categories, token;
  // "category_<name>": the name (not empty) -> the switch's first value.
  boost::unordered_flat_map<std::string_view, std::string_view> categorySwitches;
  // "engine_data-<rest>": the fields in form order, each named by its rest.
  std::vector<FormField> engineData;

  explicit FormValues(const std::vector<FormField>& fields);
};

}  // namespace sondrel::search
