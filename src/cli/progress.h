// Progress of a run over many files, on standard error: a bar redrawn in place
// when standard error is a terminal (count, current file, rate, time left),
// one plain line per finished file otherwise, or nothing but failures when
// asked to be quiet. Failures are always one line each, naming the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace kelvo::cli {

class Progress {
 public:
  enum class Style { Bar, Lines, Quiet };

  // Bar when standard error is a terminal, Lines otherwise; Quiet when `quiet`.
  static Style style_for_stderr(bool quiet);

  Progress(Style style, size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A file has started (shown as the current file on the bar).
  void started(const std::string& file);
  // A file is finished; a failure is written as "kelvo-cli: FILE: REASON".
  void finished(const std::string& file, const std::string* error);
  // A message line that must not be torn by the bar.
  void note(const std::string& line);
  // Takes the bar off the screen before the final summary.
  void close();

  size_t done() const { return done_; }
  size_t failed() const { return failed_; }

  // "1.5 s", "2 min 05 s" ...
  static std::string duration_text(double seconds);

 private:
  void draw_locked();
  void clear_locked();

  Style style_;
  size_t total_;
  size_t done_ = 0;
  size_t failed_ = 0;
  std::string current_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_draw_{};
  std::mutex mutex_;
};

}  // namespace kelvo::cli
