// The restore job: one archived backup copied back into a new folder under
// the path that the user chose, "<machine folder name> - backup yyyy-mm-dd",
// every file checked against its detail line by size and, while hashing is
// on, by MD5. Type 3 restores the machine shut down; type 5 also restores the
// saved state taken under the temporary snapshot of a hot backup and points
// the restored .vmx at it. The archive is only read, and nothing that exists
// before the job is ever written to: the restore folder is always made new.
#pragma once

#include <string>

#include "core/SharedTypes.h"

// The job of types 3 and 5; its result is in the archive row.
void RestoreJob(TjobWorker& job);

// Makes job.sTarget + "/" + the machine folder's name + " - backup " + the
// backup's date, with " (n)" for the first n that is free when that name is
// taken, and stores its suffix in RestoreNameSuffix. Answers the folder
// without a trailing delimiter, "" (and an empty suffix) when it could not
// be made.
std::string CreateRestoreFolder(const TjobWorker& job, const TBackupArchiveRecord& archive);
// The last part of the machine's folder, without ".vmwarevm".
std::string VMPackageName(const std::string& sPath);
// Copies one archived file into the restore folder (a snapshot file flat,
// the .vmx from its ".bvn") and checks the copy; true when it failed. Every
// outcome leaves a Log row.
bool RestoreFile(const TjobWorker& job, const std::string& sSourceFolder, const std::string& sRestoreFolder,
                 const TBackupArchiveDetailRecord& detail);
// Appends RestoreNameSuffix to the display name of the restored .vmx.
void restoreChangeVMName(const std::string& sVmx);
// Points checkpoint.vmState of the restored .vmx (the file name of sVmx in
// the restore folder) at the state file, given by its archive name
// "backupSnapshot/<name>".
void RewriteCheckpointFile(const std::string& sRestoreFolder, const std::string& sVmx, const std::string& sStateFile);
// Renames the restored "<base>.bvn" to "<base>.vmx".
void RenameRestoredVmx(const std::string& sFile);
