/*
 * Lets a signal set the caller's cancel flag through a file-level pointer, which the constructor
 * fills and the destructor clears. As that pointer is shared, only one InterruptToCancel may live
 * at a time.
 */
#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace kelvo::cli {

namespace {

std::atomic<bool>* g_cancel = nullptr;
volatile sig_atomic_t g_interrupted = 0;

void on_signal(int signo) {
  g_interrupted = 1;
  if (g_cancel) g_cancel->store(true);
  static const char kMessage[] =
      "\nkelvo-cli: cancelling: files in progress finish (Ctrl-C again to stop now)\n";
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  // The next signal of this kind takes its default action and ends the process.
  ::signal(signo, SIG_DFL);
}

}  // namespace

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into the flag");

InterruptToCancel::InterruptToCancel(std::atomic<bool>& cancel) {
  g_cancel = &cancel;
  g_interrupted = 0;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // System calls that a signal interrupts are restarted where possible, so files in progress can
  // finish.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

InterruptToCancel::~InterruptToCancel() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  // Cleared last, once neither signal can reach the handler.
  g_cancel = nullptr;
}

bool InterruptToCancel::interrupted() const { return g_interrupted != 0; }

}  // namespace kelvo::cli
