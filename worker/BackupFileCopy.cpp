/*
 * Copies a machine's files into the archive target one at a time and records each one as a detail
 * row with its size and MD5 sum. After each copy it checks the copy's size and logs a likely cause
 * when the size is wrong. The pass routines decide which files of the list go, and they stop
 * copying after the first failure. Every routine that copies answers true on failure. The copy
 * itself runs through a replaceable routine held in file-level state. The enumeration helpers
 * build the snapshot set from the list plus the .vmsn and .vmem files that newly appear in the
 * machine folder.
 */
#include "worker/BackupFileCopy.h"

#include <algorithm>
#include <chrono>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/DiskFree.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "worker/ArchiveFiles.h"
#include "worker/JobWorker.h"

namespace {

// Shared by every BackupFile call. It starts as the normal folder copy, and SetFileCopyRoutine
// swaps it.
TFileCopyRoutine copyRoutine = CopyFileToFolder;

std::string LowerExt(const std::string& name) { return LowerCase(ExtractFileExt(name)); }

// Files that the machine may rewrite while they are copied are hashed from
// the copy, so that the sum matches what the archive holds.
bool IsHashAfterCopyFile(const std::string& name) {
  const std::string ext = LowerExt(name);
  // A file named just "nvram", with no extension, is matched on its whole lower-cased name.
  return ext == ".nvram" || ext == ".log" || ext == ".flp" || ext == ".iso" || LowerCase(name) == "nvram";
}

// A log keeps growing while it is copied; its copy counts as taken whole.
bool IsGrowingFile(const std::string& name) { return LowerExt(name) == ".log"; }

class TStopwatch {
 public:
  int Seconds() const {
    // A steady clock is used, so a change of the wall clock during a copy cannot distort the
    // duration. The result is truncated to whole seconds.
    return int(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string MachineFolder(const TjobWorker& job) { return ExtractFilePath(job.sVmx); }

// The failure of every pass whose .vmx has no folder part.
bool MachineFolderMissing(const TjobWorker& job) {
  if (!MachineFolder(job).empty()) return false;
  // The .vmx path is logged as the failed file, so the pass's failure shows in the archive log.
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail, job.sVmx, false);
  WriteToLog("The vmx file has no path" + job.sVmx);
  return true;
}

bool ContainsName(const TStringList& files, const std::string& name) {
  return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return SameText(f, name); });
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // This is a recursive match. A '*' either matches nothing or takes one character of the name and
  // tries again. A '?' matches any one character, and other characters match without regard to
  // case. For example, "*.vmsn" against "a.VMSN" works as follows: the '*' takes 'a', then ".vmsn"
  // matches letter by letter.
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*')
    return WildcardMatch(pattern.substr(1), name) || (!name.empty() && WildcardMatch(pattern, name.substr(1)));
  if (name.empty()) return false;
  if (pattern[0] != '?' && LowerCase(pattern.substr(0, 1)) != LowerCase(name.substr(0, 1))) return false;
  return WildcardMatch(pattern.substr(1), name.substr(1));
}

}  // namespace

void SetFileCopyRoutine(TFileCopyRoutine routine) {
  // Calling an empty std::function throws, so an empty routine is replaced by the default copy.
  copyRoutine = routine ? std::move(routine) : TFileCopyRoutine(CopyFileToFolder);
}

bool IsConfigurationFile(const std::string& sFile) {
  const std::string ext = LowerExt(sFile);
  return ext == ".vmx" || ext == ".vmxf" || ext == ".nvram" || ext == ".vmsd" || ext == ".plist" ||
         LowerCase(ExtractFileName(sFile)) == "nvram";
}

bool IsLockedMemoryFile(const std::string& sFile) {
  // The lock folder name is the whole file name plus ".lck", for example "vm.vmem.lck".
  return LowerExt(sFile) == ".vmem" && DirectoryExists(sFile + ".lck");
}

bool RenameCopiedVmx(const std::string& sFile) {
  const std::string bvn = ExtractFilePath(sFile) + TAppDB::ShortBvnFromVmx(sFile);
  // On failure the copy stays under its .vmx name, and BackupFile then reports that file as
  // failed.
  if (RenameFile(sFile, bvn)) return true;
  WriteToLog("Unable to rename " + sFile + " to " + bvn);
  return false;
}

