// The compact text of a value, for comparing in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"

namespace sondrel::json {

inline std::string written(const Value& v) {
  std::string out;
  const auto result = write(v, out);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return out;
}

}  // namespace sondrel::json
