// Every `#include "..."` of src/ against the library order of the README's
// layout table: a library may include itself and the libraries listed before
// it, never one listed after it; every folder of src/ must have its row; and
// the engine (the rows between src/codec and src/workspace) includes neither JSON
// nor files nor codecs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct SourceFile {
  std::string path;  // relative to src/, e.g. "downscaler/sampling.cpp"
  std::string text;
};

// Folder names of the table rows `src/<name>`, in order.
std::vector<std::string> library_order(const std::string& readme) {
  std::vector<std::string> order;
  static const std::regex row(R"(^\| `src/([a-z_]+)` \|)");
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) order.push_back(m[1]);
  }
  return order;
}

// The library a file of src/ belongs to: its first folder; files directly in
// src/ are the program's entry, above everything.
std::string library_of(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool is_engine(const std::vector<std::string>& order, size_t rank) {
  size_t codec = order.size(), state = order.size();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == "codec") codec = i;
    if (order[i] == "workspace") state = i;
  }
  return rank > codec && rank < state;
}

std::vector<std::string> layering_faults(const std::string& readme, const std::vector<SourceFile>& files) {
  const std::vector<std::string> order = library_order(readme);
  std::map<std::string, size_t> rank;
  for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  auto rank_of = [&](const std::string& library) {
    return library.empty() ? order.size() : rank.at(library);
  };

  std::vector<std::string> faults;
  std::map<std::string, bool> named;
  for (const SourceFile& f : files) {
    const std::string library = library_of(f.path);
    if (!library.empty() && !rank.count(library)) {
      if (!named[library]) faults.push_back("src/" + library + " has no row in the README's layout table");
      named[library] = true;
      continue;
    }
    static const std::regex include(R"re(^\s*#\s*include\s*([<"])([^">]+)[">])re");
    std::istringstream lines(f.text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string where = f.path + ":" + std::to_string(number) + " includes " + m[2].str();
      const std::string target = library_of(m[2]);
      const bool engine = !library.empty() && is_engine(order, rank_of(library));
      if (m[1] == "<") {
        if (engine && m[2].str().rfind("nlohmann/", 0) == 0)
          faults.push_back(where + ": the engine knows no JSON");
        continue;
      }
      if (!rank.count(target)) continue;  // a header beside the file, not a library
      if (target == library) continue;
      if (rank_of(target) > rank_of(library))
        faults.push_back(where + ": src/" + target + " is listed after src/" + library);
      if (engine && (target == "json" || target == "fileio" || target == "codec"))
        faults.push_back(where + ": the engine takes images, not files or JSON");
    }
  }
  return faults;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::string kTable =
    "| Folder | What it holds |\n|---|---|\n"
    "| `src/error` | e |\n| `src/json` | j |\n| `src/fileio` | f |\n| `src/image` | i |\n"
    "| `src/codec` | c |\n| `src/processor` | p |\n| `src/workspace` | s |\n| `src/app` | a |\n";

TEST(IncludeOrder, FlagsEveryWrongEdgeOfAFixture) {
  const std::vector<SourceFile> files = {
      {"image/image.h", "#include <cstdint>\n#include \"error/error.h\"\n"},         // down: fine
      {"image/image.cpp", "#include \"image/image.h\"\n#include \"codec/io.h\"\n"},  // up
      {"processor/p.cpp",
       "#include \"json/codec.h\"\n#include <nlohmann/json.hpp>\n#include \"image/image.h\"\n"},
      {"processor/q.cpp", "  #  include \"fileio/fileio.h\"\n#include \"local.h\"\n"},
      {"app/a.cpp", "#include \"processor/p.h\"\n#include \"json/codec.h\"\n"},  // fine: the command layer
      {"main.cpp", "#include \"app/a.h\"\n"},
      {"grid/g.cpp", "#include \"image/image.h\"\n"},
      {"grid/h.cpp", "#include \"image/image.h\"\n"}};
  const std::vector<std::string> expected = {
      "image/image.cpp:2 includes codec/io.h: src/codec is listed after src/image",
      "processor/p.cpp:1 includes json/codec.h: the engine takes images, not files or JSON",
      "processor/p.cpp:2 includes nlohmann/json.hpp: the engine knows no JSON",
      "processor/q.cpp:1 includes fileio/fileio.h: the engine takes images, not files or JSON",
      "src/grid has no row in the README's layout table"};
  EXPECT_EQ(layering_faults(kTable, files), expected);
}

// The palette library sits below the processor, whose chain runs its step:
// the processor may include it, it may not include the processor, and as
// engine it reads no files.
TEST(IncludeOrder, PaletteSitsBelowTheProcessorAndReadsNoFiles) {
  const std::string table =
      "| `src/error` | e |\n| `src/json` | j |\n| `src/fileio` | f |\n| `src/image` | i |\n"
      "| `src/codec` | c |\n| `src/palette` | q |\n| `src/processor` | p |\n| `src/workspace` | w |\n"
      "| `src/app` | a |\n";
  const std::vector<SourceFile> files = {
      {"processor/pipeline.cpp", "#include \"palette/palette.h\"\n"},
      {"palette/map.cpp", "#include \"image/image.h\"\n#include \"processor/processor.h\"\n"},
      {"palette/files.cpp", "#include \"fileio/fileio.h\"\n"},
      {"app/commands_palette.cpp", "#include \"palette/palette.h\"\n#include \"fileio/fileio.h\"\n"}};
  const std::vector<std::string> expected = {
      "palette/map.cpp:2 includes processor/processor.h: src/processor is listed after src/palette",
      "palette/files.cpp:1 includes fileio/fileio.h: the engine takes images, not files or JSON"};
  EXPECT_EQ(layering_faults(table, files), expected);
}

TEST(IncludeOrder, SourcesFollowTheReadmeTable) {
  const fs::path root = KELVO_SOURCE_DIR;
  const std::string readme = read_file(root / "README.md");
  ASSERT_GE(library_order(readme).size(), 10u) << "the README's layout table was not found";
  std::vector<SourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    files.push_back({fs::relative(entry.path(), root / "src").generic_string(), read_file(entry.path())});
  }
  ASSERT_FALSE(files.empty());
  for (const std::string& fault : layering_faults(readme, files)) ADD_FAILURE() << fault;
}

}  // namespace
