/*
 * Gives tests a throwaway folder, pixel and file access, and a way to run a program and capture
 * what it prints. A TempDir owns its folder from constructor to destructor, so strings made by its
 * file() name usable paths only while it lives. run_program leans on the rest: it quotes the
 * command, lets the shell redirect both streams into the scratch folder, then reads them back.
 */
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

namespace kelvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The process id separates test programs running side by side, and the counter separates folders
  // within one process.
  path_ = fs::temp_directory_path() / ("kelvo-test-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(counter++) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor. Owner
  // rights come back first, because a folder without write permission could not be emptied.
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

RgbaImage solid_image(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  RgbaImage img = RgbaImage::blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) set_pixel(img, x, y, rgba);
  return img;
}

void set_pixel(RgbaImage& img, uint32_t x, uint32_t y, std::array<uint8_t, 4> rgba) {
  std::copy(rgba.begin(), rgba.end(), img.pixel(x, y));
}

std::array<uint8_t, 4> get_pixel(const RgbaImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = img.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const TempDir& scratch) {
  std::string command = shell_quote(program);
  for (const auto& a : args) command += " " + shell_quote(a);
  const std::string out = scratch.file("program-out.txt"), err = scratch.file("program-err.txt");
  command += " > " + shell_quote(out) + " 2> " + shell_quote(err) + " < /dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
}

}  // namespace kelvo::testing
