// Shared pieces of kelvo-cli's file commands: exit statuses, argument checks,
// output paths and the text forms of colours and sizes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo::cli {

// Exit statuses every subcommand shares.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFileFailed = 1;  // at least one file failed; each named on stderr
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // the shell's convention for SIGINT

// A bad command line found after parsing (exit status 2).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "#rrggbb", "#rrggbbaa", "rrggbb" or "rrggbbaa"; alpha 255 when left out.
std::optional<std::array<uint8_t, 4>> parse_color(const std::string& text);
// "WxH" with two positive integers.
std::optional<std::array<uint32_t, 2>> parse_size(const std::string& text);

// Refuses folders among file arguments: folders belong to `batch`.
void refuse_folders(const std::vector<std::string>& inputs, const char* subcommand);

// The image files directly inside a folder (or below it with `recursive`),
// sorted by path; the workspace metadata folder is skipped.
std::vector<std::string> list_images(const std::string& folder, bool recursive);

// Where each input's result goes: `output` for a single input, else the
// input's file name inside `out_dir` (a JPEG name becomes .png, since the
// result keeps its alpha), or the input itself in place (a JPEG's result
// goes to the PNG of the same name beside it).
struct OutputChoice {
  std::string output;   // -o
  std::string out_dir;  // --out-dir
  bool in_place = false;
  bool force = false;
};
std::vector<std::string> plan_outputs(const std::vector<std::string>& inputs, const OutputChoice& choice);

// Why an output may not be written (it exists and neither --force nor
// --in-place allows replacing it), or nothing.
std::optional<std::string> output_refusal(const std::string& path, const OutputChoice& choice);

// The number of workers when --jobs is left out: every core.
unsigned default_jobs();

}  // namespace kelvo::cli
