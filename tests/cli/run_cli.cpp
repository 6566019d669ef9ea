// How tests run kelvo-cli (run_cli.h): through the shell to its end, or forked
// with pipes to the streams a test reads or feeds.
#include "run_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace kelvo::testing {

namespace fs = std::filesystem;

namespace {

// An embedded quote closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty word becomes '' and so still counts as an argument.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<Json> CliResult::json_lines() const {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Captures go to fixed names in `scratch`, so a later call overwrites them; the result keeps its
// own copy of the text. Two calls at once need two folders.
CliResult kelvo_cli(const std::vector<std::string>& args, const TempDir& scratch, const CliOptions& options) {
  std::string command;
  for (const auto& word : options.launcher) command += quote(word) + " ";
  command += KELVO_CLI_PATH;
  for (const auto& a : args) command += " " + quote(a);
  const std::string out = scratch.file("stdout.txt"), err = scratch.file("stderr.txt");
  std::string in = "/dev/null";
  if (!options.input.empty()) {
    in = scratch.file("stdin.txt");
    write_text(in, options.input);
  }
  command += " > " + quote(out) + " 2> " + quote(err) + " < " + quote(in);
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
}

CliProcess::CliProcess(const std::vector<std::string>& args, CliRead read, bool feed_input) {
  int from_child[2] = {-1, -1}, to_child[2] = {-1, -1};
  if (read != CliRead::Nothing && ::pipe(from_child) != 0) return;
  if (feed_input && ::pipe(to_child) != 0) return;
  std::vector<std::string> argv_text = {KELVO_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers borrow the strings' buffers, so argv_text must be complete before the loop and
  // outlive the exec.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(feed_input ? to_child[0] : null, 0);
    ::dup2(read == CliRead::Output ? from_child[1] : null, 1);
    if (read == CliRead::Errors) ::dup2(from_child[1], 2);
    // The streams are duplicated by now. A child that kept the write end of its own input pipe
    // would never see that input end.
    for (int fd : {from_child[0], from_child[1], to_child[0], to_child[1]})
      if (fd >= 0) ::close(fd);
    ::execv(KELVO_CLI_PATH, argv.data());
    ::_exit(127);
  }
  // While the parent held this write end open, read_line() would wait forever instead of seeing
  // the stream's end.
  if (from_child[1] >= 0) ::close(from_child[1]);
  if (to_child[0] >= 0) ::close(to_child[0]);
  read_fd_ = from_child[0];
  write_fd_ = to_child[1];
}

CliProcess::~CliProcess() {
  close_input();
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (read_fd_ >= 0) ::close(read_fd_);
}

// One read may bring several lines or half of one, so the rest waits in pending_: after "a\nb"
// arrives, "a" is returned and "b" stays until its newline or the stream's end.
std::optional<std::string> CliProcess::read_line() {
  char buf[4096];
  for (;;) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const ssize_t n = read_fd_ >= 0 ? ::read(read_fd_, buf, sizeof buf) : 0;
    if (n <= 0) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, std::string());  // a last line without its newline
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool CliProcess::wait_for_line(const std::string& prefix) {
  // Lines before the match are consumed and cannot be read again.
  while (const std::optional<std::string> line = read_line())
    if (line->rfind(prefix, 0) == 0) return true;
  return false;
}

void CliProcess::write(const std::string& text) {
  // A pipe may take only part of the text, so each turn goes on from the bytes already written.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(write_fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void CliProcess::close_input() {
  if (write_fd_ >= 0) ::close(write_fd_);
  // Makes a second call, such as the destructor's, do nothing.
  write_fd_ = -1;
}

void CliProcess::signal(int sig) { ::kill(pid_, sig); }

int CliProcess::wait() {
  // A process can be reaped only once; later calls return the stored status.
  if (!reaped_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return status_;
}

// Keys are paths relative to the folder, so snapshots of two folders can be compared. Empty
// directories leave no trace.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = read_bytes(e.path().string());
  return files;
}

}  // namespace kelvo::testing
