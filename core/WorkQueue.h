// The record of one work-queue row, shared by the database layer, the
// worker's job intake and the desktop's queue screen.
#pragma once

#include <cstdint>
#include <string>

#include "core/SharedTypes.h"

// One WorkQueue row; the record of a row that was not found has ID -1.
struct TWorkQueueRecord {
  int32_t ID = -1;
  std::string ScheduledDateTime;  // the DateTime column as stored
  TJobType JobType = jtUndefined;
  int32_t VMID = 0;
  int32_t JobID = 0;
  int32_t ScheduleID = 0;
  int32_t ArchiveID = 0;
  std::string sTargetPath;
};
