// Records and enums that several units exchange: the database layer, the
// worker and the desktop program. Enums keep their stored ordinals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Kinds of schedule, stored as ordinals 0 to 5; the archive sub-folders of
// kinds 1 to 5 are "Date", "Week", "Month", "Year" and "OnDemand".
enum TScheduleType : int32_t { stUndefined, stDate, stDayOfWeek, stDayOfMonth, stDayOfYear, stOnDemand };

// The job that the worker runs. The empty job (EmptyJobWorker) has empty
// texts, zero numbers and both times at 1999-09-09 00:00:00.000.
struct TjobWorker {
  std::string sVmx;
  TScheduleType ScheduleType = stUndefined;
  int32_t ScheduleID = 0;
  std::string sTargetVolumeName;
  std::string sTarget;
  std::string sTargetJobBase;
  int32_t JobID = 0;
  TJobType JobType = jtUndefined;
  int32_t Quota = 0;
  int32_t JobRotation = 0;
  int32_t ArchiveID = 0;
  TDateTime dtScheduled = TDateTime::Encode(1999, 9, 9);
  TDateTime dtStart = TDateTime::Encode(1999, 9, 9);
  bool bHotBackup = false;
};

inline TjobWorker EmptyJobWorker() { return TjobWorker{}; }

// A machine of the VirtualMachines table; one that was not found has VMID -1.
struct TVMRecord {
  int32_t VMID = -1;
  std::string UUIDBios;
  std::string Vmx;
  std::string Name;
  bool IsShared = false;
  std::string Comment;
  bool Deleted = false;
};

struct TVMDetailRecord {
  int32_t VMID = 0;
  std::string UUIDBios;
  std::string Vmx;
  std::string Name;
  std::string Comment;
  bool Deleted = false;
};
using TVMDetailList = std::vector<TVMDetailRecord>;

// One job event of the Log table.
struct TArchiveLogRecord {
  int32_t ID = 0;
  std::string BackupDateTime;  // the stored time stamp
  int32_t VMID = 0;
  int32_t Process = 0;
  int32_t Status = 0;
  int32_t Level = 0;
  std::string Description;
  bool Deleted = false;
  std::string DeletedDateTime;
};
using TArchiveLogList = std::vector<TArchiveLogRecord>;

// Tasks that the worker sends through the shared-VM mailbox, stored as ordinals.
enum TSharedVMTask : int32_t {
  svmtUndefined,
  svmtCreateSnapshot,
  svmtDeleteSnapshot,
  svmtListRunning,
  svmtListSnapshots,
  svmtToolsState,
  svmtStart,
  svmtSuspend,
  svmtShutdown
};

// The mailbox row: a request has Status "Q", an answer Status "A".
struct TSharedVMRecord {
  std::string Status;
  std::string Vmx;
  TSharedVMTask Task = svmtUndefined;
  std::string stdOut;
  int32_t ExitCode = 0;
};

// One archived backup; one that was not found has ID -1.
struct TBackupArchiveRecord {
  int32_t ID = -1;
  std::string BackupDateTime;  // the stored time stamp
  int32_t VMID = 0;
  int32_t ScheduleID = 0;
  int32_t iType = 0;  // TScheduleType ordinal
  int32_t Status = 0;
  std::string Volume;
  uint64_t TotalSize = 0;
  uint64_t ProcessedSize = 0;
  std::string SourcePath;
  std::string TargetPath;
  int32_t Duration = 0;
  std::string Info;
  std::string ProcessingFile;
  uint64_t FileSize = 0;
  int32_t FileCount = 0;
  int32_t HashCalc = 0;
  std::string ZipFileName;
  bool bCompressed = false;
  uint64_t CompressedSize = 0;
  bool Deleted = false;
  bool HasLogDetails = false;
};

// One file of an archived backup, addressed by (BackupArchiveID, ID).
struct TBackupArchiveDetailRecord {
  int32_t BackupArchiveID = 0;
  int32_t ID = 0;
  std::string FileName;
  uint64_t FileSize = 0;
  int32_t HashType = 0;  // 1: Hash is an MD5 digest
  std::string Hash;
  bool Deleted = false;
};
using TBackupArchiveDetailList = std::vector<TBackupArchiveDetailRecord>;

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
