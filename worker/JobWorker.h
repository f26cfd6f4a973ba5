// Job intake and the bookkeeping that every job of the worker does at its
// start and end: the archive row, the current job of the System row, the Jobs
// row of a scheduled backup, the last-backup result and the Log rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/SharedTypes.h"

// Process codes of the Log rows that the jobs write.
enum TLogProcess : int32_t {
  lpJob = 1,
  lpTakeSnapshot = 3,
  lpRemoveSnapshot = 4,
  lpCopy = 5,
  lpDelete = 6,
  lpRestore = 7,
  lpFinish = 8,
  lpCompress = 10,
  lpDecompress = 11
};

// Statuses of an archive row and of the Log rows.
enum TJobResult : int32_t {
  jrOK = 1,
  jrFailed = 2,
  jrNew = 3,
  jrRunning = 4,
  jrDeleted = 5,
  jrRestored = 6,
  jrCompressed = 8,
  jrDecompressed = 9
};

// Levels of the Log rows: the start and end rows and a few target problems
// are level 0, every other row level 1.
enum TLogLevel : int32_t { llJob = 0, llDetail = 1 };

// The job of this tick: the backupnow switch (used once), else the next due
// queue row. JobType 0 when there is none.
TjobWorker GetNextJob(bool bBackupEnabled);
// IsShared of the machine's row; false when the .vmx has none.
bool VmxIsShared(const std::string& sVmx);
// Called by every job once its archive row is known.
void StartJob(const TjobWorker& job);
// Called exactly once at the end of every job.
void EndJob(const TjobWorker& job, int32_t eStatus, const std::string& sInfo);
void UpdateLastBackupResult(const TjobWorker& job, int32_t eStatus, const std::string& sInfo);

// The step under way of a running job, shown in its archive row (status 4);
// an empty text clears it.
void ShowJobStep(const TjobWorker& job, const std::string& sStep);

// Step texts.
inline constexpr const char* StepTestSnapshot = "Test if Snapshot already exists.";
inline constexpr const char* StepCreatingSnapshot = "Creating Snapshot";
inline constexpr const char* StepRemovingSnapshot = "Removing Snapshot";
inline constexpr const char* StepStartingRestore = "Starting restore job";
inline constexpr const char* StepStartingCompress = "Starting compress job";
inline constexpr const char* StepStartingDecompress = "Starting decompress job";
std::string StepSnapshotRetry(int32_t iDelaySeconds, int32_t iRetriesLeft);
std::string StepCalculatingMD5(const std::string& sFileName);
std::string StepVerifyingFile(const std::string& sFileName);

// What StartJob and EndJob record of the job of this tick, so that the job
// guard can end a job that raised before its end: the job as StartJob last
// received it, and whether EndJob has been called since TrackJob.
struct TJobTrack {
  std::optional<TjobWorker> Started;
  bool Ended = false;
};
void TrackJob();
const TJobTrack& TrackedJob();
