/*
 * Parses and checks command-line text and paths for the subcommands. The text parsers return
 * nullopt on bad input and leave the message to the caller, while the folder and output checks
 * throw UsageError. plan_outputs settles every output path up front, in input order, so that index
 * i names the same file in both lists; output_refusal is then asked about one path at a time and
 * returns its message instead of throwing.
 */
#include "cli/common.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <thread>

#include "codec/image_io.h"
#include "fileio/fileio.h"

namespace kelvo::cli {

namespace fs = std::filesystem;

namespace {

// Needs at + 2 <= text.size(), which parse_color ensures by its length test.
std::optional<uint8_t> hex_byte(const std::string& text, size_t at) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
  // Both characters must be consumed: "1g" parses as 1 but ends one short and is refused.
  if (ec != std::errc() || end != text.data() + at + 2) return std::nullopt;
  return static_cast<uint8_t>(value);
}

std::optional<uint32_t> positive_number(const std::string& text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  // A missing or unreadable path gives false instead of an exception, so refuse_folders lets it
  // through.
  return fs::is_directory(path, ec);
}

bool is_metadata_folder(const fs::path& p) { return p.filename() == ".kelvo"; }

}  // namespace

std::optional<std::array<uint8_t, 4>> parse_color(const std::string& text) {
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
  // Alpha starts opaque and is overwritten only by a fourth pair: "ff8000" gives 255, 128, 0, 255
  // and "ff800040" ends in 64.
  std::array<uint8_t, 4> rgba{0, 0, 0, 255};
  for (size_t i = 0; i < hex.size() / 2; ++i) {
    auto byte = hex_byte(hex, 2 * i);
    if (!byte) return std::nullopt;
    rgba[i] = *byte;
  }
  return rgba;
}

std::optional<std::array<uint32_t, 2>> parse_size(const std::string& text) {
  // Splits at the first x; in "1x2x3" the rest, "2x3", then fails as a number, as does the empty
  // half of "x32".
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  auto w = positive_number(text.substr(0, x));
  auto h = positive_number(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return std::array<uint32_t, 2>{*w, *h};
}

void refuse_folders(const std::vector<std::string>& inputs, const char* subcommand) {
  for (const auto& input : inputs) {
    if (is_folder(input))
      throw UsageError(input + " is a folder; " + subcommand + " takes image files (use `kelvo-cli batch " +
                       input + "` to process a folder)");
  }
}

std::vector<std::string> list_images(const std::string& folder, bool recursive) {
  std::vector<std::string> out;
  std::error_code ec;
  auto keep = [&](const fs::directory_entry& e) {
    // Kept apart from the outer ec, which ends the walk and raises the error below; one entry
    // whose type can't be read is just skipped.
    std::error_code type_ec;
    if (e.is_regular_file(type_ec) && format_for_path(e.path().string())) out.push_back(e.path().string());
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && is_metadata_folder(it->path())) {
        // Has to come before the loop's increment, which would otherwise descend into the folder.
        it.disable_recursion_pending();
        continue;
      }
      keep(*it);
    }
  } else {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) keep(*it);
  }
  if (ec) throw UsageError("cannot read the folder " + folder + ": " + ec.message());
  // Directory iteration order is unspecified; sorting makes runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> plan_outputs(const std::vector<std::string>& inputs, const OutputChoice& choice) {
  // Each bool counts as 0 or 1, so the sum is the number of output choices given.
  const int chosen = !choice.output.empty() + !choice.out_dir.empty() + choice.in_place;
  if (chosen != 1) throw UsageError("choose exactly one of -o OUT, --out-dir DIR or --in-place");
  if (!choice.output.empty() && inputs.size() != 1)
    throw UsageError("-o names one output; use --out-dir DIR for several inputs");
  if (!choice.out_dir.empty() && fs::exists(choice.out_dir) && !is_folder(choice.out_dir))
    throw UsageError("--out-dir " + choice.out_dir + " is not a folder");

  std::vector<std::string> outputs;
  std::map<std::string, std::string> claimed;  // output → the input that writes it
  for (const auto& input : inputs) {
    std::string out = input;
    if (!choice.output.empty()) {
      out = choice.output;
    } else if (!choice.out_dir.empty()) {
      // Only the file name survives, so a/x.png and b/x.png collide here, as do x.jpg and x.png
      // once the JPEG is renamed.
      fs::path name = fs::path(input).filename();
      if (format_for_path(input) == ImageFormat::Jpeg) name.replace_extension(".png");
      out = join_path(choice.out_dir, name.string());
    } else if (format_for_path(input) == ImageFormat::Jpeg) {
      // In place, a JPEG keeps its bytes and its result goes beside it.
      out = fs::path(input).replace_extension(".png").string();
    }
    // Normalising makes "./a.png" and "a.png" one key. It works on the text alone, so links are
    // not resolved. On a clash emplace keeps the earlier entry, which lets the message name the
    // first input.
    auto [it, fresh] = claimed.emplace(fs::absolute(out).lexically_normal().string(), input);
    if (!fresh) throw UsageError(input + " and " + it->second + " would both be written to " + out);
    outputs.push_back(out);
  }
  return outputs;
}

std::optional<std::string> output_refusal(const std::string& path, const OutputChoice& choice) {
  // In place, replacing the file is what was asked for, so no --force is needed.
  if (choice.force || choice.in_place || !path_exists(path)) return std::nullopt;
  return "the output " + path + " exists (use --force to replace it)";
}

// hardware_concurrency may return 0 when the count is unknown; at least one job is needed.
unsigned default_jobs() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace kelvo::cli
