// Date texts handed to a result's Pubdate: "2006-01-02 15:04:05-0700".
#pragma once

#include <cstdint>
#include <string>

namespace sondrel::text {

struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offsetSeconds = 0;  // zone offset east of UTC
};

std::string formatPubdate(const CivilTime& t);

}  // namespace sondrel::text