void DiagnoseCopyFailure(const TjobWorker& job, uint64_t iSourceSize, uint64_t iCopySize) {
  const std::string drive = DrivePart(job.sTarget);
  const TMbFree free = TDiskFree::FreeSpaceMB(drive);
  std::string text = "Target disk free space check: ";
  if (free.bError) {
    text += "Unable to mount disk " + drive + ".";
    WriteToLog(text);
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail, "Lost connection to backup target " + drive,
                     false);
    return;
  }
  // Sizes are cut to whole MB by shifting 20 bits; for example, 3221225472 bytes gives 3072.
  const uint64_t sourceMB = iSourceSize >> 20;
  const uint64_t copyMB = iCopySize >> 20;
  // Unsigned: a copy larger than its source reads as a full disk.
  const bool ok = sourceMB - copyMB + 10 < free.iFreeSpace;
  // The check needs room for the part not yet copied plus 10 MB. For example, with source 3072,
  // copy 1000 and free 2000: 2072 + 10 = 2082 is not below 2000, so "Disk full" is logged.
  if (ok) text += "free space OK. ";
  text += "Disk = " + std::to_string(free.iFreeSpace) + "MB free, " + "File to copy = " + std::to_string(sourceMB) +
          "MB, copied " + std::to_string(copyMB) + "MB.";
  WriteToLog(text);
  if (ok)
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail,
                     "Possible hardware failure for backup disk or connection.", false);
  else
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail,
                     "Disk full, only " + std::to_string(free.iFreeSpace) + "MB free space left", false);
}

bool BackupFile(const TjobWorker& job, const std::string& sFolder, const std::string& sName, bool bSnapshot) {
  const std::string source = sFolder + sName;
  std::string destination = IncludeTrailingPathDelimiter(job.sTarget);
  // A missing source counts as a failure of the pass.
  if (!FileExists(source)) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail, sName, false);
    WriteToLog("File not found: " + source);
    return true;
  }
  WriteToLog("Backup file: " + source);
  // Measured before the copy. For files hashed after the copy, this value may be replaced by the
  // size actually checked.
  uint64_t size = FileSizeByName(source);
  std::string hash;
  const bool hashAfterCopy = IsHashAfterCopyFile(sName);
  int hashSeconds = 0;
  // Other files are hashed from the source before the copy, so their detail row carries the sum
  // from the start.
  if (!hashAfterCopy) {
    ShowJobStep(job, StepCalculatingMD5(sName));
    TStopwatch watch;
    hash = FileMD5Hash(source);
    hashSeconds = watch.Seconds();
    ShowJobStep(job, "");
  }

  // The returned number is the detail line under which the size and hash are later corrected.
  const int32_t line = TAppDB::UpdateBackupArchiveProcessingFile(job.ArchiveID, sName, size, true);
  std::string detailName = sName;
  // Snapshot files go into the sub-folder and are recorded with that prefix. Rotation and deletion
  // therefore find them under the same relative name.
  if (bSnapshot) {
    destination += std::string(BackupSnapshotFolder) + "/";
    detailName = std::string(BackupSnapshotFolder) + "/" + sName;
  }
  TAppDB::AddFileToArchiveDetails(job.ArchiveID, line, detailName, size, hash);

  const std::string copy = destination + sName;
  TStopwatch copyWatch;
  // The routine reports nothing; the size check below decides whether the copy succeeded.
  copyRoutine(source, destination);
  const int copySeconds = copyWatch.Seconds();

  if (hashAfterCopy) {
    ShowJobStep(job, StepCalculatingMD5(sName));
    TStopwatch watch;
    // The size to check the copy against: the source's as it is now, since
    // the machine may have rewritten it since it was measured; a growing log
    // can only be taken as far as it was copied.
    if (FileExists(copy)) {
      const uint64_t expected = IsGrowingFile(sName) ? FileSizeByName(copy) : FileSizeByName(source);
      if (expected != size) {
        TAppDB::UpdateArchiveDetailsFileSize(job.ArchiveID, line, expected);
        size = expected;
      }
      // The sum is taken from the copy, so it matches what the archive holds even if the source
      // changed. When the copy is missing, no sum is written and the size check below fails.
      hash = FileMD5Hash(copy);
      TAppDB::UpdateArchiveDetailsHash(job.ArchiveID, line, hash);
    }
    hashSeconds = watch.Seconds();
    ShowJobStep(job, "");
  }
  WriteToLog("Copied " + HumanReadableByteSize(size) + " in " + DurationToString(copySeconds) +
             ". Calculated MD5 hash in " + DurationToString(hashSeconds));
  TAppDB::IncrementBackupArchiveProcessedSize(job.ArchiveID);

  const uint64_t copySize = FileSizeByName(copy);
  // A copy counts as whole only when it exists and has exactly size bytes. For a growing log, size
  // was just set to the copy's own length, so it passes whenever the copy exists.
  const bool whole = FileExists(copy) && copySize == size;
  // A .vmx must also be renamed to its archive name. Only then is the file logged OK and false (no
  // failure) returned.
  if (whole && (LowerExt(sName) != ".vmx" || RenameCopiedVmx(copy))) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrOK, llDetail, sName, false);
    return false;
  }
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail, sName, false);
  if (whole) return true;  // a .vmx that could not take its archive name
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail, "Error: copied file is not the correct size.",
                   true);
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail,
                   "Source file size is " + std::to_string(size) + " and target file size is " +
                       std::to_string(copySize) + " bytes.",
                   true);
  DiagnoseCopyFailure(job, size, copySize);
  return true;
}

