// Archive rows (one per backup) and their detail lines (one per file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/AppDB.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Exceptions.h"
#include "tests/support/TestDatabase.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Reads one column of an archive row as text, binding the id as a parameter. "<no row>" tells a
// missing row apart from empty text.
std::string Column(const char* column, int32_t archiveID) {
  std::string sql = std::string("SELECT \"") + column + "\" FROM \"BackupArchive\" WHERE \"ID\"=?";
  TDBQuery q(sql.c_str(), archiveID);
  return q.Next() ? q.Text(0) : "<no row>";
}

// A fixture that registers one machine, which gets VMID 1, and fixes the clock at now, so
// durations and delete times come out as exact values.
class ArchiveTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    TAppDB::AddVirtualMachine("", vmx, "Win10", false, false);
    SetClock([this] { return now; });
  }
  // A new backup archive of the machine, the log lines of its making dropped.
  int32_t NewArchive(uint64_t totalSize = 0) {
    // Schedule 2, status 3 and date type; linesBefore is then set so NewLines skips the lines
    // logged by the insert.
    int32_t id = TAppDB::AddBackupArchive(vmx, 2, 3, "/media/backup", "/media/backup/Brevane/Archive/x/", stDate,
                                          totalSize, start);
    linesBefore = LoggedLines().size();
    return id;
  }
  // Debug lines go to a log of their own.
  void StartDebugMode() {
    DebugMode = true;
    linesBefore = LoggedLines().size();
  }
  // Returns only the lines logged since linesBefore was last set.
  std::vector<std::string> NewLines() const {
    auto lines = LoggedLines();
    return std::vector<std::string>(lines.begin() + linesBefore, lines.end());
  }
  const std::string vmx = "/vms/Win10/Win10.vmx";
  TDateTime start = TDateTime::Encode(2024, 3, 5, 10, 0, 0, 0);
  // now is 1 min 5.999 s after start.
  TDateTime now = TDateTime::Encode(2024, 3, 5, 10, 1, 5, 999);
  size_t linesBefore = 0;
};

}  // namespace

// On an empty database the first archive gets id 1. The four log lines come in order: the machine
// insert, the archive insert, the size and the new id.
TEST_F(ArchiveTest, AddBackupArchiveWritesTheRowAndAnswersItsId) {
  uint64_t total = 5'000'000'000ULL;
  int32_t id = TAppDB::AddBackupArchive(vmx, 4, 3, "/media/backup/", "/media/backup/Brevane/Archive/host/001/", stDate,
                                        total, start);
  EXPECT_EQ(id, 1);
  EXPECT_THAT(LoggedLines(), ElementsAre("Adding VM " + vmx + " to our database.",
                                         "Adding backup archive for VMID = 1 in AddBackupArchive",
                                         "Total Size = " + HumanReadableByteSize(total),
                                         "New Summary ID = 1 in AddBackupArchive"));
  TBackupArchiveRecord a = TAppDB::BARecordforArchiveID(id);
  EXPECT_EQ(a.ID, 1);
  EXPECT_EQ(a.BackupDateTime, "2024-03-05T10:00:00.000");
  EXPECT_EQ(a.VMID, 1);
  EXPECT_EQ(a.ScheduleID, 4);
  EXPECT_EQ(a.iType, stDate);
  EXPECT_EQ(a.Status, 3);
  EXPECT_EQ(a.Volume, "/media/backup") << "volumes are kept in their canonical form";
  // The source path is the folder of the machine's vmx file.
  EXPECT_EQ(a.SourcePath, "/vms/Win10/");
  EXPECT_EQ(a.TargetPath, "/media/backup/Brevane/Archive/host/001/");
  EXPECT_EQ(a.TotalSize, total);
  EXPECT_EQ(a.ProcessedSize, 0u);
  EXPECT_EQ(a.FileSize, 0u);
  EXPECT_TRUE(a.HasLogDetails);
  EXPECT_FALSE(a.bCompressed);
  EXPECT_FALSE(a.Deleted);
  // The total is stored as decimal text, even though it exceeds 32 bits.
  EXPECT_EQ(Column("TotalSize", id), "5000000000");
}

