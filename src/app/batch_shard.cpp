// Dealing a bulk run's list out to the shards that run it on several
// processes or machines.
#include <filesystem>
#include <unordered_map>

#include "app/batch.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"

namespace kelvo {

namespace {

namespace fs = std::filesystem;

// The file a path ends up writing: its real path (links resolved as far as
// they exist), the PNG beside it for a JPEG. Paths with the same key must go
// to the same shard.
std::string written_file(const std::string& path) {
  if (has_nul(path)) return path;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return path;
  if (format_for_path(real.string()) == ImageFormat::Jpeg) real.replace_extension(".png");
  return real.string();
}

}  // namespace

std::vector<std::string> paths_of_shard(const std::vector<std::string>& paths, const BatchShard& shard) {
  std::unordered_map<std::string, size_t> turn;  // written file → its place among the distinct files
  std::vector<std::string> taken;
  for (const std::string& path : paths) {
    const size_t place = turn.try_emplace(written_file(path), turn.size()).first->second;
    if (place % shard.count == shard.index - 1) taken.push_back(path);
  }
  return taken;
}

}  // namespace kelvo
