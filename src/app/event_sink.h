// Where the back end sends its events ("batch-progress", "batch-complete").
// The window delivers them to the page; the command-line tool prints them.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is compact JSON text. May be called from any thread; a
  // sink that cannot deliver drops the event.
  virtual void emit(std::string_view name, const std::string& payload_json) = 0;
};

}  // namespace kelvo
