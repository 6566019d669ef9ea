// Running the real kelvo-cli from the tests of tests/cli: to its end with its
// output captured, or in the background, to be paused, resumed and killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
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

// Runs kelvo-cli with these arguments, each quoted, with no terminal (so
// progress comes as plain lines); its output files go into `scratch`.
CliResult kelvo_cli(const std::vector<std::string>& args, const TempDir& scratch);

// kelvo-cli started in the background with its standard error on a pipe.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads standard error until a line starts with `prefix`; false at its end.
  bool wait_for_line(const std::string& prefix);
  void signal(int sig);
  // Waits for the end and returns the exit status (-1 when killed by a signal).
  int wait();

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = -1;
};

// Every regular file below a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& folder);

}  // namespace kelvo::testing
