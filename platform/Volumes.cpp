/*
 * Reads the mount table from mountinfo, picks the mounts that hold user storage, finds the mount
 * that holds a path, parses fstab, and reads a volume's free space within a time limit.
 * ParseMountInfo feeds StorageVolumes, DrivePart and IsMountPoint. StorageVolumes first keeps the
 * topmost mount on each point, then drops system and non-storage mounts, then drops binds. The Set
 * functions change mountInfoPath, spaceReader and spaceTimeLimit, and each call reads them.
 */
#include "platform/Volumes.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

const char* const DefaultMountInfoPath = "/proc/self/mountinfo";
std::string mountInfoPath = DefaultMountInfoPath;
TVolumeSpaceReader spaceReader;
int spaceTimeLimit = DefaultVolumeSpaceTimeLimit;

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The kernel and fstab write a blank, tab, line feed and backslash in a field
// as "\" and three octal digits.
std::string DecodeOctalEscapes(std::string_view field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) &&
        IsOctalDigit(field[i + 3])) {
      // Three octal digits make one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
      text += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool IsSystemLocation(const std::string& mountPoint) {
  // Everything under /run is a system location except removable media under /run/media.
  if (IsPathWithin(mountPoint, "/run")) return !IsPathWithin(mountPoint, "/run/media");
  for (const char* folder : {"/proc", "/sys", "/dev", "/boot", "/snap"})
    if (IsPathWithin(mountPoint, folder)) return true;
  return false;
}

bool IsStorageFileSystem(const TMountEntry& entry) {
  if (IsNetworkFileSystem(entry.FileSystem)) return true;
  // Snap packages are squashfs images on loop devices.
  return entry.Source.rfind("/dev/", 0) == 0 && entry.FileSystem != "squashfs";
}

// The topmost mount of every mount point, in the order of those mounts.
TMountTable VisibleMounts(const TMountTable& table) {
  TMountTable visible;
  for (size_t i = 0; i < table.size(); ++i) {
    // A later mount on the same point hides the earlier one; the entries kept stay in table order.
    bool coveredLater = std::any_of(table.begin() + long(i) + 1, table.end(), [&](const TMountEntry& later) {
      return later.MountPoint == table[i].MountPoint;
    });
    if (!coveredLater) visible.push_back(table[i]);
  }
  return visible;
}

// Another mount shows the same file system from the same folder or from a
// folder above this one's (the first of equal ones stays).
bool IsBindOfListedMount(const TMountTable& candidates, size_t index) {
  const TMountEntry& entry = candidates[index];
  for (size_t j = 0; j < candidates.size(); ++j) {
    const TMountEntry& other = candidates[j];
    // Same device, and a root inside the other's root. A different root means the other shows a
    // folder above this one; with equal roots only the first stays. For device 8:1 with root / at
    // /data and root /photos at /home/x/photos, only /data stays.
    if (j == index || other.MajorMinor != entry.MajorMinor || !IsPathWithin(entry.Root, other.Root)) continue;
    if (other.Root != entry.Root || j < index) return true;
  }
  return false;
}

int StatVfs(const std::string& path, TVolumeSpace& space) {
  struct statvfs answer;
  if (::statvfs(path.c_str(), &answer) != 0) return errno;
  // f_frsize is the unit of the block counts; f_bfree includes the blocks reserved for root, and
  // f_bavail does not.
  space.BlockSize = answer.f_frsize;
  space.Blocks = answer.f_blocks;
  space.FreeBlocks = answer.f_bfree;
  space.AvailableBlocks = answer.f_bavail;
  return 0;
}

// Where the path's existing part is resolved; the rest is kept as written.
std::string ResolveExistingPart(const std::string& path) {
  // Climbs toward the root until realpath succeeds, gathering each name that did not resolve in
  // tail. A path with no existing part is only made canonical.
  std::string head = ExcludeTrailingPathDelimiter(path);
  std::string tail;
  while (!head.empty()) {
    char resolved[PATH_MAX];
    if (::realpath(head.c_str(), resolved)) return CanonicalVolume(std::string(resolved) + "/" + tail);
    std::string parent = ExtractFileDir(head);
    tail = ExtractFileName(head) + "/" + tail;
    if (parent == head) break;
    head = parent;
  }
  return CanonicalVolume(path);
}

struct TPendingSpace {
  // Shared by ReadVolumeSpace and its helper thread; lock guards done, error and space.
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  int error = 0;
  TVolumeSpace space;
};

}  // namespace

std::string CanonicalVolume(std::string_view path) {
  if (path.empty()) return std::string();
  bool absolute = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The <= makes the loop also handle the part after the last slash.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    // ".." removes the previous part; at the top of an absolute path it is dropped, and in a
    // relative path with nothing to remove it stays. "/a/./b/../c/" gives "/a/c", "/.." gives "/",
    // "a/.." gives ".", and "../x/.." gives "..".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string text = absolute ? "/" : "";
  for (size_t n = 0; n < parts.size(); ++n) {
    if (n > 0) text += '/';
    text += parts[n];
  }
  return text.empty() ? "." : text;
}

TMountTable ParseMountInfo(std::string_view text) {
  TMountTable table;
  for (const std::string& line : SplitLines(text)) {
    std::vector<std::string_view> fields = SplitFields(line);
    auto separator = std::find(fields.begin(), fields.end(), "-");
    // Optional fields make the line length vary, so the "-" separator is found first, and at least
    // six fields before it and two after are needed. In "25 1 8:1 / /data rw shared:1 - ext4
    // /dev/sda1 rw" the separator is field 7, the file system is ext4 and the source is /dev/sda1.
    if (separator - fields.begin() < 6 || fields.end() - separator < 3) continue;
    TMountEntry entry;
    entry.MajorMinor = std::string(fields[2]);
    entry.Root = DecodeOctalEscapes(fields[3]);
    entry.MountPoint = CanonicalVolume(DecodeOctalEscapes(fields[4]));
    entry.Options = std::string(fields[5]);
    entry.FileSystem = std::string(separator[1]);
    entry.Source = DecodeOctalEscapes(separator[2]);
    table.push_back(entry);
  }
  return table;
}

