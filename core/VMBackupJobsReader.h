// "jobs.ini" in the data folder: which machines are backed up and on which
// schedules. Section [jobs] holds one key "job" + N per machine entry (N its
// number, the value the machine's .vmx path), in the order they were added;
// each entry has a section of the same name with IsSelected and one key per
// schedule of the machine, named like the schedule's key in "schedules.ini",
// with the value "on". The file is read whole with the in-memory ini and
// changed key by key with the direct update.
//
// The class also finds the schedule of a machine that runs next; the next run
// of one schedule is TVMBackupSchedulesReader::ScheduleItemNextDateTime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SharedTypes.h"
#include "core/VMBackupSchedulesReader.h"
#include "core/iniReader.h"
#include "platform/Clock.h"

constexpr const char* JobsFileName = "jobs.ini";

struct TJobScheduledItem {
  std::string sScheduleID;  // the schedule's key, such as "schedule2"
  bool bEnabled = false;
};
using TJobScheduledList = std::vector<TJobScheduledItem>;

struct TJobItem {
  std::string fileName;  // the .vmx path
  bool FileExists = false;
  int32_t ID = -1;    // the entry's number
  std::string JobID;  // the entry's key, such as "job3"
  bool IsSelected = false;
  TJobScheduledList Scheduled;
};
using TJobList = std::vector<TJobItem>;

struct TVMBackupJobList {
  bool FileExists = false;
  std::string Encoding;  // always empty
  std::string Config;    // the path of the file read; empty when there was none
  TJobList Job;
  void Clear() { *this = TVMBackupJobList(); }
};

// The schedule of a machine that runs next, with the number of the machine's
// entry that names it.
struct TWQJobScheduleItem {
  int32_t JobID = 0;
  TScheduleItem ScheduleItem;
};

class TVMBackupJobsReader : public TiniReader {
 public:
  static std::string FileName();

  // The entries of the file in file order; a missing file gives FileExists
  // false and no entries.
  static TVMBackupJobList ReadJobs();
  // Adds an entry for a machine not yet listed. Its number is one above both
  // the database's JobLastID and every number the file already holds, so a
  // number is never given out twice.
  static void addVMtoJobList(const std::string& sVmx);
  // Removes the last entry of the machine; its Jobs rows stay.
  static void removeVMfromJobList(const std::string& sVmx);
  static void addScheduletoVM(const std::string& sVmx, const std::string& sScheduleID);
  static void removeSchedulefromVM(const std::string& sVmx, const std::string& sScheduleID);
  static void changeJobState(const std::string& sJobID, bool bSelected);
  static bool JobFileExists();
  static TVMBackupJobList EmptyJobList();

  // The machine's schedule (over all its entries) whose next run comes first;
  // the first one met wins a tie. JobID 0 with the empty schedule item (ID -1)
  // when none runs again. A schedule whose Jobs row holds a time stamp that
  // cannot be read is logged and passed over.
  static TWQJobScheduleItem NextJobScheduleItemForVM(const TJobList& Jobs, const TScheduleList& Schedules,
                                                     const std::string& sVmx);
  // The next run of the machine from both files, counted from each schedule's
  // own date and time; never when it has none.
  static TDateTime NextJobDateTimeForVmx(const std::string& sVmx);
};
