// Records and enums that several units exchange: the database layer, the
// worker and the desktop program. Enums keep their stored ordinals.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"

// Kinds of work in the queue and in the worker, stored as ordinals 0 to 7.
enum TJobType : int32_t {
  jtUndefined,
  jtBackup,
  jtOnDemand,
  jtRestore,
  jtDelete,
  jtRestoreRunning,
  jtZip,
  jtUnZip
};

// TLS is STARTTLS after the greeting, SSL is TLS from the start.
enum TSmtpEncryption : int32_t { smtpNoEncryption, smtpTLS, smtpSSL };

// The job that the worker runs at this moment, as the desktop reads it.
struct TJobStatus {
  bool JobActive = false;
  int32_t JobArchiveID = 0;
  std::string JobVmx;
  std::string JobStartTime;  // the stored ISO 8601 text
  TJobType JobType = jtUndefined;
  int32_t JobProgress = 0;
  bool JobCancelled = false;
};

// The result of the last backup.
struct TLastJob {
  bool JobOK = false;
  std::string JobTime;  // the stored ISO 8601 text
  std::string JobName;
};

struct TEmailSettingsItem {
  std::string senderName;
  std::string senderAddress;
  std::string recipientName;
  std::string recipientAddress;
  std::string smtpServer;
  int32_t smtpServerPort = 0;
  TSmtpEncryption smtpServerEncryption = smtpNoEncryption;
  std::string smtpLoginID;
  std::string smtpPassword;
  bool emailOnSuccess = false;
  std::string emailSuccess;
  bool emailOnFail = false;
  std::string emailFail;
  bool emailOnWarning = false;
  std::string emailWarning;
};

// Client size of the desktop program's window.
struct TFormSizeRecord {
  int32_t Width = 0;
  int32_t Height = 0;
};

// Kinds of schedule, stored as ordinals 0 to 5.
enum TScheduleType : int32_t { stUndefined, stDate, stDayOfWeek, stDayOfMonth, stDayOfYear, stOnDemand };

// The days of a schedule: numbers 0 to 63 held as a 64-bit set. 1 to 7 are
// Monday to Sunday, 1 to 31 days of the month, 32 the last day of the month.
struct TScheduleDays {
  uint64_t Mask = 0;

  bool Contains(int day) const { return day >= 0 && day < 64 && (Mask >> day & 1) != 0; }
  // Numbers outside 0 to 63 are ignored.
  void Include(int day) {
    if (day >= 0 && day < 64) Mask |= uint64_t(1) << day;
  }
  bool Empty() const { return Mask == 0; }
  bool operator==(const TScheduleDays&) const = default;
};

// One schedule as "schedules.ini" holds it.
struct TScheduleItem {
  std::string ScheduleID;  // the key, such as "schedule3"
  int32_t ID = -1;         // its number
  std::string Description;
  TScheduleType eType = stDate;
  TDateTime dDate;
  TDateTime Time;  // the time of day
  int32_t iRepeatAfter = 0;
  int32_t iRepeatTimes = 0;
  int32_t iQuota = 0;
  bool bUnlimited = false;
  TScheduleDays Days;
  std::string sTarget;
};

// A schedule as the database keeps it.
struct TScheduleRecord {
  int32_t ID = -1;
  std::string Description;
  TScheduleType ScheduleType = stUndefined;
  std::string Scheduled;  // the Date column as stored
  int32_t RepeatAfter = 0;
  int32_t RepeatTimes = 0;
  int32_t Quota = 0;
  bool Unlimited = false;
  TScheduleDays Days;
  std::string TargetVolume;
  bool Deleted = false;
};

// The link of a machine's job entry to a schedule, with its run data.
struct TVMJobRecord {
  int32_t JobID = -1;
  int32_t ScheduleID = -1;
  int32_t VMID = -1;
  int32_t Rotation = 0;
  std::string Scheduled;  // stored time stamps
  bool ScheduledRan = false;
  std::string lastRun;
  int32_t lastRunStatus = 0;
  std::string lastRunFinished;
  bool Deleted = false;
};

// One row of BackupStatus.
struct TBackupStatusRecord {
  int32_t ID = -1;
  std::string Description;
};
