// The temporary snapshot of a backup ("Brevane temporary snapshot"): test for
// a left-over one, take it, remove it, ask for the guest tools, check the
// machine's drive for room first, and the whole backup of a machine that is
// not running. Each operation picks its tool from the machine's .vmx: vmrun
// (through the shared-VM mailbox for a shared machine), or vmcli for an
// encrypted machine.
#pragma once

#include <cstdint>
#include <string>

#include "core/SharedTypes.h"
#include "core/iniReader.h"
#include "vmware/vmxReader.h"

// The temporary snapshot exists.
bool HasBackupSnapshot(const TjobWorker& job);
// Takes the temporary snapshot; true when it exists afterwards.
bool CreateBackupSnapshot(const TjobWorker& job, bool bRunning);
// Removes the temporary snapshot; true when it is still there afterwards.
bool RemoveBackupSnapshot(const TjobWorker& job);
bool HasToolsInstalled(const TjobWorker& job);
// Room on the machine's own drive for the snapshot: the memory of a running
// machine and a margin.
bool SnapshotFreeSpaceCheck(const TvmxHardwareData& vmx, bool bRunning);
// Free MiB of the drive that holds the path; 0 when it cannot be read.
uint64_t FreeSpaceMBOfDrive(const std::string& sPath);
// The backup of a machine that is shut down or suspended, optionally under a
// snapshot (setting ShutdownSnapshot); true when it failed.
bool BackupShutDownVM(const TjobWorker& job, const TStringList& files);