// A missing or unreadable mountinfo gives an empty table.
TMountTable ReadMountTable() { return ParseMountInfo(ReadFileBytes(mountInfoPath).value_or("")); }

// An empty path restores /proc/self/mountinfo.
void SetMountInfoPath(const std::string& path) { mountInfoPath = path.empty() ? DefaultMountInfoPath : path; }

bool IsPathWithin(std::string_view path, std::string_view folder) {
  // Every absolute path lies within "/". Otherwise a match must end at a slash, so "/a/bc" is not
  // within "/a/b".
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder || (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
                            path[folder.size()] == '/');
}

bool IsNetworkFileSystem(std::string_view fileSystem) {
  for (const char* network : {"cifs", "smb3", "nfs", "nfs4", "fuse.sshfs"})
    if (fileSystem == network) return true;
  return false;
}

TMountTable StorageVolumes(const TMountTable& table) {
  TMountTable candidates;
  for (const TMountEntry& entry : VisibleMounts(table))
    if (IsStorageFileSystem(entry) && !IsSystemLocation(entry.MountPoint)) candidates.push_back(entry);
  TMountTable volumes;
  // Binds are judged only among the candidates, after the system and non-storage mounts are gone.
  for (size_t i = 0; i < candidates.size(); ++i)
    if (!IsBindOfListedMount(candidates, i)) volumes.push_back(candidates[i]);
  return volumes;
}

std::string DrivePartIn(const std::string& path, const TMountTable& table) {
  std::string canonical = CanonicalVolume(path);
  if (canonical.empty() || canonical[0] != '/') return std::string();
  std::string drive = "/";
  for (const TMountEntry& entry : table)
    if (entry.MountPoint.size() > drive.size() && IsPathWithin(canonical, entry.MountPoint)) drive = entry.MountPoint;
  return drive;
}

std::string DrivePart(const std::string& path) {
  if (path.empty()) return std::string();
  // Links are resolved first, so the path leads to the mount it really reaches; the table is used
  // as read, hidden mounts included.
  return DrivePartIn(ResolveExistingPart(path), ReadMountTable());
}

bool IsMountPoint(const std::string& folder) {
  std::string canonical = CanonicalVolume(folder);
  for (const TMountEntry& entry : VisibleMounts(ReadMountTable()))
    if (entry.MountPoint == canonical) return entry.FileSystem != "autofs";
  return false;
}

std::vector<TFstabEntry> ParseFstab(std::string_view text) {
  std::vector<TFstabEntry> entries;
  for (const std::string& line : SplitLines(text)) {
    std::vector<std::string_view> fields = SplitFields(line);
    // Lines with fewer than three fields and comment lines are skipped; a missing options field
    // becomes "defaults".
    if (fields.size() < 3 || fields[0][0] == '#') continue;
    TFstabEntry entry;
    entry.Source = DecodeOctalEscapes(fields[0]);
    entry.MountPoint = CanonicalVolume(DecodeOctalEscapes(fields[1]));
    entry.FileSystem = std::string(fields[2]);
    entry.Options = fields.size() > 3 ? std::string(fields[3]) : "defaults";
    // Only entries with an absolute mount point are kept, so lines with a word such as none in
    // that field drop out.
    if (!entry.MountPoint.empty() && entry.MountPoint[0] == '/') entries.push_back(entry);
  }
  return entries;
}

std::vector<TFstabEntry> ReadFstab(const std::string& path) { return ParseFstab(ReadFileBytes(path).value_or("")); }

bool ReadVolumeSpace(const std::string& path, TVolumeSpace& space, std::string& message) {
  // The helper thread may stay blocked in the kernel after a time-out; it
  // owns its share of the answer, so it never touches this frame.
  auto pending = std::make_shared<TPendingSpace>();
  // An empty reader means statvfs. The reader and the path are copied into the thread, so later
  // settings do not reach it.
  TVolumeSpaceReader reader = spaceReader ? spaceReader : StatVfs;
  std::thread([pending, reader, path] {
    TVolumeSpace answer;
    int error = reader(path, answer);
    std::lock_guard<std::mutex> hold(pending->lock);
    pending->space = answer;
    pending->error = error;
    pending->done = true;
    pending->answered.notify_one();
  }).detach();
  std::unique_lock<std::mutex> hold(pending->lock);
  // The predicate covers an answer that came before the wait, and spurious wakeups. On a time-out,
  // the thread's later answer is dropped together with the shared state.
  if (!pending->answered.wait_for(hold, std::chrono::milliseconds(spaceTimeLimit), [&] { return pending->done; })) {
    message = std::strerror(ETIMEDOUT);
    return false;
  }
  if (pending->error != 0) {
    message = std::strerror(pending->error);
    return false;
  }
  space = pending->space;
  return true;
}

void SetVolumeSpaceReader(TVolumeSpaceReader reader) { spaceReader = std::move(reader); }

void SetVolumeSpaceTimeLimit(int milliseconds) {
  // Zero or a negative value restores the default.
  spaceTimeLimit = milliseconds > 0 ? milliseconds : DefaultVolumeSpaceTimeLimit;
}
