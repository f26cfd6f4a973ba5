/*
 * Reads and writes the BackupArchive summary rows and their BackupArchiveDetails file lines. Sizes
 * are stored as decimal texts through SizeText and read back through SizeFromText, which raises
 * EConvertError on any text it cannot take as a number. Most updates run through ChangeArchive,
 * whose count of changed rows tells whether the row existed; a missing row is only logged and the
 * call returns normally. While a backup runs, UpdateBackupArchiveProcessingFile records the file
 * in progress, IncrementBackupArchiveProcessedSize folds that file's size into ProcessedSize and
 * clears it, and BackupArchiveZeroRunningTotals resets these running fields.
 */
#include <optional>
#include <string>

#include "core/AppDB.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"

// A detail line is addressed by (BackupArchiveID, ID); should the pair occur
// twice, the first row is the line.
#define DETAIL_LINE \
  R"( WHERE rowid=(SELECT MIN(rowid) FROM "BackupArchiveDetails" WHERE "BackupArchiveID"=? AND "ID"=?))"

namespace {

// Plain decimal text, e.g. 4294967296 is stored as "4294967296", so the full 64-bit range survives
// without a numeric column type.
std::string SizeText(uint64_t size) { return std::to_string(size); }

// A size column that TryStrToUInt64 rejects fails the whole read with the text quoted in the
// message, instead of giving a default value.
uint64_t SizeFromText(const std::string& text) {
  uint64_t size;
  if (!TryStrToUInt64(text, size)) throw EConvertError("'" + text + "' is not a valid integer value");
  return size;
}

// The not-found helpers only write to the support log; the caller then returns its own default or
// simply returns.
void LogSummaryNotFound(int32_t ArchiveID, const char* operation) {
  WriteToLog("Unable to find Summary ID for " + std::to_string(ArchiveID) + " in " + operation);
}

void LogArchiveNotFound(int32_t ArchiveID, const char* operation) {
  WriteToLog("Unable to find Backup Archive " + std::to_string(ArchiveID) + " in " + operation);
}

void LogDetailLineNotFound(int32_t ArchiveID, int32_t LineID, const char* operation) {
  WriteToLog("Unable to find details line " + std::to_string(ArchiveID) + "," + std::to_string(LineID) + " in " +
             operation);
}

// Runs a statement that changes the row of one archive; false when there is none.
template <typename... Values>
bool ChangeArchive(const char* sql, const Values&... values) {
  // A zero count from Changes is taken to mean that the WHERE clause found no row.
  TDBQuery q(sql, values...);
  q.Execute();
  return q.Changes() > 0;
}

}  // namespace

int32_t TAppDB::AddBackupArchive(const std::string& sVmx, int32_t ScheduleID, int32_t eStatus,
                                 const std::string& sTargetVolume, const std::string& sTargetPath, int32_t eJobType,
                                 uint64_t iTotalSize, TDateTime startDate) {
  // An unknown .vmx path (VMID -1) adds no row and answers -1, which callers must test before
  // using the result as an archive ID.
  int32_t VMID = VMIDforVirtualMachineVmx(sVmx);
  if (VMID <= 0) {
    WriteToLog("Unable to find ID for " + sVmx + " in AddBackupArchive");
    return -1;
  }
  WriteToLog("Adding backup archive for VMID = " + std::to_string(VMID) + " in AddBackupArchive");
  WriteToLog("Total Size = " + HumanReadableByteSize(iTotalSize));
  // The target volume is stored in its canonical form, SourcePath keeps only the folder part of
  // the .vmx path, and HasLogDetails starts as true.
  TDBQuery insert(R"(INSERT INTO "BackupArchive" ("BackupDateTime", "VMID", "ScheduleID", "Status", "Volume", )"
                  R"("SourcePath", "TargetPath", "Type", "TotalSize", "HasLogDetails") )"
                  R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                  startDate, VMID, ScheduleID, eStatus, CanonicalVolume(sTargetVolume), ExtractFilePath(sVmx),
                  sTargetPath, eJobType, SizeText(iTotalSize), true);
  insert.Execute();
  // The engine tells which row this insert made; the last row of the table may
  // be another program's.
  int32_t ArchiveID = static_cast<int32_t>(insert.LastInsertRowID());
  WriteToLog("New Summary ID = " + std::to_string(ArchiveID) + " in AddBackupArchive");
  return ArchiveID;
}

