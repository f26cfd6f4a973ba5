/*
 * Removes one archived backup from its target volume and marks it deleted in the database.
 * DeleteJob starts the job and loads the archive row. DeleteArchive then connects the archive's
 * volume, reads the detail lines and ends one of three ways: failed when the volume cannot be
 * reached, the empty-folder path when there are no detail lines, or DeleteArchiveWithFiles
 * otherwise. That last path removes either the zip or each listed file plus the snapshot folder.
 * Only when nothing listed stayed does it go on to the metadata files, the backup folder and
 * EndDeleted. Any earlier failure ends the job as failed with "Errors while Deleting" and leaves
 * the rows unmarked.
 */
#include "worker/DeleteJob.h"

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "worker/ArchiveFiles.h"
#include "worker/BackupJob.h"
#include "worker/JobWorker.h"
#include "worker/WorkerProcess.h"

namespace {

constexpr const char* kDeleted = "Deleted";
constexpr const char* kErrorsWhileDeleting = "Errors while Deleting";

// The archive row keeps the end status before it is marked deleted.
void EndDeleted(const TjobWorker& job) {
  EndJob(job, jrDeleted, kDeleted);
  TAppDB::markBackupArchiveDeleteStatus(job.ArchiveID, true);
  MarkArchiveLogDeleted(job.ArchiveID);
}

void RemoveBackupFolder(const std::string& folder) {
  // A folder that cannot be removed is only logged, and the job still ends as it otherwise would.
  if (!RemoveEmptyFolder(folder)) WriteToLog("Error: Unable to delete folder " + folder);
}

void WriteFileRow(const TjobWorker& job, int32_t eStatus, const std::string& sFileName) {
  // The last flag is true only for rows of status OK.
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpDelete, eStatus, llDetail, sFileName, eStatus == jrOK);
}

// An archive without detail lines leaves at most its empty folder.
void DeleteArchiveWithoutFiles(const TjobWorker& job, const TBackupArchiveRecord& archive,
                               const std::string& folder) {
  TAppDB::updateCurrentJob(true, job.ArchiveID, job.sVmx, job.JobType);
  WriteToLog("Warning: Deleting a job that has no files.");
  // When the folder is not an archive folder of the volume, or is already gone, nothing is
  // removed, yet the archive still ends as deleted.
  if (IsArchiveFolder(archive.Volume, folder) && DirectoryExists(folder)) {
    WriteToLog("Removing folder " + folder);
    RemoveBackupFolder(folder);
  }
  EndDeleted(job);
}

// Deletes the files of the detail lines in order and stops at the first that
// stays; a file that is already gone is passed over and its line stays as it is.
bool DeleteArchivedFiles(const TjobWorker& job, const std::string& folder, const TBackupArchiveDetailList& details) {
  for (const TBackupArchiveDetailRecord& d : details) {
    const std::string path = ArchivedFilePath(folder, d.FileName);
    // A refused name ends the loop; files removed before it stay removed and their lines stay
    // marked.
    if (!IsArchivedFileName(folder, d.FileName)) {
      LogRefusedArchiveFile(path);
      WriteFileRow(job, jrFailed, d.FileName);
      return false;
    }
    // A missing file gets no Log row, no deleted mark and no processed count.
    if (!FileExists(path)) continue;
    // The size is read while the file still exists.
    TAppDB::UpdateBackupArchiveProcessingFile(job.ArchiveID, d.FileName, FileSizeByName(path), false);
    // Success is judged by the existence check below, not by this call's result.
    DeleteFile(path);
    // Advanced whether or not the file went.
    TAppDB::IncrementBackupArchiveProcessedSize(job.ArchiveID);
    if (FileExists(path)) {
      WriteToLog("Error: Unable to delete file " + path);
      WriteFileRow(job, jrFailed, d.FileName);
      return false;
    }
    // The line is marked only once the file is confirmed gone.
    TAppDB::markBackupArchiveDetailsDeleteStatus(job.ArchiveID, d.ID, true);
    WriteFileRow(job, jrOK, d.FileName);
  }
  return true;
}

