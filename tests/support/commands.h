// Runs the back end's commands in a test as the window does: the whole
// command table behind a dispatcher, each reply awaited.
#pragma once

#include <future>
#include <string>

#include "app/dispatcher.h"

namespace kelvo::testing {

class CommandRunner {
 public:
  Reply call(const std::string& name, const Json& args) {
    std::promise<Reply> promise;
    dispatcher_.dispatch(name, args, {}, [&](Reply r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
  }

 private:
  class NullSink : public EventSink {
   public:
    void emit(std::string_view, const std::string&) override {}
  };
  AppState state_;
  NullSink sink_;
  CommandTable table_ = build_command_table();
  Dispatcher dispatcher_{table_, state_, sink_};
};

}  // namespace kelvo::testing
