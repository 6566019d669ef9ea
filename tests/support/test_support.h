// Helpers shared by the tests: scratch folders and small images made in code.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image.h"

namespace kelvo::testing {

// A fresh empty folder, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// An image filled with one colour.
RgbaImage solid_image(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba);
void set_pixel(RgbaImage& img, uint32_t x, uint32_t y, std::array<uint8_t, 4> rgba);
std::array<uint8_t, 4> get_pixel(const RgbaImage& img, uint32_t x, uint32_t y);

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);

// What a program run by a test printed and how it ended.
struct ProgramRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out, err;
};

// Runs a program with these arguments (each quoted for the shell), with no
// terminal and no input; its output goes through files in `scratch`.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const TempDir& scratch);

}  // namespace kelvo::testing