TEST_F(ArchiveTest, TheNewIdIsTheInsertedRowsEvenWhenAnotherRowFollowsAtOnce) {
  // Another program (the import) appends an archive with the same start time
  // right behind ours: the last row of the table is not ours.
  TDBQuery(R"(CREATE TRIGGER "ImportAlongside" AFTER INSERT ON "BackupArchive" WHEN NEW."Status"=3 BEGIN )"
           R"(INSERT INTO "BackupArchive" ("BackupDateTime", "VMID", "Status") VALUES (NEW."BackupDateTime", 1, 7); )"
           R"(END)")
      .Execute();
  int32_t id = TAppDB::AddBackupArchive(vmx, 0, 3, "/media/backup", "/t/", stOnDemand, 10, start);
  // The trigger inserts row 2 while row 1 is being inserted, yet the answer is still 1, so the id
  // comes from the inserted row rather than the table's last row.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(Column("Status", id), "3");
  EXPECT_EQ(Column("Status", 2), "7");
  EXPECT_EQ(LoggedLines().back(), "New Summary ID = 1 in AddBackupArchive");
}

TEST_F(ArchiveTest, AnUnknownMachineGetsNoArchive) {
  EXPECT_EQ(TAppDB::AddBackupArchive("/vms/other.vmx", 0, 3, "/media/backup", "/t/", stDate, 0, start), -1);
  EXPECT_EQ(LoggedLines().back(), "Unable to find ID for /vms/other.vmx in AddBackupArchive");
  EXPECT_EQ(Column("ID", 1), "<no row>");
}

