// The application database "zefa.db": every read and write of it goes through
// the class methods of TAppDB. The process holds one connection (opened by
// connectToSQLDatabase, closed by disconnectSQLDatabase); each operation runs
// its own statements on it through TDBQuery (core/AppDBQuery.h) and uses no
// transaction. A row that is not found is logged and answered with -1, an
// empty text or an empty record; engine errors raise EDatabaseError.
//
// The class spans several files, one per concern:
//   AppDB.cpp        the connection
//   AppDBSchema.cpp  version check, upgrade and clean-up
//   AppDBSystem.cpp  the one-row System table
//   AppDBTime.cpp    the time-stamp texts
//   AppDBSchedules.cpp  the Schedules and Jobs rows
//   AppDBQueue.cpp   the work queue
//   StoredSecrets.cpp  the enciphered columns
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/AppDBQuery.h"
#include "core/SharedTypes.h"
#include "core/WorkQueue.h"
#include "platform/Clock.h"

constexpr const char* DatabaseFileName = "zefa.db";
// The schema version that this program works with.
constexpr int32_t RequiredDatabaseVersion = 7;

class TAppDB {
 public:
  // Connection (AppDB.cpp).
  static void initSQLDatabaseObject();
  // Opens UserAppSupportPath + "zefa.db", which must exist.
  static void connectToSQLDatabase();
  static void disconnectSQLDatabase();
  // The open connection; raises EDatabaseError when there is none.
  static TDBConnection& Connection();

  // Schema (AppDBSchema.cpp).
  static int32_t SQLDatabaseVersion();
  static void UpdateSQLDatabase(int32_t iDBVersion);
  static void CleanupSQLDatabase();

  // The System row (AppDBSystem.cpp).
  static void SystemSetDatabaseVersion(int32_t iVersion);
  static void SystemSetUserID(const std::string& UserID, const std::string& Group, const std::string& FullName);
  static std::string SystemGetUserID();
  static void SystemSetFormSize(int32_t Width, int32_t Height);
  static TFormSizeRecord SystemGetFormSize();
  static void updateCurrentJob(bool bActive, int32_t ArchiveID, const std::string& sVmx, TJobType eJobType);
  static void updateCurrentJobProgress(int32_t iProgress);
  static TJobStatus readCurrentJob();
  static void updateLastBackupStatus(bool bJobOK, TDateTime dJobTime, const std::string& sJobName);
  static TLastJob readLastBackupStatus();
  static void setLastScheduleID(int32_t ID);
  static int32_t readLastScheduleID();
  static void setLastJobID(int32_t ID);
  static int32_t readLastJobID();
  static void setDefaultTarget(const std::string& sTarget);
  static std::string readDefaultTarget();
  static void updateEmailSettings(const TEmailSettingsItem& email);
  static TEmailSettingsItem readEmailSettings();

  // Schedules rows, keyed by the schedule's number (AppDBSchedules.cpp).
  static void AddSchedule(int32_t ID, const std::string& sDescription, TScheduleType eType);
  static void UpdateSchedule(int32_t ID, const TScheduleItem& ScheduleItem);
  static void markScheduleDeleted(int32_t ID);
  static TScheduleRecord FindScheduleByID(int32_t ID);

  // Jobs rows, keyed by the job entry's number and the schedule's number.
  static void AddVMJob(int32_t JobID, int32_t ScheduleID, int32_t VMID);
  static void UpdateVMJobScheduledDate(int32_t JobID, int32_t ScheduleID, TDateTime dtScheduled);
  static void UpdateVMJobBackupStart(int32_t JobID, int32_t ScheduleID, TDateTime dtLastRun);
  static void UpdateVMJobBackupEnds(int32_t JobID, int32_t ScheduleID, TDateTime dtLastRunFinished,
                                    int32_t eStatus);
  static void UpdateVMJobRotation(int32_t JobID, int32_t ScheduleID, int32_t rotation);
  static TVMJobRecord VMJobRecordForJobSchedule(int32_t JobID, int32_t ScheduleID);
  static void markVMJobDeleted(int32_t JobID, int32_t ScheduleID);

  // The work queue (AppDBQueue.cpp). A row is due from its DateTime on.
  static void AddVMJobToQueue(const std::string& sVmx, int32_t JobID, int32_t ArchiveID, int32_t ScheduleID,
                              const std::string& sTargetVolume, TJobType eJobType, TDateTime dtStart);
  // The row with exactly these values, or -1.
  static int32_t FindVMJobinWorkQueue(int32_t VMID, int32_t JobID, int32_t ScheduleID, TJobType eJobType,
                                      TDateTime dtStart);
  // The ID of the row to run now, or -1. Drops rows that are too old or that
  // cannot run, and right after the host started holds a late backup back
  // for 90 seconds.
  static int32_t HasJobQueued(bool bBackupEnabled);
  static TWorkQueueRecord WorkQueueRecordForID(int32_t ID);
  static void DeleteWorkQueueRecordByID(int32_t ID);
  static TBackupStatusRecord StatusRecordByID(int32_t ID);

 private:
  // Stored secrets (StoredSecrets.cpp): the key joins the codec constant, the
  // user id of the System row and the record value.
  static std::string EncryptStoredText(const std::string& plaintext, const std::string& recordValue);
  static std::string DecryptStoredText(const std::string& stored, const std::string& recordValue);
};

// The source of the host's uptime in minutes that HasJobQueued asks; an
// empty function restores HostUptimeMinutes.
void SetQueueUptimeSource(std::function<int32_t()> source);

// The ISO 8601 text of the System row's job times: the local clock time with
// milliseconds and a trailing "Z" (no zone conversion), e.g.
// "2024-03-05T14:07:09.042Z".
std::string DateToISO8601(TDateTime t);
// Reads database stamps with or without milliseconds and with or without a
// zone designator ("Z", "+01:00"), which is ignored: the clock time comes back
// unchanged. Raises EConvertError for anything else.
TDateTime ISO8601ToDate(const std::string& text);
bool TryISO8601ToDate(const std::string& text, TDateTime& result);
