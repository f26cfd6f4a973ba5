// The copy of a machine's files into an archive: one file at a time through
// BackupFile (detail row, MD5 sum, copy, size check, diagnosis of a bad copy)
// and the passes of a backup that decide which files go and when to stop.
// Routines that copy answer true when they failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/SharedTypes.h"
#include "core/iniReader.h"

// Copies sFolder + sName into the job's sTarget, or into its "backupSnapshot"
// sub-folder when bSnapshot, and records it as a detail line of the archive.
// The machine's .vmx is kept in the archive as "<base>.bvn".
bool BackupFile(const TjobWorker& job, const std::string& sFolder, const std::string& sName, bool bSnapshot);

// First pass of a hot backup: the configuration files of the list, in list
// order, until the first failure.
bool BackupConfigurationFiles(const TjobWorker& job, const TStringList& files);
// Second pass of a hot backup, under the temporary snapshot: every file that
// is neither a configuration file nor a memory file held by the machine.
bool BackupRunningVM(const TjobWorker& job, const TStringList& files);
// Third pass of a hot backup: the set into a fresh "backupSnapshot" folder.
bool BackupSnapshotData(const TjobWorker& job, const TStringList& set);
// The files of the list whose lower-case extension is sExt (".vmsd").
bool BackupFilesWithExtension(const std::string& sExt, const TjobWorker& job, const std::string& sFolder,
                              const TStringList& files);

// The configuration files of the list, then the .vmsn and .vmem files of the
// machine's folder that the list does not hold (made by the snapshot).
TStringList EnumerateBackupSnapshot(const TStringList& files, const std::string& sVmx);
// The files of the machine's folder that match sPattern ("*" and "?", without
// regard to case) and are not in the list (names compared without regard to case).
TStringList EnumerateNewFiles(const TStringList& files, const std::string& sVmx, const std::string& sPattern);

bool IsConfigurationFile(const std::string& sFile);
// A .vmem file whose "<file>.lck" folder exists: the running machine holds it.
bool IsLockedMemoryFile(const std::string& sFile);

// Writes the likely cause of a copy of the wrong size: a full or a lost target.
void DiagnoseCopyFailure(const TjobWorker& job, uint64_t iSourceSize, uint64_t iCopySize);
// Renames the copied .vmx to "<base>.bvn", replacing an older file of that
// name; true when the .bvn holds the copy afterwards.
bool RenameCopiedVmx(const std::string& sFile);

// The copy that BackupFile runs (CopyFileToFolder). Tests replace it to make
// copies go wrong; an empty function restores it.
using TFileCopyRoutine = std::function<void(const std::string& fileName, const std::string& folder)>;
void SetFileCopyRoutine(TFileCopyRoutine routine);