// Each call names archive 99, which does not exist, and must add exactly one log line with the
// text given here, including the method name that text carries.
TEST_F(ArchiveTest, EveryUpdateOfAMissingArchiveIsLoggedAndChangesNothing) {
  int32_t id = NewArchive();
  TjobWorker job = EmptyJobWorker();
  job.ArchiveID = 99;
  struct Case {
    std::function<void()> call;
    std::string line;
  };
  const Case cases[] = {
      {[&] { TAppDB::UpdateBackupArchive(job, 1, start, "done"); },
       "Unable to find Summary ID for 99 in UpdateBackupArchive"},
      {[] { TAppDB::UpdateBackupArchiveStatus(99, 11, jtZip); },
       "Unable to find Summary ID for 99 in UpdateBackupArchiveStatus"},
      {[&] { TAppDB::UpdateBackupArchiveDuration(99, start, now); },
       "Unable to find Summary ID for 99 in UpdateBackupArchiveDuration"},
      {[] { TAppDB::UpdateBackupArchiveTotalSize(99, 5); },
       "Unable to find Summary ID for 99 in UpdateBackupArchiveTotalSize"},
      {[] { TAppDB::UpdateBackupArchiveTarget(99, "/x/"); },
       "Unable to find Summary ID for 99 in UpdateBackupArchiveTarget"},
      {[] { TAppDB::UpdateBackupArchiveFileCount(99, 3); },
       "Unable to find Summary ID for 99 in UpdateBackupArchiveFileCount"},
      {[&] { TAppDB::BackupArchiveZeroRunningTotals(job); },
       "Unable to find Summary ID for 99 in BackupArchiveZeroRunningTotals"},
      {[] { EXPECT_EQ(TAppDB::UpdateBackupArchiveProcessingFile(99, "a.vmdk", 5, true), 0); },
       "Unable to find Summary ID for 99 in UpdateBackupArchiveProcessingFile"},
      {[] { TAppDB::IncrementBackupArchiveProcessedSize(99); },
       "Unable to find Summary ID for 99 in UpdateBackupArchiveProcessedSize"},
      {[] { EXPECT_EQ(TAppDB::BARecordforArchiveID(99).ID, -1); },
       "Unable to find Summary ID for 99 in BackupLocationforArchiveID"},
      {[] { EXPECT_EQ(TAppDB::BACommentforArchiveID(99), ""); }, "Unable to find ID for 99 in BACommentforArchiveID"},
      {[] { TAppDB::updateBackupArchiveComments(99, "note"); },
       "Unable to find Backup Archive 99 in updateBackupArchiveComments"},
      {[] { TAppDB::updateBackupArchiveCompressState(99, "a.zip", true, 5); },
       "Unable to find Backup Archive 99 in updateBackupArchiveCompressState"},
      {[] { TAppDB::markBackupArchiveDeleteStatus(99, true); },
       "Unable to find Backup Archive 99 in markBackupArchiveDeleteStatus"},
      {[] { EXPECT_EQ(TAppDB::findArchiveIDforRotation("/nowhere/"), -1); },
       "Unable to find Summary ID for /nowhere/ in findArchiveIDforRotation"},
      {[] { TAppDB::UpdateArchiveDetailsHash(99, 1, "ab"); },
       "Unable to find details line 99,1 in UpdateArchiveDetailsHash"},
      {[] { TAppDB::UpdateArchiveDetailsFileSize(99, 1, 5); },
       "Unable to find details line 99,1 in UpdateArchiveDetailsFileSize"},
      {[] { TAppDB::markBackupArchiveDetailsDeleteStatus(99, 1, true); },
       "Unable to find details line 99,1 in markBackupArchiveDetailsDeleteStatus"},
  };
  // Debug mode on: a missing row gives its one line, no progress line.
  StartDebugMode();
  // Snapshots a real archive's fields so the loop can show that no miss touched another row.
  std::string before = TAppDB::BARecordforArchiveID(id).BackupDateTime + Column("Info", id) + Column("Status", id);
  for (const auto& c : cases) {
    size_t count = LoggedLines().size();
    c.call();
    auto lines = LoggedLines();
    ASSERT_EQ(lines.size(), count + 1) << c.line;
    EXPECT_EQ(lines.back(), c.line);
  }
  EXPECT_EQ(TAppDB::BARecordforArchiveID(id).BackupDateTime + Column("Info", id) + Column("Status", id), before);
  // VMID 5 has no machine, so the start-time search finds nothing and answers -1.
  EXPECT_EQ(TAppDB::findArchiveIDforVMIDandStartTime(5, start), -1);
}

TEST_F(ArchiveTest, StatusDurationAndInfo) {
  int32_t id = NewArchive();
  TjobWorker job = EmptyJobWorker();
  job.ArchiveID = id;
  TAppDB::UpdateBackupArchive(job, 4, start, "Creating Snapshot");
  EXPECT_EQ(Column("Status", id), "4");
  // now − start is 65.999 s, which is stored as 65.
  EXPECT_EQ(Column("Duration", id), "65") << "whole seconds, the fraction dropped";
  EXPECT_EQ(Column("Info", id), "Creating Snapshot");
  TAppDB::UpdateBackupArchiveDuration(id, start, TDateTime::Encode(2024, 3, 6, 11, 2, 3, 500));
  // 10:00:00 on the 5th to 11:02:03.5 on the 6th is 1 day, 1 h, 2 min and 3.5 s, which is 90123 s.
  EXPECT_EQ(Column("Duration", id), std::to_string(86400 + 3600 + 120 + 3));
  EXPECT_THAT(NewLines(), IsEmpty()) << "without debug mode";

  StartDebugMode();
  TAppDB::UpdateBackupArchive(job, 1, start, "OK");
  TAppDB::UpdateBackupArchiveDuration(id, start, now);
  EXPECT_THAT(NewLines(), ElementsAre("Updating Summary ID 1status1 OK in UpdateBackupArchive",
                                      "Updating Summary ID 1 in UpdateBackupArchiveDuration"));

  // With jtRestore, status 11 writes "Restore job." into Info and status 10 clears it.
  TAppDB::UpdateBackupArchiveStatus(id, 11, jtRestore);
  EXPECT_EQ(Column("Info", id), "Restore job.");
  TAppDB::UpdateBackupArchiveStatus(id, 10, jtRestore);
  EXPECT_EQ(Column("Status", id), "10");
  EXPECT_EQ(Column("Info", id), "");
}

