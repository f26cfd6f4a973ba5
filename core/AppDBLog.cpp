/*
 * Writes job events into the Log table and reads them back per archive; each event is tied to a
 * machine by its VMID and to an archive by its ID, and deleting only marks a row.
 */
#include <optional>
#include <string>

#include "core/AppDB.h"
#include "core/SupportLog.h"

void TAppDB::WriteLog(int32_t ArchiveID, const std::string& sVmx, int32_t eProcess, int32_t eStatus, int32_t eLevel,
                      const std::string& sDescription, bool bTextLog) {
  // An unknown .vmx drops the event completely, including the text log line.
  int32_t VMID = VMIDforVirtualMachineVmx(sVmx);
  if (VMID <= 0) {
    WriteToLog("Unable to find ID for " + sVmx + " in WriteLog");
    return;
  }
  TDBQuery(R"(INSERT INTO "Log" ("BackupDateTime", "VMID", "Process", "Status", "Level", "Description", )"
           R"("ArchiveID", "Deleted") VALUES (?, ?, ?, ?, ?, ?, ?, ?))",
           Now(), VMID, eProcess, eStatus, eLevel, sDescription, ArchiveID, false)
      .Execute();
  // The text log gets the description only when bTextLog asks for it and the text is not empty.
  if (bTextLog && !sDescription.empty()) WriteToLog(sDescription);
}

TArchiveLogList TAppDB::LogArchiveDetailsList(int32_t ArchiveID) {
  TArchiveLogList list;
  // Every row of the archive is returned, including those marked deleted, with the highest ID
  // first.
  TDBQuery q(
      "SELECT LOG.BackupDateTime as LogDate, \n"
      "LOG.VMID as VMID, \n"
      "LOG.Process as Process, \n"
      "LOG.Status as Status, \n"
      "LOG.Level as Level, \n"
      "LOG.Description as Description, \n"
      "LOG.Deleted as Deleted, \n"
      "LOG.DeletedDateTime as DeletedDate, \n"
      "LOG.ID as ID \n"
      "FROM Log LOG \n"
      "WHERE (LOG.ArchiveID = ?)\n"
      "ORDER BY LOG.ID DESC",
      ArchiveID);
  while (q.Next()) {
    TArchiveLogRecord row;
    row.BackupDateTime = q.Text(0);
    row.VMID = q.Integer(1);
    row.Process = q.Integer(2);
    row.Status = q.Integer(3);
    row.Level = q.Integer(4);
    row.Description = q.Text(5);
    row.Deleted = q.YN(6);
    row.DeletedDateTime = q.Text(7);
    row.ID = q.Integer(8);
    list.push_back(row);
  }
  return list;
}

void TAppDB::markLogDeleted(int32_t LogID, int32_t ArchiveID) {
  // The row's ArchiveID, read before the row is written.
  std::optional<int64_t> rowArchiveID;
  {
    TDBQuery q(R"(SELECT "ArchiveID" FROM "Log" WHERE "ID"=?)", LogID);
    if (q.Next()) rowArchiveID = q.Int64(0);
  }
  // The mark is set only when the row exists and belongs to the given archive; e.g. LogID 5 stored
  // under archive 3 but called with 4 is only logged.
  if (!rowArchiveID) {
    WriteToLog("The Log entry " + std::to_string(LogID) + ";" + std::to_string(ArchiveID) +
               " is not found in our database, markLogDeleted.");
  } else if (*rowArchiveID != ArchiveID) {
    WriteToLog("The Log entry " + std::to_string(LogID) + " is found, but the archiveID " + std::to_string(ArchiveID) +
               " did not match, markLogDeleted.");
  } else {
    TDBQuery(R"(UPDATE "Log" SET "Deleted"=?, "DeletedDateTime"=? WHERE "ID"=?)", true, Now(), LogID).Execute();
  }
}
