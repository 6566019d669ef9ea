// The updater's https client: one GET at a time on the calling thread, https
// only (loopback http for tests), redirects checked hop by hop, and limits on
// size and time so that no server can keep an update running for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kelvo::updater {

struct TransferLimits {
  size_t max_bytes = 0;
  // From the request going out to the last byte, whatever the server does.
  std::chrono::milliseconds deadline{0};
  // The longest wait for the next bytes (also for connecting and the headers).
  std::chrono::milliseconds stall{0};
};

// Refuses anything but https (and loopback http when allowed).
Status check_url(std::string_view url, bool allow_loopback_http);

// GET within `limits`; the final address after redirects must pass
// `check_url` too. A body shorter than the length the server announced is
// reported as an interrupted download. Runs on the calling thread (not the
// GTK main thread).
Result<std::vector<uint8_t>> http_get(const std::string& url, bool allow_loopback_http,
                                      const TransferLimits& limits);

}  // namespace kelvo::updater
