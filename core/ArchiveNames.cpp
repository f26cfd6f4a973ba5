/*
 * Checks archive names after turning backslashes into "/": an optional leading "backupSnapshot/"
 * may be followed only by one bare file name.
 */
#include "core/ArchiveNames.h"

#include "platform/Paths.h"

namespace {

bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::string NormalizeArchiveName(std::string_view name) { return BackslashToSlash(name); }

bool IsValidArchiveName(std::string_view name) {
  std::string normal = NormalizeArchiveName(name);
  std::string_view rest = normal;
  std::string snapshotFolder = std::string(BackupSnapshotFolder) + PathDelim;
  // Only one leading snapshot folder is stripped, so "backupSnapshot/backupSnapshot/x" fails on
  // the delimiter that remains.
  if (rest.substr(0, snapshotFolder.size()) == snapshotFolder) rest.remove_prefix(snapshotFolder.size());
  return IsBareName(rest);
}

bool IsBareArchiveName(std::string_view name) {
  // Rejects valid names that still carry the snapshot folder, leaving only plain entries of one
  // folder.
  return IsValidArchiveName(name) && NormalizeArchiveName(name).find(PathDelim) == std::string::npos;
}
