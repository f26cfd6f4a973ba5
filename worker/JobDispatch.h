// Which routine runs a job of each type, and the guard around every job.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/SharedTypes.h"

using TJobProcedure = std::function<void(TjobWorker& job)>;

struct TJobDispatchRow {
  TJobType JobType = jtUndefined;
  TJobProcedure Run;        // empty: this worker has no such job
  int64_t PauseAfterMs = 0;  // a wait inside the tick once the job has ended
};
using TJobDispatchTable = std::vector<TJobDispatchRow>;

// A scheduled backup is followed by this pause.
constexpr int64_t ScheduledBackupPauseMs = 21000;

// The worker's table: one row per job type.
const TJobDispatchTable& JobDispatchTable();

// Runs the job through its row of the table (the row's pause included); a
// job type without a row does nothing.
void DispatchJob(TjobWorker& job, const TJobDispatchTable& table);

// Runs one job so that it always ends: an exception that leaves the job is
// logged and, unless EndJob has already run, ends the job through EndJob with
// status 2 and "Error: " + class + ": " + message. A row without a routine
// ends the job the same way, naming the job type.
void RunGuardedJob(TjobWorker& job, const TJobProcedure& run);
