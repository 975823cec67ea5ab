#include "text/dates.h"

#include <cstdio>
#include <cstdlib>

namespace sondrel::text {

std::string formatPubdate(const CivilTime& t) {
  // The offset is written in whole minutes; leftover seconds are dropped.
  const int zone = t.offsetSeconds / 60;
  const int absZone = std::abs(zone);
  char buf[64];
  const char* yearSign = t.year < 0 ? "-" : "";
  // Unsigned negation, so that the most negative year does not overflow.
  const auto year = static_cast<unsigned long long>(t.year);
  const unsigned long long absYear = t.year < 0 ? 0 - year : year;
  const int n = std::snprintf(buf, sizeof buf, "%s%04llu-%02d-%02d %02d:%02d:%02d%c%02d%02d",
                              yearSign, absYear, t.month, t.day, t.hour, t.minute, t.second,
                              zone < 0 ? '-' : '+', absZone / 60, absZone % 60);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace sondrel::text