void TAppDB::UpdateBackupArchive(const TjobWorker& job, int32_t eStatus, TDateTime dtStart, const std::string& sInfo) {
  // Duration is the number of seconds from dtStart up to the moment of this call, as
  // SecondsBetween counts them.
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "Status"=?, "Duration"=?, "Info"=? WHERE "ID"=?)", eStatus,
                     SecondsBetween(dtStart, Now()), sInfo, job.ArchiveID)) {
    LogSummaryNotFound(job.ArchiveID, "UpdateBackupArchive");
    return;
  }
  if (DebugMode)
    WriteToLog("Updating Summary ID " + std::to_string(job.ArchiveID) + "status" + std::to_string(eStatus) + " " +
               sInfo + " in UpdateBackupArchive");
}

void TAppDB::UpdateBackupArchiveStatus(int32_t ArchiveID, int32_t eStatus, TJobType eJobType) {
  // Only the status named QueuedStatus writes a text into Info, JobTypeToString(eJobType) followed
  // by " job."; every other status empties Info.
  constexpr int32_t QueuedStatus = 11;
  std::string info = eStatus == QueuedStatus ? JobTypeToString(eJobType) + " job." : "";
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "Status"=?, "Info"=? WHERE "ID"=?)", eStatus, info, ArchiveID))
    LogSummaryNotFound(ArchiveID, "UpdateBackupArchiveStatus");
}

void TAppDB::UpdateBackupArchiveDuration(int32_t ArchiveID, TDateTime dtStart, TDateTime dtEnd) {
  // Both ends are given by the caller, so the clock at call time plays no part, unlike in
  // UpdateBackupArchive.
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "Duration"=? WHERE "ID"=?)", SecondsBetween(dtStart, dtEnd),
                     ArchiveID)) {
    LogSummaryNotFound(ArchiveID, "UpdateBackupArchiveDuration");
    return;
  }
  if (DebugMode) WriteToLog("Updating Summary ID " + std::to_string(ArchiveID) + " in UpdateBackupArchiveDuration");
}

void TAppDB::UpdateBackupArchiveTotalSize(int32_t ArchiveID, uint64_t iTotalSize) {
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "TotalSize"=? WHERE "ID"=?)", SizeText(iTotalSize), ArchiveID))
    LogSummaryNotFound(ArchiveID, "UpdateBackupArchiveTotalSize");
}

void TAppDB::UpdateBackupArchiveTarget(int32_t ArchiveID, const std::string& sTargetPath) {
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "TargetPath"=? WHERE "ID"=?)", sTargetPath, ArchiveID))
    LogSummaryNotFound(ArchiveID, "UpdateBackupArchiveTarget");
}

void TAppDB::UpdateBackupArchiveFileCount(int32_t ArchiveID, int32_t iFileCount) {
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "FileCount"=? WHERE "ID"=?)", iFileCount, ArchiveID))
    LogSummaryNotFound(ArchiveID, "UpdateBackupArchiveFileCount");
}

void TAppDB::BackupArchiveZeroRunningTotals(const TjobWorker& job) {
  // ProcessedSize and FileSize are reset to the text '0', which SizeFromText can still read, and
  // ProcessingFile is emptied; TotalSize and FileCount stay as they are.
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "ProcessedSize"='0', "ProcessingFile"='', "FileSize"='0' )"
                     R"(WHERE "ID"=?)",
                     job.ArchiveID))
    LogSummaryNotFound(job.ArchiveID, "BackupArchiveZeroRunningTotals");
}

