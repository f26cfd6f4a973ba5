// "job.metadata" of a finished backup, written from the archive's rows, and
// the hot-backup answer that restores read back.
#include <gtest/gtest.h>

#include "core/AppDB.h"
#include "core/JobMetaDataReader.h"
#include "core/ShellCommands.h"
#include "platform/Files.h"
#include "tests/support/TestDatabase.h"

namespace {

// The fixture's archive row ties the detail rows to job.ArchiveID. The start time carries 42
// milliseconds so the date's fraction can be checked.
class JobMetaDataJobTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    job.sVmx = "/vm/Win10/Win10.vmx";
    job.sTarget = install.Root + "target/Brevane/Archive/host/1/OnDemand/2024-03-05T140709";
    job.JobType = jtOnDemand;
    job.bHotBackup = true;
    job.dtStart = TDateTime::Encode(2024, 3, 5, 14, 7, 9, 42);
    // The target folder must exist, because createBackupMetaData writes job.metadata into it.
    CreateFolderPath(job.sTarget);
    TAppDB::AddVirtualMachine("56 4d", job.sVmx, "Win10", false, false);
    job.ArchiveID = TAppDB::AddBackupArchive(job.sVmx, 0, 4, install.Root + "target", job.sTarget, jtOnDemand,
                                             3000, job.dtStart);
  }
  std::string MetaDataPath() const { return job.sTarget + "/job.metadata"; }
  TjobWorker job;
};

}  // namespace

// Rows are written in the order they were added. sourcePath is the vmx folder with a trailing
// slash. 42 ms shows as ".042" and 5 ms as ".005". TotalSize is 1000 + 2000 = 3000. The empty hash
// of the second row writes no file2.md5sum key.
TEST_F(JobMetaDataJobTest, AFinishedBackupListsEveryDetailRowInOrder) {
  TAppDB::AddFileToArchiveDetails(job.ArchiveID, 1, "Win10.bvn", 1000, "0123456789abcdef0123456789abcdef");
  TAppDB::AddFileToArchiveDetails(job.ArchiveID, 2, "backupSnapshot/Win10.vmsd", 2000, "");
  TJobMetaDataReader::createBackupMetaData(job, TDateTime::Encode(2024, 3, 5, 14, 9, 1, 5));

  TJobMetaData md = TJobMetaDataReader::Read(MetaDataPath());
  EXPECT_EQ(md.configVersion, "1.3");
  EXPECT_EQ(md.jobType, "Backup");
  EXPECT_TRUE(md.hotBackup);
  EXPECT_EQ(md.sourcePath, "/vm/Win10/");
  EXPECT_EQ(md.vmx, job.sVmx);
  EXPECT_EQ(md.hostName, TShell::GetComputerName());
  EXPECT_EQ(md.startDate, "2024-03-05T14:07:09.042");
  EXPECT_EQ(md.endDate, "2024-03-05T14:09:01.005");
  ASSERT_EQ(md.Files.size(), 2u);
  EXPECT_EQ(md.Files[0].Name, "Win10.bvn");
  EXPECT_EQ(md.Files[0].Hash, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(md.Files[1].Name, "backupSnapshot/Win10.vmsd");
  EXPECT_EQ(md.TotalSize, 3000u);
  EXPECT_EQ(TTestInstall::Read(MetaDataPath()).find("file2.md5sum"), std::string::npos);
}

// Without detail rows no file is written. With a row but a missing folder, the archive log row
// quotes the path and names EFCreateError, while the general log line gives the path without
// quotes.
TEST_F(JobMetaDataJobTest, NoDetailRowsNoFileAndAFailedWriteIsALogRow) {
  TJobMetaDataReader::createBackupMetaData(job, Now());
  EXPECT_FALSE(FileExists(MetaDataPath()));

  TAppDB::AddFileToArchiveDetails(job.ArchiveID, 1, "Win10.bvn", 1000, "");
  job.sTarget = install.Root + "no/such/folder";
  TJobMetaDataReader::createBackupMetaData(job, Now());
  TArchiveLogList rows = TAppDB::LogArchiveDetailsList(job.ArchiveID);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().Description.rfind("Error writing file \"" + job.sTarget + "/job.metadata\" Error Details: EFCreateError/", 0), 0u)
      << rows.front().Description;
  EXPECT_EQ(LoggedLines().back(), "Error writing file " + job.sTarget + "/job.metadata");
}

// A 1.3 file's hotBackup value is taken as it is. For a 1.0 file, or when there is no file, the
// answer comes from whether the Win10.vmsd descriptor names "Brevane temporary snapshot", so
// hotBackup=true in a 1.0 file still gives false.
TEST_F(JobMetaDataJobTest, OlderArchivesTakeTheHotBackupFromTheirDescriptor) {
  TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
  struct Case {
    const char* name;
    std::string metadata;  // empty: no file
    std::string vmsd;      // empty: no file
    bool hot;
  } cases[] = {
      {"new file is trusted", "[Job]\r\nconfig.version=1.3\r\nhotBackup=true\r\n", "", true},
      {"1.0 without the snapshot", "[Job]\r\nconfig.version=1.0\r\nhotBackup=true\r\n",
       "snapshot0.displayName = \"Before update\"\r\n", false},
      {"no metadata, snapshot named", "",
       "snapshot1.displayName = \"Brevane temporary snapshot\"\r\n", true},
      {"no metadata, no descriptor", "", "", false},
  };
  // Both files are removed first so that no earlier case's file leaks into the next one.
  for (const auto& c : cases) {
    DeleteFile(MetaDataPath());
    DeleteFile(job.sTarget + "/Win10.vmsd");
    if (!c.metadata.empty()) WriteFileBytes(MetaDataPath(), c.metadata);
    if (!c.vmsd.empty()) WriteFileBytes(job.sTarget + "/Win10.vmsd", c.vmsd);
    EXPECT_EQ(TJobMetaDataReader::WasRunningWhenBackedUp(archive).hotBackup, c.hot) << c.name;
  }
}
