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
//   AppDBMachines.cpp  VirtualMachines
//   AppDBLog.cpp     the job events of Log
//   AppDBSharedVM.cpp  the shared-VM mailbox row
//   AppDBArchive.cpp BackupArchive and BackupArchiveDetails
//   AppDBTargets.cpp BackupTargets
//   AppDBScheduledWork.cpp  the scheduled backups put into the work queue
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/AppDBQuery.h"
#include "core/MountRecords.h"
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

  // Machines (AppDBMachines.cpp), found by the exact text of their .vmx path.
  static void AddVirtualMachine(const std::string& sUUIDBios, const std::string& sVmx, const std::string& sName,
                                bool bIsShared, bool bUpdate);
  static bool UpdateVirtualMachinePassword(const std::string& sVmx, const std::string& sPassword);
  static int32_t VMIDforVirtualMachineVmx(const std::string& sVmx);
  // A machine that never got a pass phrase answers "0", the column default.
  static std::string PasswordVirtualMachineVmx(const std::string& sVmx);
  static TVMRecord VMRecordforID(int32_t VMID);
  // The machines 1, 2, 3 ... up to the first missing VMID.
  static TVMDetailList VMDetailList();

  // Job events (AppDBLog.cpp).
  static void WriteLog(int32_t ArchiveID, const std::string& sVmx, int32_t eProcess, int32_t eStatus, int32_t eLevel,
                       const std::string& sDescription, bool bTextLog);
  // Newest first.
  static TArchiveLogList LogArchiveDetailsList(int32_t ArchiveID);
  static void markLogDeleted(int32_t LogID, int32_t ArchiveID);

  // The shared-VM mailbox (AppDBSharedVM.cpp): one row that holds either the
  // worker's request (Status "Q") or the service's answer to it (Status "A").
  // Every write is conditional on the row still holding the Status, Vmx and
  // Task that the writer expects, so a write based on an outdated read
  // changes nothing: an answer that comes after its request was withdrawn or
  // replaced is dropped, and cannot be taken for the answer to another request.
  static TSharedVMRecord EmptySharedVMData();
  // The first row, texts trimmed; the empty record when there is none.
  static TSharedVMRecord ReadSharedVMData();
  // Writes VMR (texts trimmed) into the first row when that row still holds
  // expected's Status, Vmx and Task; an empty table counts as holding the empty
  // record and gets the row appended. Answers whether the row was written.
  static bool SetSharedVMData(const TSharedVMRecord& expected, const TSharedVMRecord& VMR);
  // The client: replaces whatever the row holds by the request (Status "Q",
  // stdOut empty, ExitCode 0). False only when the row kept changing under it.
  static bool PostSharedVMRequest(const std::string& sVmx, TSharedVMTask eTask);
  // The server: answers request (as it read it) with Status "A", its Vmx and
  // Task, stdOut and ExitCode 0; false when the row no longer holds it.
  static bool AnswerSharedVMRequest(const TSharedVMRecord& request, const std::string& stdOut);
  // The client after its time-out: empties the row while it still holds the
  // own unanswered request; false when it holds anything else (the answer,
  // if it arrived meanwhile, stays).
  static bool WithdrawSharedVMRequest(const std::string& sVmx, TSharedVMTask eTask);

  // Archive rows (AppDBArchive.cpp). Sizes are stored as decimal texts; one
  // that is not a number raises EConvertError when read.
  // Answers the new archive's ID, -1 when the machine is not known.
  static int32_t AddBackupArchive(const std::string& sVmx, int32_t ScheduleID, int32_t eStatus,
                                  const std::string& sTargetVolume, const std::string& sTargetPath, int32_t eJobType,
                                  uint64_t iTotalSize, TDateTime startDate);
  static void UpdateBackupArchive(const TjobWorker& job, int32_t eStatus, TDateTime dtStart, const std::string& sInfo);
  static void UpdateBackupArchiveStatus(int32_t ArchiveID, int32_t eStatus, TJobType eJobType);
  static void UpdateBackupArchiveDuration(int32_t ArchiveID, TDateTime dtStart, TDateTime dtEnd);
  static void UpdateBackupArchiveTotalSize(int32_t ArchiveID, uint64_t iTotalSize);
  static void UpdateBackupArchiveTarget(int32_t ArchiveID, const std::string& sTargetPath);
  static void UpdateBackupArchiveFileCount(int32_t ArchiveID, int32_t iFileCount);
  static void BackupArchiveZeroRunningTotals(const TjobWorker& job);
  // Answers the file count after the change, 0 when the archive is not found.
  static int32_t UpdateBackupArchiveProcessingFile(int32_t ArchiveID, const std::string& ProcessingFile,
                                                   uint64_t iFileSize, bool bIncrement);
  static void IncrementBackupArchiveProcessedSize(int32_t ArchiveID);
  static TBackupArchiveRecord BARecordforArchiveID(int32_t ArchiveID);
  static std::string BACommentforArchiveID(int32_t ArchiveID);
  static void updateBackupArchiveComments(int32_t ArchiveID, const std::string& Comments);
  static void updateBackupArchiveCompressState(int32_t ArchiveID, const std::string& sZipFileName, bool bCompressed,
                                               uint64_t iCompressedSize);
  static void markBackupArchiveDeleteStatus(int32_t ArchiveID, bool bDelete);
  // The archive that occupies a rotation slot (not marked deleted).
  static int32_t findArchiveIDforRotation(const std::string& sTargetPath);
  // An archive of the machine started within one second of startDate.
  static int32_t findArchiveIDforVMIDandStartTime(int32_t VMID, TDateTime startDate);

  // Detail rows, one per archived file, numbered 1, 2, 3 ... per archive.
  static void AddFileToArchiveDetails(int32_t ArchiveID, int32_t ID, const std::string& sFileName, uint64_t iFileSize,
                                      const std::string& Hash);
  static void UpdateArchiveDetailsHash(int32_t ArchiveID, int32_t LineID, const std::string& Hash);
  static void UpdateArchiveDetailsFileSize(int32_t ArchiveID, int32_t LineID, uint64_t iFileSize);
  static void markBackupArchiveDetailsDeleteStatus(int32_t ArchiveID, int32_t LineID, bool bDelete);
  // Lines 1, 2, 3 ... up to the first missing line number.
  static TBackupArchiveDetailList BackupArchiveDetailsList(int32_t ArchiveID);

  // The name under which an archive keeps a machine's .vmx, and back.
  static std::string ShortBvnFromVmx(const std::string& sVmxFileName);
  static std::string ShortVmxFromBvn(const std::string& sBvnFileName);

  // Backup targets (AppDBTargets.cpp), found by their mount point in the
  // canonical volume form; the share password is enciphered.
  static TTarget readBackupTargets();
  static bool hasBackupTargets();
  // The empty record (local and read-only set) when there is no such target.
  static TMountRecord MountRecordForMountPoint(const std::string& sFindMountPoint);
  static void addBackupTarget(const TMountRecord& mntItem);
  static void removeBackupTarget(const TMountRecord& mntItem);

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

  // Scheduled work (AppDBScheduledWork.cpp): queues for every machine of
  // "jobs.ini" the next run of its schedule that runs first, unless exactly
  // that row (machine, job, schedule, time to the millisecond, backup) is
  // queued already. A machine whose schedule data cannot be read is logged and
  // skipped.
  static void CalculateJobQueue();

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