TEST_F(ArchiveTest, RunningTotalsAreUnsigned64BitDecimalTexts) {
  int32_t id = NewArchive();
  TDBQuery(R"(UPDATE "BackupArchive" SET "FileCount"=4 WHERE "ID"=?)", id).Execute();
  // It answers the file count after the call, which rises by one only when the flag is true: 4
  // stays 4, then becomes 5.
  EXPECT_EQ(TAppDB::UpdateBackupArchiveProcessingFile(id, "Win10.vmdk", 24, false), 4);
  EXPECT_EQ(TAppDB::UpdateBackupArchiveProcessingFile(id, "Win10-s001.vmdk", 24, true), 5);
  EXPECT_EQ(Column("FileCount", id), "5");
  EXPECT_EQ(Column("ProcessingFile", id), "Win10-s001.vmdk");

  TDBQuery(R"(UPDATE "BackupArchive" SET "ProcessedSize"='1000' WHERE "ID"=?)", id).Execute();
  // The increment adds the current FileSize of 24 to ProcessedSize, 1000 + 24 = 1024, and then
  // clears ProcessingFile and resets FileSize to "0".
  TAppDB::IncrementBackupArchiveProcessedSize(id);
  EXPECT_EQ(Column("ProcessedSize", id), "1024");
  EXPECT_EQ(Column("ProcessingFile", id), "");
  EXPECT_EQ(Column("FileSize", id), "0");

  // Beyond the engine's signed 64-bit integers.
  TDBQuery(R"(UPDATE "BackupArchive" SET "ProcessedSize"='18446744073709551610' WHERE "ID"=?)", id).Execute();
  TAppDB::UpdateBackupArchiveProcessingFile(id, "big.vmdk", 5, false);
  // 18446744073709551610 + 5 = 18446744073709551615, the largest unsigned 64-bit value, which is
  // kept exactly as text.
  TAppDB::IncrementBackupArchiveProcessedSize(id);
  EXPECT_EQ(Column("ProcessedSize", id), "18446744073709551615");
  EXPECT_EQ(TAppDB::BARecordforArchiveID(id).ProcessedSize, 18446744073709551615ULL);

  TAppDB::UpdateBackupArchiveProcessingFile(id, "next.vmdk", 77, false);
  TjobWorker job = EmptyJobWorker();
  job.ArchiveID = id;
  // Zeroing resets all three running fields even after a file has been recorded.
  TAppDB::BackupArchiveZeroRunningTotals(job);
  EXPECT_EQ(Column("ProcessedSize", id) + "|" + Column("ProcessingFile", id) + "|" + Column("FileSize", id), "0||0");

  StartDebugMode();
  TAppDB::UpdateBackupArchiveProcessingFile(id, "a.nvram", 8684, true);
  TAppDB::IncrementBackupArchiveProcessedSize(id);
  // The expected texts carry the method names written by each call, including the second one.
  EXPECT_THAT(NewLines(),
              ElementsAre("Updating Summary ID 1 file a.nvram Size 8684 in UpdateBackupArchiveProcessingFile",
                          "Updating Summary ID 1 Size 8684 in UpdateBackupArchiveProcessedSize"));

  TAppDB::UpdateBackupArchiveTotalSize(id, 123456789012ULL);
  TAppDB::UpdateBackupArchiveFileCount(id, 9);
  TAppDB::UpdateBackupArchiveTarget(id, "/media/backup/Brevane/Archive/y/");
  TBackupArchiveRecord a = TAppDB::BARecordforArchiveID(id);
  EXPECT_EQ(a.TotalSize, 123456789012ULL);
  EXPECT_EQ(a.FileCount, 9);
  EXPECT_EQ(a.TargetPath, "/media/backup/Brevane/Archive/y/");
}