void RemoveSnapshotFolder(const std::string& folder) {
  const std::string path = folder + BackupSnapshotFolder + PathDelim;
  if (!DirectoryExists(path)) return;
  WriteToLog("Snapshot folder " + path + " exists, removing files.");
  // When RemoveFolderTree returns true the function ends here; on false a second attempt removes
  // the folder as an empty one.
  if (RemoveFolderTree(path)) return;
  WriteToLog(path + " is empty, time to delete the folder.");
  if (!RemoveEmptyFolder(path)) WriteToLog("Error: Unable to delete folder " + path);
}

// False when something of the archive stayed on the target.
bool DeleteArchiveContents(const TjobWorker& job, const TBackupArchiveRecord& archive, const std::string& folder,
                           const TBackupArchiveDetailList& details) {
  if (!IsArchiveFolder(archive.Volume, folder)) {
    WriteToLog("Error: Unable to delete backup at " + folder + ", it is not a backup folder of volume " +
               archive.Volume);
    return false;
  }
  // A compressed archive is removed through its zip, and a failure is logged under the zip's name.
  if (archive.bCompressed) {
    if (DeleteArchiveZip(archive, folder, details)) return true;
    WriteFileRow(job, jrFailed, archive.ZipFileName);
    return false;
  }
  const bool deleted = DeleteArchivedFiles(job, folder, details);
  // Runs even when file deletion stopped early, but the result still reports only the files.
  RemoveSnapshotFolder(folder);
  return deleted;
}

void DeleteArchiveWithFiles(const TjobWorker& job, const TBackupArchiveRecord& archive, const std::string& folder,
                            const TBackupArchiveDetailList& details) {
  // The totals start from zero before the per-file increments.
  TAppDB::BackupArchiveZeroRunningTotals(job);
  if (!DeleteArchiveContents(job, archive, folder, details)) {
    EndJob(job, jrFailed, kErrorsWhileDeleting);
    return;
  }
  // Metadata files and the folder go only after the contents are gone, so a failed delete leaves
  // them in place.
  DeleteArchiveMetadataFiles(folder);
  RemoveBackupFolder(folder);
  EndDeleted(job);
}

void DeleteArchive(const TjobWorker& job, const TBackupArchiveRecord& archive) {
  const TAutomount mount = ConnectTargetVolume(archive.Volume);
  // The trailing delimiter lets the snapshot path and file paths be formed by plain concatenation.
  const std::string folder = IncludeTrailingPathDelimiter(archive.TargetPath);
  WriteToLog("Deleting backup at " + folder);
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(archive.ID);
  // Without its volume the archive's files cannot be reached, and a row marked
  // deleted would lose them for good.
  if (!mount.bConnected) EndJob(job, jrFailed, "Unable to connect to Volume " + archive.Volume);
  else if (details.empty()) DeleteArchiveWithoutFiles(job, archive, folder);
  else DeleteArchiveWithFiles(job, archive, folder, details);
  // Runs on every path, whether or not the connect succeeded.
  DisconnectAutomountedVolume(mount);
}

}  // namespace

void DeleteJob(TjobWorker& job) {
  WriteToLog(FrameBlankLine());
  WriteToLog(FrameRuleLine());
  WriteToLog("Starting Delete Job");
  StartJob(job);
  TAppDB::updateCurrentJob(true, job.ArchiveID, job.sVmx, job.JobType);
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
  // The job is the current job already; only EndJob clears that mark.
  if (archive.ID <= 0) EndJob(job, jrFailed, "Error: archive not found.");
  else DeleteArchive(job, archive);
  WriteToLog(FrameBlankLine());
  WriteToLog(FrameRuleLine());
  WriteToLog("");
}
