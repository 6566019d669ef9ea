// Every `#include "..."` of src/ against the library order of the README's
// layout table: a library may include itself and the libraries listed before
// it, never one listed after it; every folder of src/ must have its row; and
// the engine (the rows between src/codec and src/workspace) includes neither JSON
// nor files nor codecs. Then against ARCHITECTURE.md's dependency table: a
// library includes only the libraries its row names, and names only rows
// above its own; and an `_internal.h` header is included only inside its own
// library.
#include <gtest/gtest.h>

#include <algorithm>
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

struct Include {
  int line;
  bool angled;         // <...> rather than "..."
  std::string header;  // as written, e.g. "image/image.h"
};

std::vector<Include> includes_of(const std::string& text) {
  static const std::regex include(R"re(^\s*#\s*include\s*([<"])([^">]+)[">])re");
  std::vector<Include> out;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::smatch m;
    if (std::regex_search(line, m, include)) out.push_back({number, m[1] == "<", m[2]});
  }
  return out;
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
    for (const Include& inc : includes_of(f.text)) {
      const std::string where = f.path + ":" + std::to_string(inc.line) + " includes " + inc.header;
      const std::string target = library_of(inc.header);
      const bool engine = !library.empty() && is_engine(order, rank_of(library));
      if (inc.angled) {
        if (engine && inc.header.rfind("nlohmann/", 0) == 0)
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

// ARCHITECTURE.md's rows `| \`src/<name>\` | \`dep\`, \`dep\` | ... |`, in order.
struct Row {
  std::string library;
  std::vector<std::string> depends_on;
};

std::vector<Row> dependency_table(const std::string& architecture) {
  std::vector<Row> rows;
  static const std::regex row(R"(^\| `src/([a-z_]+)` \|([^|]*)\|)");
  static const std::regex name("`([a-z_]+)`");
  std::istringstream lines(architecture);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    Row r{m[1], {}};
    const std::string deps = m[2];
    for (std::sregex_iterator it(deps.begin(), deps.end(), name), end; it != end; ++it)
      r.depends_on.push_back((*it)[1]);
    rows.push_back(r);
  }
  return rows;
}

// Libraries without a row are not judged here (the README's table already
// requires a row for every folder there): a library added or renamed on
// another branch does not fail this check before its row is written.
std::vector<std::string> dependency_faults(const std::string& architecture,
                                           const std::vector<SourceFile>& files) {
  const std::vector<Row> rows = dependency_table(architecture);
  std::map<std::string, size_t> position;
  for (size_t i = 0; i < rows.size(); ++i) position[rows[i].library] = i;
  std::vector<std::string> faults;
  for (const Row& r : rows)
    for (const std::string& dep : r.depends_on)
      if (position.count(dep) && position[dep] >= position[r.library])
        faults.push_back("ARCHITECTURE.md: src/" + r.library + " names `" + dep +
                         "`, whose row is not above it");

  std::map<std::string, bool> reported;
  for (const SourceFile& f : files) {
    const std::string library = library_of(f.path);
    for (const Include& inc : includes_of(f.text)) {
      const std::string& header = inc.header;
      const std::string target = library_of(header);
      if (inc.angled || target.empty() || target == library) continue;
      const std::string where = f.path + ":" + std::to_string(inc.line) + " includes " + header;
      if (header.size() > 11 && header.compare(header.size() - 11, 11, "_internal.h") == 0)
        faults.push_back(where + ": a header internal to src/" + target);
      if (library.empty() || !position.count(library) || !position.count(target)) continue;
      const auto& deps = rows[position[library]].depends_on;
      if (std::find(deps.begin(), deps.end(), target) != deps.end()) continue;
      const std::string key = library + " " + target;
      if (reported[key]) continue;
      reported[key] = true;
      faults.push_back(where + ": add `" + target + "` to the dependencies of src/" + library +
                       " in ARCHITECTURE.md, or drop the include");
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

TEST(IncludeOrder, FlagsUndeclaredDependenciesAndInternalHeaders) {
  const std::string architecture =
      "| Library | Depends on | What |\n|---|---|---|\n"
      "| `src/error` | — | e |\n| `src/image` | `error` | i |\n"
      "| `src/codec` | `error`, `image` | c |\n| `src/app` | `codec`, `db` | a |\n"
      "| `src/db` | `error` | d |\n";
  const std::vector<SourceFile> files = {
      {"codec/png.cpp", "#include \"codec/png_reader_internal.h\"\n#include \"image/image.h\"\n"},  // fine
      {"app/a.cpp", "#include \"codec/io.h\"\n#include \"image/image.h\"\n#include \"image/composite.h\"\n"},
      {"app/b.cpp", "#include \"codec/png_reader_internal.h\"\n#include \"palette/palette.h\"\n"},
      {"palette/p.cpp", "#include \"json/json.h\"\n"},  // no row: not judged
      {"main.cpp", "#include \"grid/grid_internal.h\"\n"}};
  const std::vector<std::string> expected = {
      "ARCHITECTURE.md: src/app names `db`, whose row is not above it",
      "app/a.cpp:2 includes image/image.h: add `image` to the dependencies of src/app in ARCHITECTURE.md, or "
      "drop the include",
      "app/b.cpp:1 includes codec/png_reader_internal.h: a header internal to src/codec",
      "main.cpp:1 includes grid/grid_internal.h: a header internal to src/grid"};
  EXPECT_EQ(dependency_faults(architecture, files), expected);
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
  const std::string architecture = read_file(root / "ARCHITECTURE.md");
  ASSERT_GE(dependency_table(architecture).size(), 10u) << "ARCHITECTURE.md's dependency table was not found";
  for (const std::string& fault : dependency_faults(architecture, files)) ADD_FAILURE() << fault;
}

}  // namespace
