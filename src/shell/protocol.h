// The text that crosses between the native side and the page. Replies travel
// as one JSON envelope string that the page parses itself: building large
// JavaScript values natively blocks the window for seconds, one string costs
// milliseconds.
#pragma once

#include <string>
#include <string_view>

#include "app/reply.h"

namespace kelvo {

// {"ok":true,"v":<json>} or {"ok":false,"e":"<error text>"}.
std::string reply_envelope(const Reply& reply);

// A script that hands one event to the page's listeners. Events sent while no
// page (or a foreign one) is loaded are dropped by the guard. `payload_json`
// is JSON text, which is also a JavaScript expression.
std::string event_script(std::string_view name, std::string_view payload_json);

}  // namespace kelvo
