/*
 * Draws a single status line on standard error and keeps other messages from mixing with it. The
 * public calls that change the display take mutex_ and then use the _locked helpers, which must
 * not lock it again because std::mutex is not recursive. drawn_ records whether a bar is on the
 * current row: messages clear it first, and the bar is drawn again below them.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace kelvo::cli {

namespace {

int terminal_columns() {
  winsize size{};
  // A failed query or a width of 20 or less falls back to 80 columns.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

// Keeps the end of a long path, which names the file.
std::string fit(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return text.substr(text.size() - width);
  // With a width of 10, the result is three dots and the last 7 characters.
  return "..." + text.substr(text.size() - (width - 3));
}

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Progress::Style Progress::style_for_stderr(bool quiet) {
  if (quiet) return Style::Quiet;
  return ::isatty(STDERR_FILENO) ? Style::Bar : Style::Lines;
}

Progress::Progress(Style style, size_t total) : style_(style), total_(total) {}

Progress::~Progress() { close(); }

std::string Progress::duration_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  if (seconds < 60) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    return buf;
  }
  // Rounding comes before the split, so 119.6 s gives 120 and "2 min 00 s", not "1 min 60 s".
  const long whole = std::lround(seconds);
  char buf[48];
  if (whole < 3600)
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", whole / 60, whole % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
  return buf;
}

void Progress::started(const std::string& file) {
  std::lock_guard lock(mutex_);
  current_ = file;
  if (style_ == Style::Bar) draw_locked();
}

void Progress::finished(const std::string& file, const std::string* error) {
  std::lock_guard lock(mutex_);
  ++done_;
  if (error) ++failed_;
  if (error) {
    clear_locked();
    write_stderr("kelvo-cli: " + file + ": " + *error + "\n");
  } else if (style_ == Style::Lines) {
    write_stderr("[" + std::to_string(done_) + "/" + std::to_string(total_) + "] " + file + "\n");
  }
  if (style_ == Style::Bar) draw_locked();
}

void Progress::note(const std::string& line) {
  std::lock_guard lock(mutex_);
  clear_locked();
  write_stderr(line + "\n");
  // Once all files are done the bar stays off after a note.
  if (style_ == Style::Bar && done_ < total_) draw_locked();
}

void Progress::close() {
  std::lock_guard lock(mutex_);
  clear_locked();
}

void Progress::clear_locked() {
  if (!drawn_) return;
  write_stderr("\r\033[K");
  drawn_ = false;
}

void Progress::draw_locked() {
  // The 50 ms limit applies only while a bar is showing; a cleared bar or the last file is drawn
  // at once.
  const auto now = std::chrono::steady_clock::now();
  // Redrawing hundreds of times a second only costs the terminal time.
  if (drawn_ && done_ < total_ && now - last_draw_ < std::chrono::milliseconds(50)) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? done_ / elapsed : 0;
  std::string stats = " " + std::to_string(done_) + "/" + std::to_string(total_);
  char buf[64];
  std::snprintf(buf, sizeof buf, "  %.1f files/s", rate);
  stats += buf;
  // With 25 of 100 files done in 5 s, the rate is 5 and 75 / 5 gives "15.0 s left". A zero rate
  // divides to infinity, which duration_text shows as "?".
  if (done_ > 0 && done_ < total_) stats += "  " + duration_text((total_ - done_) / rate) + " left";

  const int columns = terminal_columns();
  const int bar_width = std::max(10, std::min(30, columns / 4));
  // On 80 columns the bar is 20 wide, and 25 of 100 files fill 5. A total of zero shows a full bar
  // instead of dividing by it.
  const int filled = total_ ? static_cast<int>(bar_width * done_ / total_) : bar_width;
  std::string line = "[" + std::string(filled, '#') + std::string(bar_width - filled, '-') + "]" + stats;
  // One column stays free so the line does not wrap, since "\r" returns only to the start of the
  // current row; the 2 is the gap before the file name.
  const int room = columns - 1 - static_cast<int>(line.size()) - 2;
  if (room > 8 && !current_.empty()) line += "  " + fit(current_, static_cast<size_t>(room));
  write_stderr("\r\033[K" + line);
  drawn_ = true;
}

}  // namespace kelvo::cli
