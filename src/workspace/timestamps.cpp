/*
 * Formats the current UTC time; the fraction is added by hand because strftime stops at whole
 * seconds.
 */
#include "workspace/timestamps.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kelvo {

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  // Rounding down keeps the remainder from going negative, even with a clock set before 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const long nanos =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = buf;
  // 250000000 ns gives ".250", 250000 gives ".000250", 1500 gives ".000001500", and zero adds
  // nothing.
  if (nanos != 0) {
    char frac[32];
    if (nanos % 1000000 == 0)
      std::snprintf(frac, sizeof frac, ".%03ld", nanos / 1000000);
    else if (nanos % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06ld", nanos / 1000);
    else
      std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    out += frac;
  }
  return out + "+00:00";
}

}  // namespace kelvo
