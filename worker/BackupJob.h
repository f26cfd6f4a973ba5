// The backup job: one backup of one machine, scheduled or on demand, into the
// archive layout of a target volume:
//
//   <volume>/Brevane/Archive/<host>/<VMID>/<kind>/<schedule>/<slot>/   scheduled
//   <volume>/Brevane/Archive/<host>/<VMID>/OnDemand/<yyyymmddhhnnss>/   on demand
//
// The machine folder holds "vminfo.metadata" and the hint file, the schedule
// folder "schedule.metadata", the backup folder the copied files and
// "job.metadata". A scheduled backup reuses its rotation slot: the older
// backup there is deleted once every check that can refuse the new backup
// before it copies anything has passed.
#pragma once

#include <cstdint>
#include <string>

#include "core/MountRecords.h"
#include "core/SharedTypes.h"
#include "core/iniReader.h"

constexpr const char* ArchiveBaseFolderName = "Brevane/Archive";
constexpr const char* VMInfoMetadataFileName = "vminfo.metadata";
constexpr const char* ScheduleMetadataFileName = "schedule.metadata";
constexpr const char* LegacyJobMetadataFileName = "jobmetadata.ini";
// Room kept free on a target beyond the backup itself.
constexpr uint64_t TargetFreeSpaceMarginMB = 6144;

// The job of types 1 and 2; its result is in the archive row.
void BackupJob(TjobWorker& job);

// The volume of a job's target, connected when it is a share that is not.
TAutomount ConnectTargetVolume(const std::string& sVolume);
// Disconnects only a share that ConnectTargetVolume connected itself.
void DisconnectAutomountedVolume(const TAutomount& mount);

// The volume + "/Brevane/Archive/".
std::string ArchiveBaseFolder(const std::string& sVolume);
// The job with sTargetVolumeName, sTarget, sTargetJobBase and JobRotation
// filled; sTarget is empty when no folder could be made.
TjobWorker CreateTargetPath(const TjobWorker& job);
// The rotation slot of a scheduled backup, stored into its Jobs row at once;
// 0 for other jobs and without a Jobs row.
int32_t NextRotation(const TjobWorker& job);
// The local time now as yyyymmddhhnnss.
std::string TimeStampFolderName();
// The machine's name trimmed, the first of each of ? / \ * : ; removed, every
// "/" left removed too (the name must stay one file name), + ".hint".
std::string HintFileName(const std::string& sName);
void WriteVMMetadata(const TjobWorker& job, const std::string& sMachineFolder, int32_t VMID);
// Writes only for a scheduled backup with a schedule folder and a Jobs row.
void WriteScheduleMetadata(const TjobWorker& job);

// The files of the machine's folder that make up the machine, in listing order.
TStringList EnumerateVMPackage(const std::string& sVmx);

// Deletes the archive that occupies the rotation slot sTargetPath and marks
// it and its log rows deleted. Names from its rows that are not archive names
// are never used as paths.
void DeleteRotatedArchive(const std::string& sTargetPath);
void MarkArchiveLogDeleted(int32_t ArchiveID);
// The MiB that DeleteRotatedArchive would free for the archive: its files
// (or its zip) as they lie on the target now.
uint64_t ArchiveReleasedMB(int32_t ArchiveID);

// Whether the target of sTarget holds size + (running: the machine's memory)
// + the margin, with iReleasedMB counted as free (the old copy of the slot,
// not yet deleted).
bool TargetFreeSpaceCheck(const TjobWorker& job, uint64_t iSize, bool bRunning, uint64_t iReleasedMB = 0);
void CheckBaseBackupFolder(const TjobWorker& job);