bool BackupConfigurationFiles(const TjobWorker& job, const TStringList& files) {
  // Stops at the first configuration file that fails; later ones are not tried.
  if (MachineFolderMissing(job)) return true;
  for (const std::string& name : files)
    if (IsConfigurationFile(name) && BackupFile(job, MachineFolder(job), name, false)) return true;
  return false;
}

bool BackupRunningVM(const TjobWorker& job, const TStringList& files) {
  if (MachineFolderMissing(job)) return true;
  const std::string folder = MachineFolder(job);
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrOK, llDetail, "Backup running VM", true);
  bool failed = false;
  const std::string n = std::to_string(files.size());
  // After a failure each remaining file still gets its progress line, but no further copy is
  // attempted.
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrOK, llDetail,
                     "Backup file " + std::to_string(i + 1) + " of " + n, true);
    // Configuration files were copied by the first pass. Memory files held by the running machine
    // are left out.
    if (IsConfigurationFile(name))
      TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrOK, llDetail, "Skipping pre backup file " + name, true);
    else if (IsLockedMemoryFile(folder + name))
      TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrOK, llDetail, "Skipping memory backing file " + name, true);
    else if (!failed)
      failed = BackupFile(job, folder, name, false);
  }
  return failed;
}

bool BackupSnapshotData(const TjobWorker& job, const TStringList& set) {
  const std::string snapshotFolder =
      IncludeTrailingPathDelimiter(job.sTarget) + std::string(BackupSnapshotFolder) + "/";
  // Any earlier content is cleared first. Whether the folder exists afterwards is what decides the
  // next step.
  if (DirectoryExists(snapshotFolder)) RemoveFolderTree(snapshotFolder);
  CreateFolderPath(snapshotFolder);
  if (!DirectoryExists(snapshotFolder)) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail, job.sVmx, false);
    WriteToLog("Unable to create the snapshot folder " + snapshotFolder);
    return true;
  }
  if (MachineFolderMissing(job)) return true;
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrOK, llDetail, "Backup snapshot data", true);
  bool failed = false;
  const std::string n = std::to_string(set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrOK, llDetail, "File " + std::to_string(i + 1) + " of " + n,
                     true);
    // Files come from the machine folder and land in the snapshot sub-folder, because bSnapshot is
    // true.
    if (!failed) failed = BackupFile(job, MachineFolder(job), set[i], true);
  }
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrOK, llDetail, "Finished backup snapshot data", true);
  return failed;
}

bool BackupFilesWithExtension(const std::string& sExt, const TjobWorker& job, const std::string& sFolder,
                              const TStringList& files) {
  for (const std::string& name : files)
    if (LowerExt(name) == sExt && BackupFile(job, sFolder, name, false)) return true;
  return false;
}

TStringList EnumerateNewFiles(const TStringList& files, const std::string& sVmx, const std::string& sPattern) {
  TStringList found;
  const std::string folder = ExtractFilePath(sVmx);
  // A .vmx without a folder part yields an empty list.
  if (folder.empty()) return found;
  for (const std::string& name : ListFolder(folder))
    if (FileExists(folder + name) && WildcardMatch(sPattern, name) && !ContainsName(files, name)) found.push_back(name);
  return found;
}

TStringList EnumerateBackupSnapshot(const TStringList& files, const std::string& sVmx) {
  TStringList set;
  // The order is: configuration files in list order first, then the .vmsn files, then the .vmem
  // files, each group in the folder's listing order.
  for (const std::string& name : files)
    if (IsConfigurationFile(name)) set.push_back(name);
  for (const char* pattern : {"*.vmsn", "*.vmem"})
    for (const std::string& name : EnumerateNewFiles(files, sVmx, pattern)) set.push_back(name);
  WriteToLog("Enumerated backup snapshot, " + std::to_string(set.size()) + " files.");
  return set;
}
