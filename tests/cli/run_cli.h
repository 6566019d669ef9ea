// The one way tests run the real kelvo-cli: to its end with its output
// captured (kelvo_cli), or in the background (CliProcess), to be read line by
// line, fed on its standard input, paused, resumed and killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/test_support.h"

namespace kelvo::testing {

struct CliResult {
  int status = -1;
  std::string out, err;
  std::vector<Json> json_lines() const;
};

struct CliOptions {
  std::string input;                  // standard input's text; empty: none
  std::vector<std::string> launcher;  // a command kelvo-cli runs under, e.g. prlimit and its options
};

// Runs kelvo-cli with these arguments, each quoted, with no terminal (so
// progress comes as plain lines); its output files go into `scratch`.
CliResult kelvo_cli(const std::vector<std::string>& args, const TempDir& scratch,
                    const CliOptions& options = {});

// Which of a background kelvo-cli's output streams the test reads through a
// pipe. The other one goes nowhere, except that with Errors unread they stay
// on the test's own standard error, where a failure shows them.
enum class CliRead { Errors, Output, Nothing };

// kelvo-cli started in the background. Its standard input is empty unless
// `feed_input` asks for a pipe that write() fills. The destructor kills a
// process not yet waited for.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args, CliRead read = CliRead::Errors,
                      bool feed_input = false);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // The next line of the stream read, without its newline; none at its end.
  std::optional<std::string> read_line();
  // Reads lines until one starts with `prefix`; false at the stream's end.
  bool wait_for_line(const std::string& prefix);
  void write(const std::string& text);
  // Ends standard input, as a closed terminal or a finished pipe would.
  void close_input();
  void signal(int sig);
  // Waits for the end and returns the exit status (-1 when killed by a signal).
  int wait();

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = -1;
};

// Every regular file below a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& folder);

}  // namespace kelvo::testing
