#include "workspace/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "fileio/fileio.h"
#include "workspace/backups.h"

namespace kelvo {

// One per workspace locked by this process: the open lock file (whose flock
// excludes other processes) and who holds it here.
struct WorkspaceLock::Entry {
  std::string key;
  int fd = -1;
  bool exclusive = false;
  int saves = 0;
  std::mutex state_mutex;
};

namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::weak_ptr<WorkspaceLock::Entry>>& registry() {
  static std::map<std::string, std::weak_ptr<WorkspaceLock::Entry>> r;
  return r;
}

KelvoError busy() { return KelvoError::processing(kWorkspaceBusy); }

}  // namespace

Result<WorkspaceLock> WorkspaceLock::acquire(const std::string& workspace, Use use) {
  KELVO_CHECK(check_metadata_folders(workspace));
  KELVO_CHECK(create_folders(metadata_dir(workspace)));
  // The same folder reached by two spellings is one workspace.
  std::error_code ec;
  const std::string key = std::filesystem::canonical(workspace, ec).string();
  if (ec) return KelvoError::io(workspace + ": " + ec.message());

  std::lock_guard guard(registry_mutex());
  if (auto held = registry()[key].lock()) {
    if (use != Use::Save || held->exclusive) return busy();
    ++held->saves;
    return WorkspaceLock(held, use);
  }
  const std::string path = join_path(metadata_dir(workspace), "lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return KelvoError::io(path + ": " + os_message(errno));
  // Shards take the file's lock shared, so they exclude whole runs, reverts
  // and saves (which take it exclusive) but not one another.
  if (::flock(fd, (use == Use::Shard ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return busy();
    return KelvoError::io(path + ": " + os_message(err));
  }
  auto entry = std::make_shared<Entry>();
  entry->key = key;
  entry->fd = fd;
  entry->exclusive = use != Use::Save;
  entry->saves = use == Use::Save ? 1 : 0;
  registry()[key] = entry;
  return WorkspaceLock(std::move(entry), use);
}

Result<WorkspaceLock> WorkspaceLock::acquire_within(const std::string& workspace, Use use,
                                                    std::chrono::milliseconds patience) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto lock = acquire(workspace, use);
    if (lock.ok() || lock.error().message() != kWorkspaceBusy || std::chrono::steady_clock::now() >= give_up)
      return lock;
    std::this_thread::sleep_for(20ms);
  }
}

WorkspaceLock::WorkspaceLock(std::shared_ptr<Entry> entry, Use use) : entry_(std::move(entry)), use_(use) {}

WorkspaceLock::WorkspaceLock(WorkspaceLock&& other) noexcept
    : entry_(std::move(other.entry_)), use_(other.use_) {}

WorkspaceLock& WorkspaceLock::operator=(WorkspaceLock&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::move(other.entry_);
    use_ = other.use_;
  }
  return *this;
}

WorkspaceLock::~WorkspaceLock() { release(); }

void WorkspaceLock::release() {
  if (!entry_) return;
  std::lock_guard guard(registry_mutex());
  if (use_ != Use::Save)
    entry_->exclusive = false;
  else
    --entry_->saves;
  if (!entry_->exclusive && entry_->saves == 0) {
    // Closing the file drops the flock; the file itself stays, since removing
    // it could race with another process that has just opened it.
    ::close(entry_->fd);
    entry_->fd = -1;
    registry().erase(entry_->key);
  }
  entry_.reset();
}

std::unique_lock<std::mutex> WorkspaceLock::state_updates() { return std::unique_lock(entry_->state_mutex); }

}  // namespace kelvo
