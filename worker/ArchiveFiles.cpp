/*
 * Checks and builds the paths of an archive's stored files and removes those files from the
 * target. A path built from an archive row is deleted only after IsArchivedFileName accepts the
 * row's name. IsArchiveFolder walks a folder level by level so that no link below the volume is
 * crossed. Every delete reports success by checking afterwards that the file or folder is gone.
 * Link checks use symlink_status, so the entry itself is examined and never what a link points to.
 */
#include "worker/ArchiveFiles.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/JobMetaDataReader.h"
#include "core/SupportLog.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "worker/BackupJob.h"

namespace {

// The trailing delimiter is dropped first, so a folder path names the link entry rather than its
// target. An error is reported through ec, so a failure yields a status type instead of an
// exception.
std::filesystem::file_type EntryType(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(ExcludeTrailingPathDelimiter(path), ec).type();
}

bool IsLink(const std::string& path) { return EntryType(path) == std::filesystem::file_type::symlink; }

bool IsEntryGone(const std::string& path) { return EntryType(path) == std::filesystem::file_type::not_found; }

}  // namespace

std::string ArchivedFileName(const std::string& sStoredName) {
  std::string name = NormalizeArchiveName(sStoredName);
  // The folder part of the name is kept and only the file name is replaced.
  if (SameText(ExtractFileExt(name), ".vmx")) name = ExtractFilePath(name) + TAppDB::ShortBvnFromVmx(name);
  return name;
}

std::string ArchivedFilePath(const std::string& sFolder, const std::string& sStoredName) {
  return sFolder + ArchivedFileName(sStoredName);
}

bool IsArchivedFileName(const std::string& sFolder, const std::string& sStoredName) {
  if (!IsValidArchiveName(sStoredName)) return false;
  // A name without a folder part lies directly in the archive folder. A name with one is accepted
  // only while the snapshot sub-folder is not a link.
  if (ExtractFilePath(NormalizeArchiveName(sStoredName)).empty()) return true;
  return !IsLink(sFolder + BackupSnapshotFolder);
}

bool IsArchiveFolder(const std::string& sVolume, const std::string& sFolder) {
  const std::string base = ArchiveBaseFolder(sVolume);
  const std::string folder = IncludeTrailingPathDelimiter(sFolder);
  // The volume must be absolute, and the folder must start with the base and be strictly longer
  // than it. A NUL byte anywhere refuses the folder.
  if (!IsAbsolutePath(sVolume) || base.empty() || folder.size() <= base.size() || !folder.starts_with(base) ||
      folder.find('\0') != std::string::npos)
    return false;
  // The volume itself may be reached through a link; nothing below it may.
  const size_t belowVolume = IncludeTrailingPathDelimiter(sVolume).size();
  // Each pass takes the text between two delimiters. Because the folder ends with a delimiter,
  // find always succeeds. Only levels that end past the volume are tested for links: for volume
  // "/Vol", belowVolume is 5, so in "/Vol/Archive/x/" the level "Vol" (end 4) is skipped and
  // "Archive" (end 12) is tested.
  for (size_t start = 1, end = 0; start < folder.size(); start = end + 1) {
    end = folder.find(PathDelim, start);
    const std::string_view level(folder.data() + start, end - start);
    if (level.empty() || level == "." || level == "..") return false;
    if (end >= belowVolume && IsLink(folder.substr(0, end))) return false;
  }
  return true;
}

void LogRefusedArchiveFile(const std::string& sPath) {
  WriteToLog("Error: Unable to delete file " + sPath + ", it is not a file of the archive.");
}

bool DeleteArchiveZip(const TBackupArchiveRecord& archive, const std::string& sFolder,
                      const TBackupArchiveDetailList& details) {
  const std::string zip = sFolder + NormalizeArchiveName(archive.ZipFileName);
  const bool valid = IsArchivedFileName(sFolder, archive.ZipFileName);
  if (valid && FileExists(zip)) DeleteFile(zip);
  // An invalid name fails even when no file is there, so a bad row never gets its details marked
  // deleted.
  if (!valid || FileExists(zip)) {
    WriteToLog("Error: Unable to delete compressed file " + zip);
    return false;
  }
  for (const TBackupArchiveDetailRecord& d : details) TAppDB::markBackupArchiveDetailsDeleteStatus(archive.ID, d.ID, true);
  return true;
}

void DeleteArchiveMetadataFiles(const std::string& sFolder) {
  for (const char* name : {JobMetaDataFileName, LegacyJobMetadataFileName}) {
    const std::string path = sFolder + name;
    const bool refused = FileExists(path) && !DeleteFile(path);
    if (refused || FileExists(path)) WriteToLog("Error: Unable to delete metadata file " + path);
  }
}

bool RemoveFolderTree(const std::string& sFolder) {
  std::error_code ignored;
  // remove_all removes a link itself and never descends through one.
  std::filesystem::remove_all(ExcludeTrailingPathDelimiter(sFolder), ignored);
  return IsEntryGone(sFolder);
}

bool RemoveEmptyFolder(const std::string& sFolder) {
  // A path that is not a real folder, such as a link or a file, is left in place. The answer then
  // only says whether nothing is there.
  if (EntryType(sFolder) != std::filesystem::file_type::directory) return IsEntryGone(sFolder);
  std::error_code ignored;
  std::filesystem::remove(ExcludeTrailingPathDelimiter(sFolder), ignored);
  return IsEntryGone(sFolder);
}

std::string WriteErrorText(const std::string& path, const std::exception& e) {
  return "Error writing file \"" + path + "\" Error Details: " + ExceptionClassName(e) + "/" + e.what();
}