int32_t TAppDB::UpdateBackupArchiveProcessingFile(int32_t ArchiveID, const std::string& ProcessingFile,
                                                  uint64_t iFileSize, bool bIncrement) {
  std::optional<int32_t> fileCount;
  {
    // One statement both adds 1 or 0 to FileCount and returns the new count through RETURNING, so
    // no second read is needed; no returned row means there is no archive with this ID.
    TDBQuery q(R"(UPDATE "BackupArchive" SET "ProcessingFile"=?, "FileSize"=?, "FileCount"="FileCount"+? )"
               R"(WHERE "ID"=? RETURNING "FileCount")",
               ProcessingFile, SizeText(iFileSize), bIncrement ? 1 : 0, ArchiveID);
    if (q.Next()) fileCount = q.Integer(0);
  }
  if (!fileCount) {
    LogSummaryNotFound(ArchiveID, "UpdateBackupArchiveProcessingFile");
    // A missing archive answers 0, the same value as an archive whose count is still 0.
    return 0;
  }
  if (DebugMode)
    WriteToLog("Updating Summary ID " + std::to_string(ArchiveID) + " file " + ProcessingFile + " Size " +
               SizeText(iFileSize) + " in UpdateBackupArchiveProcessingFile");
  return *fileCount;
}

void TAppDB::IncrementBackupArchiveProcessedSize(int32_t ArchiveID) {
  std::optional<uint64_t> processed;
  {
    // The read and the write are two statements with no transaction between them: e.g.
    // ProcessedSize "1000" and FileSize "250" are read and "1250" is written back, with
    // ProcessingFile and FileSize cleared.
    TDBQuery q(R"(SELECT "ProcessedSize", "FileSize" FROM "BackupArchive" WHERE "ID"=?)", ArchiveID);
    // Either column failing SizeFromText raises EConvertError before anything is written.
    if (q.Next()) processed = SizeFromText(q.Text(0)) + SizeFromText(q.Text(1));
  }
  if (!processed) {
    LogSummaryNotFound(ArchiveID, "UpdateBackupArchiveProcessedSize");
    return;
  }
  // The change count is not checked here, because the row was found by the read just before.
  ChangeArchive(R"(UPDATE "BackupArchive" SET "ProcessedSize"=?, "ProcessingFile"='', "FileSize"='0' WHERE "ID"=?)",
                SizeText(*processed), ArchiveID);
  if (DebugMode)
    WriteToLog("Updating Summary ID " + std::to_string(ArchiveID) + " Size " + SizeText(*processed) +
               " in UpdateBackupArchiveProcessedSize");
}

TBackupArchiveRecord TAppDB::BARecordforArchiveID(int32_t ArchiveID) {
  TBackupArchiveRecord a;
  TDBQuery q(R"(SELECT "BackupDateTime", "VMID", "ScheduleID", "Type", "Status", "Volume", "TotalSize", )"
             R"("ProcessedSize", "SourcePath", "TargetPath", "Duration", "Info", "ProcessingFile", "FileSize", )"
             R"("FileCount", "HashCalc", "ZipFileName", "Compressed", "CompressedSize", "Deleted", "HasLogDetails" )"
             R"(FROM "BackupArchive" WHERE "ID"=?)",
             ArchiveID);
  // A missing row gives a default-constructed record; ID is set to ArchiveID only for a found row.
  if (!q.Next()) {
    LogSummaryNotFound(ArchiveID, "BackupLocationforArchiveID");
    return a;
  }
  // The stamp stays as its stored text and is not parsed back into a TDateTime.
  a.BackupDateTime = q.Text(0);
  a.VMID = q.Integer(1);
  a.ScheduleID = q.Integer(2);
  a.iType = q.Integer(3);
  a.Status = q.Integer(4);
  a.Volume = q.Text(5);
  // Every size column passes through SizeFromText, so one bad size text raises EConvertError from
  // the whole lookup.
  a.TotalSize = SizeFromText(q.Text(6));
  a.ProcessedSize = SizeFromText(q.Text(7));
  a.SourcePath = q.Text(8);
  a.TargetPath = q.Text(9);
  a.Duration = q.Integer(10);
  a.Info = q.Text(11);
  a.ProcessingFile = q.Text(12);
  a.FileSize = SizeFromText(q.Text(13));
  a.FileCount = q.Integer(14);
  a.HashCalc = q.Integer(15);
  a.ZipFileName = q.Text(16);
  a.bCompressed = q.YN(17);
  a.CompressedSize = SizeFromText(q.Text(18));
  a.Deleted = q.YN(19);
  a.HasLogDetails = q.YN(20);
  a.ID = ArchiveID;
  return a;
}

