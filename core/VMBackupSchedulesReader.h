// "schedules.ini" in the data folder: the user's backup schedules. Section
// [schedules] holds one key "schedule" + N per schedule (N its number, the
// value its description), in the order they were added; each schedule has a
// section of the same name with its kind, days, time, date, repetition, quota
// and target. The file is read whole with the in-memory ini and changed key by
// key with the direct update; every change also reaches the schedule's row in
// the database.
//
// Dates and times use the fixed yyyy-mm-dd and hh:nn:ss profile in every
// program, so the desktop and the worker always read each other's texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SharedTypes.h"
#include "core/iniReader.h"
#include "platform/Clock.h"

constexpr const char* SchedulesFileName = "schedules.ini";

using TScheduleList = std::vector<TScheduleItem>;

struct TVMBackupSchedulesList {
  bool FileExists = false;
  std::string Encoding;  // always empty
  std::string Config;    // the path of the file read; empty when there was none
  TScheduleList Schedule;
  void Clear() { *this = TVMBackupSchedulesList(); }
};

// "Never" as a next run is 3000-01-01 00:00:00.000; every moment from the
// year 3000 on counts as never.
TDateTime NeverDateTime();
bool IsNever(TDateTime t);

// The lines of the default file.
using TDefaultSchedule = std::vector<std::string>;

class TVMBackupSchedulesReader : public TiniReader {
 public:
  static std::string FileName();

  // The schedules of the file in file order. The desktop program (no AppName)
  // first writes the default file when there is none; elsewhere a missing file
  // gives FileExists false and no schedules. A schedule whose Days cannot be
  // read is logged and left out.
  static TVMBackupSchedulesList ReadSchedules();
  // Adds a schedule that holds only Unlimited=false and answers its key; a
  // schedule with the same description (trimmed, case counts) is answered
  // instead and nothing is written.
  static std::string addtoSchedulesList(const std::string& sDescription);
  static void updateSchedule(const std::string& sScheduleID, const TScheduleItem& ScheduleItem);
  static void removefromSchedulesList(const std::string& sScheduleID);
  // Removes the last schedule with this description from the file only.
  static void removefromSchedulesListByDescription(const std::string& sDescription);

  // -1 without the prefix "schedule" (case counts) or a number after it, -2
  // when what follows is not an integer.
  static int32_t ParseIDFromScheduleID(const std::string& sScheduleID);
  // "1,3, 5" gives {1, 3, 5}; numbers beyond 0 to 63 are ignored; a part that
  // is not an integer (also one with a blank before its comma) raises
  // EConvertError.
  static TScheduleDays StringToDays(const std::string& S);
  // The numbers 1 to 32 of the set, ascending, joined by ",".
  static std::string DaysToString(const TScheduleDays& Days);
  static TScheduleItem GetEmptyScheduleItem();
  // The last item with this key (case counts), else the empty item.
  static TScheduleItem findScheduleListItemByID(const TScheduleList& ScheduleList, const std::string& sID);
  static TScheduleItem ScheduleItemForScheduleID(const TVMBackupSchedulesList& Schedules,
                                                 const std::string& sSchedule);
  // Compares everything but ScheduleID and ID; the description trimmed.
  static bool HasScheduleItemChanged(const TScheduleItem& OldSchedule, const TScheduleItem& updSchedule);

  // The next run of the schedule after Now() (VMBackupSchedulesNextRun.cpp),
  // or NeverDateTime(). sScheduled, when not empty, is the ISO 8601 time at
  // which the last run was scheduled; an unlimited date schedule counts on
  // from it. Raises EConvertError when a date schedule's sScheduled is not a
  // time stamp.
  static TDateTime ScheduleItemNextDateTime(const TScheduleItem& ScheduleItem, const std::string& sScheduled);

 private:
  static void WriteDefaultSchedules();
};