TEST_F(ArchiveTest, ASizeThatIsNoNumberRaisesTheConversionError) {
  int32_t id = NewArchive();
  TDBQuery(R"(UPDATE "BackupArchive" SET "FileSize"='12 kB' WHERE "ID"=?)", id).Execute();
  // Reading the record and incrementing both parse FileSize, so both raise. The failed increment
  // leaves the text unchanged.
  EXPECT_THROW(TAppDB::BARecordforArchiveID(id), EConvertError);
  EXPECT_THROW(TAppDB::IncrementBackupArchiveProcessedSize(id), EConvertError);
  EXPECT_EQ(Column("FileSize", id), "12 kB");

  TAppDB::AddFileToArchiveDetails(id, 1, "a.vmx", 10, "");
  // A negative detail size is not an unsigned number, so listing raises.
  TDBQuery(R"(UPDATE "BackupArchiveDetails" SET "FileSize"='-1')").Execute();
  EXPECT_THROW(TAppDB::BackupArchiveDetailsList(id), EConvertError);
}

TEST_F(ArchiveTest, CommentsCompressionAndDeleteMarks) {
  int32_t id = NewArchive();
  TAppDB::updateBackupArchiveComments(id, "before the upgrade");
  EXPECT_EQ(TAppDB::BACommentforArchiveID(id), "before the upgrade");

  TAppDB::updateBackupArchiveCompressState(id, "Win10.zip", true, 9'000'000'000ULL);
  TBackupArchiveRecord a = TAppDB::BARecordforArchiveID(id);
  EXPECT_TRUE(a.bCompressed);
  EXPECT_EQ(a.ZipFileName, "Win10.zip");
  EXPECT_EQ(a.CompressedSize, 9'000'000'000ULL);
  TAppDB::updateBackupArchiveCompressState(id, "", false, 0);
  // A false state stores "N" in Compressed.
  EXPECT_EQ(Column("Compressed", id), "N");

  TAppDB::markBackupArchiveDeleteStatus(id, true);
  EXPECT_TRUE(TAppDB::BARecordforArchiveID(id).Deleted);
  // The delete time is the clock's now, formatted with milliseconds.
  EXPECT_EQ(Column("DeletedDateTime", id), "2024-03-05T10:01:05.999");
  now = IncDay(now);
  TAppDB::markBackupArchiveDeleteStatus(id, false);
  EXPECT_EQ(Column("Deleted", id), "N");
  EXPECT_EQ(Column("DeletedDateTime", id), "2024-03-05T10:01:05.999") << "undeleting keeps the time";
  EXPECT_THAT(NewLines(), IsEmpty());
}

TEST_F(ArchiveTest, FindingArchivesBySlotAndByStartTime) {
  const std::string slot = "/media/backup/Brevane/Archive/host/001/Date/01/";
  // Both archives use the same slot, started a day apart.
  int32_t old = TAppDB::AddBackupArchive(vmx, 1, 1, "/media/backup", slot, stDate, 0, start);
  int32_t current = TAppDB::AddBackupArchive(vmx, 1, 1, "/media/backup", slot, stDate, 0, IncDay(start));
  TAppDB::markBackupArchiveDeleteStatus(old, true);
  // With the older archive marked deleted, the slot answers the newer one. A slot text with an
  // extra character matches nothing.
  EXPECT_EQ(TAppDB::findArchiveIDforRotation(slot), current);
  EXPECT_EQ(TAppDB::findArchiveIDforRotation(slot + "x"), -1);

  // Start times match within ±1000 ms inclusive: +999 and −1000 match, while +1001 does not.
  EXPECT_EQ(TAppDB::findArchiveIDforVMIDandStartTime(1, IncMilliSecond(start, 999)), old) << "deleted rows count";
  EXPECT_EQ(TAppDB::findArchiveIDforVMIDandStartTime(1, IncMilliSecond(start, -1000)), old);
  EXPECT_EQ(TAppDB::findArchiveIDforVMIDandStartTime(1, IncMilliSecond(start, 1001)), -1);
  EXPECT_EQ(TAppDB::findArchiveIDforVMIDandStartTime(2, start), -1);
}

TEST_F(ArchiveTest, DetailLinesRunFromOneToTheFirstGap) {
  int32_t id = NewArchive();
  TAppDB::AddFileToArchiveDetails(id, 1, "Win10.bvn", 3120, "d41d8cd98f00b204e9800998ecf8427e");
  TAppDB::AddFileToArchiveDetails(id, 2, "Win10.vmdk", 6'000'000'000ULL, "");
  TAppDB::AddFileToArchiveDetails(id, 4, "Win10.nvram", 8684, "");
  TAppDB::AddFileToArchiveDetails(id + 1, 3, "other.vmdk", 1, "");
  // Line number 0 is refused with an error line and no row.
  TAppDB::AddFileToArchiveDetails(id, 0, "Win10.log", 1, "");
  EXPECT_THAT(NewLines(), ElementsAre("Error: adding file Win10.log to the archive database."));

  TBackupArchiveDetailList lines = TAppDB::BackupArchiveDetailsList(id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].BackupArchiveID, id);
  EXPECT_EQ(lines[0].ID, 1);
  EXPECT_EQ(lines[0].FileName, "Win10.bvn");
  EXPECT_EQ(lines[0].FileSize, 3120u);
  // HashType is 1 for a line stored with a hash and 0 for one stored without.
  EXPECT_EQ(lines[0].HashType, 1);
  EXPECT_EQ(lines[0].Hash, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(lines[1].FileSize, 6'000'000'000ULL);
  EXPECT_EQ(lines[1].HashType, 0);
  EXPECT_EQ(lines[1].Hash, "");

  TAppDB::UpdateArchiveDetailsHash(id, 2, "0123456789abcdef0123456789abcdef");
  TAppDB::UpdateArchiveDetailsFileSize(id, 2, 42);
  TAppDB::markBackupArchiveDetailsDeleteStatus(id, 2, true);
  lines = TAppDB::BackupArchiveDetailsList(id);
  // Setting a hash after the fact also sets HashType to 1.
  EXPECT_EQ(lines[1].HashType, 1);
  EXPECT_EQ(lines[1].Hash, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(lines[1].FileSize, 42u);
  EXPECT_TRUE(lines[1].Deleted) << "deleted lines are listed too";
  EXPECT_FALSE(lines[0].Deleted);
  TAppDB::markBackupArchiveDetailsDeleteStatus(id, 2, false);
  EXPECT_FALSE(TAppDB::BackupArchiveDetailsList(id)[1].Deleted);

  EXPECT_THAT(TAppDB::BackupArchiveDetailsList(id + 1), IsEmpty()) << "line 1 is missing";
}

TEST(ArchiveNames, VmxAndBvnNames) {
  // The name is taken from the file part, its extension is replaced by .bvn, and a dot in a folder
  // name does not count as an extension.
  EXPECT_EQ(TAppDB::ShortBvnFromVmx("/vms/Server/Server.vmx"), "Server.bvn");
  EXPECT_EQ(TAppDB::ShortBvnFromVmx("Server.vmx"), "Server.bvn");
  EXPECT_EQ(TAppDB::ShortBvnFromVmx("/vms/my.server/Server"), "Server.bvn");
  EXPECT_EQ(TAppDB::ShortVmxFromBvn("/media/backup/x/Server.bvn"), "Server.vmx");
}
