/*
 * Turns a command call into a reply: dispatch refuses an unknown name or bad arguments at once,
 * then runs the prepared job inline, on the one async thread or on a detached thread. in_flight_
 * counts the jobs handed to other threads, and the destructor waits for it to reach zero before it
 * stops the async loop. One mutex guards the count, the queue and the stop flag.
 */
#include "app/dispatcher.h"

#include <exception>
#include <new>

namespace kelvo {

// An exception that leaves a thread's function ends the program, so whatever a job throws becomes
// an error reply here. bad_alloc is caught first, since the std::exception handler would take it
// too.
Reply run_guarded(const Job& job) {
  try {
    return job();
  } catch (const std::bad_alloc&) {
    return Reply::error(KelvoError::processing("Task join error: task panicked: out of memory"));
  } catch (const std::exception& e) {
    return Reply::error(KelvoError::processing(std::string("Task join error: task panicked: ") + e.what()));
  } catch (...) {
    return Reply::error(KelvoError::processing("Task join error: task panicked"));
  }
}

Dispatcher::Dispatcher(const CommandTable& table, AppState& state, EventSink& events)
    : table_(table), context_{state, events} {
  // Started in the body, once the mutex, queue and flag that the loop reads are constructed.
  async_thread_ = std::thread([this] { async_loop(); });
}

Dispatcher::~Dispatcher() {
  wait_idle();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  async_ready_.notify_all();
  async_thread_.join();
}

void Dispatcher::begin_call() {
  std::lock_guard lock(mutex_);
  ++in_flight_;
}

void Dispatcher::end_call() {
  std::lock_guard lock(mutex_);
  // Notified with the mutex held, so a waiting destructor cannot go on to destroy idle_ during the
  // call.
  if (--in_flight_ == 0) idle_.notify_all();
}

void Dispatcher::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

void Dispatcher::run_async(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    async_queue_.push_back(std::move(task));
  }
  async_ready_.notify_one();
}

void Dispatcher::async_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      async_ready_.wait(lock, [this] { return stopping_ || !async_queue_.empty(); });
      // The queue is empty here only when stopping_ is set; tasks still queued at that point are
      // run before the loop ends.
      if (async_queue_.empty()) return;
      task = std::move(async_queue_.front());
      async_queue_.pop_front();
    }
    task();
  }
}

void Dispatcher::dispatch(const std::string& name, const Json& args, std::vector<DuplicateKey> duplicates,
                          Responder respond) {
  const Command* command = table_.find(name);
  if (!command) {
    respond(Reply::error("Command " + name + " not found"));
    return;
  }
  // A missing argument object reads as an empty one; anything else that is
  // not an object would otherwise surface as a misleading "missing key".
  static const Json kNoArgs = Json::object();
  if (!args.is_object() && !args.is_null()) {
    respond(Reply::error("invalid args for command `" + name + "`: args must be a JSON object, not " +
                         describe_json(args)));
    return;
  }
  Job job;
  try {
    Args decoded(name, args.is_null() ? kNoArgs : args, std::move(duplicates));
    // decoded lives only in this block, so the job must own whatever it needs later.
    job = command->prepare(decoded, context_);
  } catch (const ArgumentError& e) {
    respond(Reply::error(e.message));
    return;
  } catch (const std::exception& e) {
    respond(Reply::error(std::string("invalid args for command `") + name + "`: " + e.what()));
    return;
  }

  switch (command->kind) {
    case CommandKind::Synchronous: respond(run_guarded(job)); return;
    case CommandKind::Async:
      begin_call();
      run_async([this, job = std::move(job), respond = std::move(respond)] {
        // Reply first, count down second: the other way round, wait_idle could return before the
        // answer was given.
        respond(run_guarded(job));
        end_call();
      });
      return;
    case CommandKind::Blocking:
      begin_call();
      try {
        // respond is copied rather than moved, so the catch below can still answer when no thread
        // can be started.
        std::thread([this, job = std::move(job), respond]() mutable {
          respond(run_guarded(job));
          end_call();
        }).detach();
      } catch (const std::system_error& e) {
        end_call();
        respond(Reply::error(KelvoError::processing(std::string("Task join error: ") + e.what())));
      }
      return;
  }
}

}  // namespace kelvo