std::string TAppDB::BACommentforArchiveID(int32_t ArchiveID) {
  TDBQuery q(R"(SELECT "Comment" FROM "BackupArchive" WHERE "ID"=?)", ArchiveID);
  // An empty comment and a missing archive both answer an empty text; only the log tells them
  // apart.
  if (q.Next()) return q.Text(0);
  WriteToLog("Unable to find ID for " + std::to_string(ArchiveID) + " in BACommentforArchiveID");
  return "";
}

void TAppDB::updateBackupArchiveComments(int32_t ArchiveID, const std::string& Comments) {
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "Comment"=? WHERE "ID"=?)", Comments, ArchiveID))
    LogArchiveNotFound(ArchiveID, "updateBackupArchiveComments");
}

void TAppDB::updateBackupArchiveCompressState(int32_t ArchiveID, const std::string& sZipFileName, bool bCompressed,
                                              uint64_t iCompressedSize) {
  if (!ChangeArchive(R"(UPDATE "BackupArchive" SET "Compressed"=?, "ZipFileName"=?, "CompressedSize"=? )"
                     R"(WHERE "ID"=?)",
                     bCompressed, sZipFileName, SizeText(iCompressedSize), ArchiveID))
    LogArchiveNotFound(ArchiveID, "updateBackupArchiveCompressState");
}

void TAppDB::markBackupArchiveDeleteStatus(int32_t ArchiveID, bool bDelete) {
  // Marking deleted stamps DeletedDateTime with the current time; unmarking sets Deleted back to
  // 'N' and leaves the earlier DeletedDateTime in place.
  bool found = bDelete ? ChangeArchive(R"(UPDATE "BackupArchive" SET "Deleted"='Y', "DeletedDateTime"=? WHERE "ID"=?)",
                                       Now(), ArchiveID)
                       : ChangeArchive(R"(UPDATE "BackupArchive" SET "Deleted"='N' WHERE "ID"=?)", ArchiveID);
  if (!found) LogArchiveNotFound(ArchiveID, "markBackupArchiveDeleteStatus");
}

int32_t TAppDB::findArchiveIDforRotation(const std::string& sTargetPath) {
  // Only rows whose Deleted is 'N' count, so an archive marked deleted frees its slot; among
  // several live rows with this exact path, the lowest ID is answered.
  TDBQuery q(R"(SELECT "ID" FROM "BackupArchive" WHERE "TargetPath"=? AND "Deleted"='N' ORDER BY "ID" LIMIT 1)",
             sTargetPath);
  if (q.Next()) return q.Integer(0);
  WriteToLog("Unable to find Summary ID for " + sTargetPath + " in findArchiveIDforRotation");
  return -1;
}

int32_t TAppDB::findArchiveIDforVMIDandStartTime(int32_t VMID, TDateTime startDate) {
  // Stamps have a fixed width, so comparing the texts compares the moments.
  TDBQuery q(R"(SELECT "ID" FROM "BackupArchive" WHERE "VMID"=? AND "BackupDateTime">=? AND "BackupDateTime"<=? )"
             R"(ORDER BY "ID" LIMIT 1)",
             VMID, IncMilliSecond(startDate, -1000), IncMilliSecond(startDate, 1000));
  return q.Next() ? q.Integer(0) : -1;
}

