/*
 * Sets up group-shared modes for folders and files and tells whether a path can be changed only by
 * root. GrantFolderWriteAccessToUsers looks up the "users" group and compares the folder's group
 * and mode before changing either. RootProtectedFile resolves links once, then checks the file and
 * each folder up to / with lstat.
 */
#include "platform/Rights.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <vector>

#include "platform/Exceptions.h"

namespace {

// The set-group-id bit keeps new entries in the folder's group; owner and group get rwx, others
// r-x.
constexpr mode_t kSharedFolderMode = 02775;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool OnlyRootWrites(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & kWritableByOthers) == 0; }

// Checked without following links: a resolved path holds none.
bool OnlyRootReplacesEntries(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  // A folder writable by its group or by others passes only when it has the sticky bit.
  return (st.st_mode & kWritableByOthers) == 0 || (st.st_mode & S_ISVTX) != 0;
}

bool UsersGroup(gid_t& gid) {
  std::vector<char> buffer(16384);
  group entry;
  group* found = nullptr;
  // Answers false when no group named "users" exists or the lookup fails, a 16 KiB buffer that is
  // too small included.
  if (getgrnam_r("users", &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  gid = found->gr_gid;
  return true;
}

bool IsMemberOf(gid_t gid) {
  // The effective group counts too, since getgroups may not list it.
  if (getegid() == gid) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[size_t(i)] == gid) return true;
  return false;
}

}  // namespace

void GrantFolderWriteAccessToUsers(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) RaiseLastOSError(folder);
  gid_t users;
  bool haveGroup = UsersGroup(users);
  bool groupFits = haveGroup && st.st_gid == users;
  if (groupFits && (st.st_mode & 07777) == kSharedFolderMode) return;
  // A process that is not root may give the folder only a group it belongs to; a failed chown is
  // passed over and the mode is still set.
  if (haveGroup && !groupFits && (geteuid() == 0 || IsMemberOf(users)))
    if (::chown(folder.c_str(), uid_t(-1), users) == 0) groupFits = true;
  // Without the group the folder keeps its own group; it still gets the mode.
  if ((st.st_mode & 07777) != kSharedFolderMode &&
      ::chmod(folder.c_str(), kSharedFolderMode) != 0)
    RaiseLastOSError(folder);
}

void UseSharedFileModes() { ::umask(002); }

bool CreateFileWithEveryonePermissions(const std::string& fileName) {
  // The umask reduces the 0666 given to open, and an existing file keeps its mode, so fchmod sets
  // the mode afterwards.
  int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0666) == 0;
  return ::close(fd) == 0 && ok;
}

bool RunsAsRoot() { return ::geteuid() == 0; }

std::string RootProtectedFile(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), resolved)) return "";
  const std::string file = resolved;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !OnlyRootWrites(st)) return "";
  // Walks every ancestor folder: for /etc/app/conf it checks /etc/app, then /etc, and stops at
  // slash 0; / is checked after the loop.
  for (size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0; slash = file.rfind('/', slash - 1))
    if (!OnlyRootReplacesEntries(file.substr(0, slash))) return "";
  return OnlyRootReplacesEntries("/") ? file : "";
}
