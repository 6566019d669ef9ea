#include "fileio/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace kelvo {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::atomic<unsigned> g_temp_counter{0};

bool write_all(int fd, const uint8_t* p, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Opens a fresh temporary file next to `path`; its name is returned in `temp`.
int open_temp_beside(const std::string& path, std::string& temp) {
  fs::path target(path);
  std::string folder = target.parent_path().string();
  std::string stem = target.filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + stem + ".kelvo-" + std::to_string(::getpid()) + "-" +
                       std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
    temp = folder.empty() ? name : (fs::path(folder) / name).string();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes through a temporary file; `fill` writes the content to the fd.
template <class Fill>
Status replace_file(const std::string& path, Fill fill) {
  std::string temp;
  Fd fd(open_temp_beside(path, temp));
  if (fd.get() < 0) return KelvoError::io_errno(errno);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd.get(), st.st_mode & 07777);
  int err = fill(fd.get());
  if (err == 0 && ::close(fd.release()) != 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return KelvoError::io_errno(err);
  }
  return ok_status();
}

}  // namespace

Result<std::vector<uint8_t>> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return KelvoError::io_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return KelvoError::io_errno(errno);
  if (S_ISDIR(st.st_mode)) return KelvoError::io_errno(EISDIR);
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return KelvoError::io_errno(errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

Result<std::string> read_text_file(const std::string& path) {
  KELVO_TRY(auto bytes, read_file(path));
  return std::string(bytes.begin(), bytes.end());
}

Status write_file_atomic(const std::string& path, const void* bytes, size_t size) {
  return replace_file(
      path, [&](int fd) { return write_all(fd, static_cast<const uint8_t*>(bytes), size) ? 0 : errno; });
}

Status copy_file_atomic(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return KelvoError::io_errno(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return KelvoError::io_errno(errno);
  if (S_ISDIR(st.st_mode)) return KelvoError::io_errno(EISDIR);
  return replace_file(to, [&](int out) {
    uint8_t buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      if (!write_all(out, buf, static_cast<size_t>(n))) return errno;
    }
  });
}

Status create_folders(const std::string& path) {
  if (path.empty()) return ok_status();
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return KelvoError::io(ec.message());
  return ok_status();
}

std::string parent_folder(const std::string& path) { return fs::path(path).parent_path().string(); }

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string join_path(const std::string& base, const std::string& rel) {
  return (fs::path(base) / rel).string();
}

}  // namespace kelvo
