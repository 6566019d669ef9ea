// Every .cpp file under src/<library>/ against the source list of that
// library's CMakeLists.txt, and every library folder against the root
// CMakeLists.txt's add_subdirectory lines. The lists are written by hand, so
// a file added on one branch and merged without its line would otherwise be
// left out of the build silently, or only fail at link time far from its
// cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// CMake text without its comments, so that a file named only in a comment
// (or a line commented out) does not count as listed.
std::string without_comments(const std::string& cmake) {
  std::istringstream lines(cmake);
  std::string out;
  for (std::string line; std::getline(lines, line);) out += line.substr(0, line.find('#')) + "\n";
  return out;
}

// The .cpp paths a CMakeLists.txt names, relative to its own folder: written
// bare ("a.cpp", "sub/b.cpp") or under ${CMAKE_CURRENT_SOURCE_DIR}/.
std::set<std::string> listed_sources(const std::string& cmake) {
  static const std::regex source(R"(([A-Za-z0-9_./${}-]+)\.cpp\b)");
  static const std::string here = "${CMAKE_CURRENT_SOURCE_DIR}/";
  const std::string text = without_comments(cmake);
  std::set<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), source), end; it != end; ++it) {
    std::string path = (*it)[1].str() + ".cpp";
    if (path.rfind(here, 0) == 0) path = path.substr(here.size());
    out.insert(path);
  }
  return out;
}

// Faults for the .cpp files of src/<library> (paths relative to that folder)
// that its CMakeLists.txt does not name.
std::vector<std::string> unlisted_sources(const std::string& library, const std::string& cmake,
                                          const std::vector<std::string>& sources) {
  const std::set<std::string> listed = listed_sources(cmake);
  std::vector<std::string> faults;
  for (const std::string& s : sources)
    if (!listed.count(s))
      faults.push_back("src/" + library + "/" + s + " is not listed in src/" + library + "/CMakeLists.txt");
  return faults;
}

// The library folders the root CMakeLists.txt adds, from add_subdirectory(src/<name>).
std::set<std::string> added_libraries(const std::string& root_cmake) {
  static const std::regex added(R"(add_subdirectory\(\s*src/([A-Za-z0-9_]+)\s*\))");
  const std::string text = without_comments(root_cmake);
  std::set<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), added), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SourceLists, NamesOnlyTheFilesAListReallyHolds) {
  const std::string cmake =
      "# The codec. old_reader.cpp went away with the fast path.\n"
      "add_library(kelvo_codec STATIC\n"
      "  png_codec.cpp\n"
      "  animation/gif.cpp\n"
      "  # webp_codec.cpp\n"
      "  ${CMAKE_CURRENT_SOURCE_DIR}/run.cpp\n"
      ")\n"
      "set(EXTRA ${CMAKE_SOURCE_DIR}/src/main.cpp)\n";
  const std::vector<std::string> sources = {"png_codec.cpp",  "animation/gif.cpp", "run.cpp",
                                            "webp_codec.cpp",  // commented out
                                            "old_reader.cpp",  // named in a comment only
                                            "codec.cpp",       // a suffix of a listed name
                                            "gif.cpp"};        // listed only inside a subfolder
  const std::vector<std::string> expected = {
      "src/codec/webp_codec.cpp is not listed in src/codec/CMakeLists.txt",
      "src/codec/old_reader.cpp is not listed in src/codec/CMakeLists.txt",
      "src/codec/codec.cpp is not listed in src/codec/CMakeLists.txt",
      "src/codec/gif.cpp is not listed in src/codec/CMakeLists.txt"};
  EXPECT_EQ(unlisted_sources("codec", cmake, sources), expected);
}

TEST(SourceLists, ReadsTheLibrariesTheRootAdds) {
  const std::string root =
      "add_subdirectory(src/error)\nadd_subdirectory( src/json )\n# add_subdirectory(src/old)\n"
      "add_subdirectory(tests)\nadd_subdirectory(src/shell)\n";
  EXPECT_EQ(added_libraries(root), (std::set<std::string>{"error", "json", "shell"}));
}

TEST(SourceLists, EverySourceOfSrcIsBuilt) {
  const fs::path root = KELVO_SOURCE_DIR;
  const std::set<std::string> added = added_libraries(read_file(root / "CMakeLists.txt"));
  int libraries = 0;
  for (const auto& folder : fs::directory_iterator(root / "src")) {
    if (!folder.is_directory()) continue;
    ++libraries;
    const std::string library = folder.path().filename().string();
    if (!added.count(library))
      ADD_FAILURE() << "src/" << library << " is not added by the root CMakeLists.txt";
    const fs::path lists = folder.path() / "CMakeLists.txt";
    if (!fs::exists(lists)) {
      ADD_FAILURE() << "src/" << library << " has no CMakeLists.txt";
      continue;
    }
    std::vector<std::string> sources;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
      if (entry.is_regular_file() && entry.path().extension() == ".cpp")
        sources.push_back(fs::relative(entry.path(), folder.path()).generic_string());
    std::sort(sources.begin(), sources.end());
    for (const std::string& fault : unlisted_sources(library, read_file(lists), sources))
      ADD_FAILURE() << fault;
  }
  ASSERT_GE(libraries, 10) << "src/ was not found under " << root;
}

}  // namespace
