/*
 * Wraps POSIX calls for existence checks, folder creation, whole-file reads and three ways of
 * writing. Checks and reads answer a result. WriteFileBytes and AppendFileBytes raise EInOutError
 * when writing or closing fails, and WriteFileAtomically raises EFCreateError for any failure.
 * WriteNewPrivateFile answers false with errno set. WriteAllOrClose leaves the descriptor open
 * only on success, so each caller closes it at most once.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

[[noreturn]] void RaiseCreateError(const std::string& path) {
  throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
}

// False with errno set when a write fails; the descriptor is then closed.
bool WriteAllOrClose(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; a partial write advances done and loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the write's error number is saved and restored for the caller's
      // message.
      int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Writes and closes; a failure that only shows at the close (a full or lost
// network share) is a failed write too.
void WriteAllAndClose(int fd, const std::string& bytes, const std::string& path) {
  // When WriteAllOrClose fails it has already closed fd, and the || keeps close from running a
  // second time.
  if (!WriteAllOrClose(fd, bytes) || ::close(fd) != 0)
    throw EInOutError("I/O error writing \"" + path + "\": " + std::strerror(errno));
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolderPath(const std::string& folder) {
  std::string path = ExcludeTrailingPathDelimiter(folder);
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  std::string parent = ExtractFileDir(path);
  // Missing parents are made first, recursively; a top-level path has "/" as its parent, which
  // exists, so the recursion stops there.
  if (!parent.empty() && parent != path && !DirectoryExists(parent)) CreateFolderPath(parent);
  // EEXIST is accepted because the folder may appear between the check and mkdir; the final
  // DirectoryExists still rejects a file of that name.
  if (::mkdir(path.c_str(), 0775) != 0 && errno != EEXIST) return false;
  return DirectoryExists(path);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file reports the target's size.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return uint64_t(st.st_size);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, size_t(n));
  }
  ::close(fd);
  return data;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) RaiseCreateError(path);
  WriteAllAndClose(fd, bytes, path);
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // The process id keeps two processes writing the same target from sharing one temporary file,
  // and keeping it beside the target keeps rename within one file system.
  std::string temp = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) RaiseCreateError(path);
  bool written = WriteAllOrClose(fd, bytes);
  if (written) {
    // fsync puts the bytes on disk before the name points to them; close runs even when fsync
    // failed, and either failure counts.
    written = ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
  }
  // On any failure the temporary file is removed, with errno kept so the message names the first
  // failure.
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    RaiseCreateError(path);
  }
}

void AppendFileBytes(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0) throw EInOutError("I/O error opening \"" + path + "\": " + std::strerror(errno));
  WriteAllAndClose(fd, bytes, path);
}

bool WriteNewPrivateFile(const std::string& path, const std::string& bytes) {
  // O_EXCL and O_NOFOLLOW make the open fail on any existing file or link of that name, so the
  // bytes only go into a file this call created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd >= 0 && WriteAllOrClose(fd, bytes) && ::close(fd) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // Names equal apart from case fall back to bytewise order, so the order is total: "B" before
  // "b", both before "c".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = LowerCase(a), lb = LowerCase(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}
