/*
 * Reads whole files and replaces files so that a reader sees either the old content or the
 * complete new one. Every write goes through replace_file: it settles the destination, fills a
 * temporary file beside it and renames that over the target, removing it when a step fails. The
 * callers differ in the fill function and in whether a link is followed or itself replaced. Reads
 * go through open_regular, which hands back a descriptor only for a regular file. System failures
 * travel as errno values until they become a KelvoError.
 */
#include "fileio/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it on every way out of a scope. A negative value is held but not
// closed, so the result of open can be wrapped before it is checked.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Shared by all threads, so two writes at once in this process draw different names; the process
// id in the name separates processes.
std::atomic<unsigned> g_temp_counter{0};

bool write_all(int fd, const uint8_t* p, size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop moves on by what was accepted. On
    // false, errno still holds the cause for the caller.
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

// Opens a fresh temporary file in `folder`; its name is returned in `temp`.
// The name is short, so that every file name the folder can hold can also
// be replaced (a name built from the target's would outgrow the limit).
int open_temp_in(const std::string& folder, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        ".kelvo-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
    temp = folder.empty() ? name : (fs::path(folder) / name).string();
    // O_EXCL makes open fail if the name exists, so a leftover file is never reused. Only that
    // clash tries the next number; any other failure returns at once with errno set.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

KelvoError nul_path_error() { return KelvoError::io("the path contains a NUL character"); }

// Whether the current user may replace an existing file. Root passes every
// permission check of the system, so for root a file that nobody may write
// (a file marked read-only) is refused as well.
Status check_may_overwrite(const std::string& path, const struct stat& st) {
  // AT_EACCESS tests the effective user, the one that the later file operations run as.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM)
      return KelvoError::io(path + ": " + os_message(errno));
    return ok_status();  // gone meanwhile: it is simply created
  }
  if (::geteuid() == 0 && (st.st_mode & 0222) == 0) return KelvoError::io(path + ": " + os_message(EACCES));
  return ok_status();
}

enum class LinkPolicy { ReplaceTarget, ReplaceLink };

// Where a write to `path` lands: for a link whose target exists, when the
// policy says so, that target; else the path itself.
std::string write_destination(const std::string& path, LinkPolicy policy) {
  if (policy != LinkPolicy::ReplaceTarget) return path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  // A link whose target is missing makes realpath fail; the path itself is then returned and the
  // rename replaces the link.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// Writes through a temporary file; `fill` writes the content to the fd.
template <class Fill>
Status replace_file(const std::string& path, LinkPolicy policy, Fill fill) {
  if (has_nul(path)) return nul_path_error();
  const std::string target = write_destination(path, policy);
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return KelvoError::io_errno(EISDIR);
  // A rename needs write permission on the folder, not on the file it replaces, so the file's own
  // permissions must be checked here.
  if (exists && policy == LinkPolicy::ReplaceTarget) KELVO_CHECK(check_may_overwrite(target, st));
  std::string temp;
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  Fd fd(open_temp_in(fs::path(target).parent_path().string(), temp));
  if (fd.get() < 0) return KelvoError::io_errno(errno);
  // The replacement is a new file, so it takes over the old one's owner and mode. The owner comes
  // first, since changing it can clear the set-user-ID and set-group-ID bits that fchmod then
  // restores.
  if (exists && S_ISREG(st.st_mode)) {
    // Best effort: only root may hand a file to another owner.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd.get(), st.st_uid, st.st_gid);
    ::fchmod(fd.get(), st.st_mode & 07777);
  }
  int err = fill(fd.get());
  // Closed by hand because close can report a late write error, which must stop the rename. The
  // release keeps the destructor from closing the same number twice.
  if (err == 0 && ::close(fd.release()) != 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return KelvoError::io_errno(err);
  }
  return ok_status();
}

// Opens a regular file for reading; pipes and devices are refused before
// anything could wait on them.
Result<int> open_regular(const std::string& path, bool follow_links) {
  if (has_nul(path)) return nul_path_error();
  // Without O_NONBLOCK, opening a pipe that has no writer would block before fstat could refuse
  // it. O_NOFOLLOW concerns only the last part of the path; links among its folders are still
  // followed.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    // ELOOP also arises from a chain of links among the folders, so the entry itself is looked at
    // before it is named as the cause.
    if (errno == ELOOP && !follow_links && entry_kind(path) == EntryKind::Link)
      return KelvoError::io(path + " is a symbolic link, which is not followed here");
    return KelvoError::io_errno(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return KelvoError::io_errno(errno);
  if (S_ISDIR(st.st_mode)) return KelvoError::io_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return KelvoError::io(path + " is not a regular file");
  return fd.release();
}

Result<std::vector<uint8_t>> read_all(const std::string& path, bool follow_links) {
  KELVO_TRY(int raw, open_regular(path, follow_links));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return KelvoError::io_errno(errno);
  std::vector<uint8_t> bytes;
  // The size only saves reallocations; the loop reads until end of file, so a file that grows or
  // shrinks meanwhile is still read to its end.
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

Result<std::string> as_text(Result<std::vector<uint8_t>> bytes) {
  if (!bytes.ok()) return bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<std::vector<uint8_t>> read_file(const std::string& path) { return read_all(path, true); }

Result<std::string> read_text_file(const std::string& path) { return as_text(read_file(path)); }

Result<std::vector<uint8_t>> read_file_no_follow(const std::string& path) { return read_all(path, false); }

Result<std::string> read_text_file_no_follow(const std::string& path) {
  return as_text(read_file_no_follow(path));
}

Status write_file_atomic(const std::string& path, const void* bytes, size_t size) {
  return replace_file(path, LinkPolicy::ReplaceTarget, [&](int fd) {
    return write_all(fd, static_cast<const uint8_t*>(bytes), size) ? 0 : errno;
  });
}

Status write_own_file_atomic(const std::string& path, const void* bytes, size_t size) {
  return replace_file(path, LinkPolicy::ReplaceLink, [&](int fd) {
    return write_all(fd, static_cast<const uint8_t*>(bytes), size) ? 0 : errno;
  });
}

Status write_own_file_atomic_in_pieces(const std::string& path,
                                       const std::function<void(const PieceWriter& write)>& produce) {
  return replace_file(path, LinkPolicy::ReplaceLink, [&](int fd) {
    // Pieces are gathered into writes of about this size.
    constexpr size_t kBuffer = size_t{1} << 16;
    std::string buffer;
    buffer.reserve(kBuffer);
    int err = 0;
    // The first error stays in err, so later pieces are refused and replace_file drops the
    // temporary file.
    auto flush = [&] {
      if (!write_all(fd, reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size())) err = errno;
      buffer.clear();
      return err == 0;
    };
    produce([&](std::string_view piece) {
      if (err != 0) return false;
      // Flushing first keeps the pieces in order. With 65000 bytes held, a piece of 1000 would
      // make 66000, above 65536, so the 65000 go out and the piece starts a new buffer. A piece of
      // 65536 or more finds the buffer empty here and is written directly.
      if (buffer.size() + piece.size() > kBuffer && !flush()) return false;
      if (piece.size() >= kBuffer) {
        if (!write_all(fd, reinterpret_cast<const uint8_t*>(piece.data()), piece.size())) err = errno;
        return err == 0;
      }
      buffer.append(piece);
      return true;
    });
    // Writes the remainder that never filled the buffer.
    if (err == 0) flush();
    return err;
  });
}

Status copy_file_atomic(const std::string& from, const std::string& to) {
  // The source is opened before anything is created, so an unreadable one leaves the destination
  // untouched.
  KELVO_TRY(int raw, open_regular(from, true));
  Fd in(raw);
  return replace_file(to, LinkPolicy::ReplaceTarget, [&](int out) {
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
  // A bare file name has an empty parent folder, which needs no creating.
  if (path.empty()) return ok_status();
  if (has_nul(path)) return nul_path_error();
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return KelvoError::io(ec.message());
  return ok_status();
}

std::string parent_folder(const std::string& path) { return fs::path(path).parent_path().string(); }

bool path_exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a missing target counts as absent here, while entry_kind
  // reports it as Link.
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

EntryKind entry_kind(const std::string& path) {
  struct stat st {};
  if (has_nul(path) || ::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string join_path(const std::string& base, const std::string& rel) {
  // An absolute `rel` replaces `base` altogether: "/a" with "/b" gives "/b", with "b" it gives
  // "/a/b".
  return (fs::path(base) / rel).string();
}

}  // namespace kelvo