void TAppDB::AddFileToArchiveDetails(int32_t ArchiveID, int32_t ID, const std::string& sFileName, uint64_t iFileSize,
                                     const std::string& Hash) {
  // Line numbers start at 1, so ID 0 is refused and only logged; BackupArchiveDetailsList also
  // leaves out lines that are not above 0.
  if (ID == 0) {
    WriteToLog("Error: adding file " + sFileName + " to the archive database.");
    return;
  }
  // HashType is 1 when a hash is given and 0 when Hash is empty; UpdateArchiveDetailsHash sets it
  // to 1 later.
  constexpr int32_t MD5HashType = 1;
  TDBQuery(R"(INSERT INTO "BackupArchiveDetails" ("BackupArchiveID", "ID", "FileName", "FileSize", "HashType", )"
           R"("Hash") VALUES (?, ?, ?, ?, ?, ?))",
           ArchiveID, ID, sFileName, SizeText(iFileSize), Hash.empty() ? 0 : MD5HashType, Hash)
      .Execute();
}

void TAppDB::UpdateArchiveDetailsHash(int32_t ArchiveID, int32_t LineID, const std::string& Hash) {
  // The hash, size and delete updates all address their line through DETAIL_LINE, so a duplicated
  // (archive, line) pair changes only its first row.
  if (!ChangeArchive(R"(UPDATE "BackupArchiveDetails" SET "HashType"=1, "Hash"=?)" DETAIL_LINE, Hash, ArchiveID,
                     LineID))
    LogDetailLineNotFound(ArchiveID, LineID, "UpdateArchiveDetailsHash");
}

void TAppDB::UpdateArchiveDetailsFileSize(int32_t ArchiveID, int32_t LineID, uint64_t iFileSize) {
  if (!ChangeArchive(R"(UPDATE "BackupArchiveDetails" SET "FileSize"=?)" DETAIL_LINE, SizeText(iFileSize), ArchiveID,
                     LineID))
    LogDetailLineNotFound(ArchiveID, LineID, "UpdateArchiveDetailsFileSize");
}

void TAppDB::markBackupArchiveDetailsDeleteStatus(int32_t ArchiveID, int32_t LineID, bool bDelete) {
  // As for the summary row, unmarking keeps the old DeletedDateTime.
  bool found = bDelete ? ChangeArchive(R"(UPDATE "BackupArchiveDetails" SET "Deleted"='Y', "DeletedDateTime"=?)"
                                       DETAIL_LINE, Now(), ArchiveID, LineID)
                       : ChangeArchive(R"(UPDATE "BackupArchiveDetails" SET "Deleted"='N')" DETAIL_LINE, ArchiveID,
                                       LineID);
  if (!found) LogDetailLineNotFound(ArchiveID, LineID, "markBackupArchiveDetailsDeleteStatus");
}

TBackupArchiveDetailList TAppDB::BackupArchiveDetailsList(int32_t ArchiveID) {
  TBackupArchiveDetailList list;
  // Rows come ordered by line number and then by insertion order, so for a repeated number the row
  // inserted first is the one kept.
  TDBQuery q(R"(SELECT "ID", "FileName", "FileSize", "HashType", "Hash", "Deleted" FROM "BackupArchiveDetails" )"
             R"(WHERE "BackupArchiveID"=? AND "ID">0 ORDER BY "ID", rowid)",
             ArchiveID);
  while (q.Next()) {
    int32_t line = q.Integer(0);
    if (!list.empty() && line == list.back().ID) continue;  // a repeated line number: the first row counts
    if (line != static_cast<int32_t>(list.size()) + 1) break;
    TBackupArchiveDetailRecord d;
    d.BackupArchiveID = ArchiveID;
    d.ID = line;
    d.FileName = q.Text(1);
    d.FileSize = SizeFromText(q.Text(2));
    d.HashType = q.Integer(3);
    d.Hash = q.Text(4);
    d.Deleted = q.YN(5);
    list.push_back(d);
  }
  return list;
}

std::string TAppDB::ShortBvnFromVmx(const std::string& sVmxFileName) {
  // Only the file name is kept, e.g. "web.vmx" becomes "web.bvn" and ShortVmxFromBvn turns it
  // back; the folder is dropped in both directions.
  return ChangeFileExt(ExtractFileName(sVmxFileName), ".bvn");
}

std::string TAppDB::ShortVmxFromBvn(const std::string& sBvnFileName) {
  return ChangeFileExt(ExtractFileName(sBvnFileName), ".vmx");
}
