// The timestamps written into workspace records.
#pragma once

#include <string>

namespace kelvo {

// The current time in RFC 3339, UTC, "+00:00", with as many fraction digits as needed.
std::string rfc3339_now();

}  // namespace kelvo
