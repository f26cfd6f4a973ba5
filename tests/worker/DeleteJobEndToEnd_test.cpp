// The real brevaneWorker deletes a hot backup that it made itself: the backup
// by the backupnow switch, the delete by a queue row as the archive screen
// adds it, each in its own worker life, against a temporary installation made
// by brevaneSetup, the VMware simulators and a real target folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/ShellCommands.h"
#include "core/StartupChecks.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Volumes.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/BackupJob.h"
#include "worker/JobWorker.h"

namespace {

class DeleteJobEndToEndTest : public InstallTest {
 protected:
  TVMwareSimulator sim{install};
  std::string target;

  void SetUp() override {
    target = CanonicalVolume(install.Root + "target");
    WriteFileBytes(install.LibraryFolder + DatabaseFileName,
                   ReadFileBytes(BuiltProgram("Library/zefa.db")).value_or(""));
    for (const char* tool : {"CertUtil", "vmrun", "vmcli"})
      std::filesystem::create_symlink(BuiltProgram(tool), install.ProgramFolder + tool);
  }
  void TearDown() override { TAppDB::disconnectSQLDatabase(); }

  void Setup(const TFixtureMachine& machine) {
    TChildProcess setup;
    setup.Program = BuiltProgram("brevaneSetup");
    setup.Arguments = {"vmware=" + install.ProgramFolder, "vmx=" + machine.Vmx, "target=" + target, "shared=0"};
    const TChildResult result = RunChildProcess(setup);
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
    install.UseAsProgram("DeleteJobEndToEnd");
    TAppDB::initSQLDatabaseObject();
    TAppDB::connectToSQLDatabase();
  }

  static void RunWorker(const std::vector<std::string>& arguments) {
    setenv("BREVANE_TIME_SCALE", "0.001", 1);
    TChildProcess worker;
    worker.Program = BuiltProgram("brevaneWorker");
    worker.Arguments = arguments;
    const TChildResult result = RunChildProcess(worker);
    unsetenv("BREVANE_TIME_SCALE");
    ASSERT_TRUE(result.Started) << result.StartError;
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, "");
  }

  // Its query ends before a worker runs: an open read would lock the database.
  static TBackupArchiveRecord NewestArchive() {
    TDBQuery q(R"(SELECT MAX("ID") FROM "BackupArchive")");
    return TAppDB::BARecordforArchiveID(q.Next() ? q.Integer(0) : -1);
  }

  static std::vector<TLogRow> LogRows(int32_t archiveID) {
    std::vector<TLogRow> rows;
    TDBQuery q(R"(SELECT "ArchiveID", "Process", "Status", "Level", "Description" FROM "Log" WHERE "ArchiveID"=? )"
               R"(ORDER BY "ID")",
               archiveID);
    while (q.Next()) rows.push_back({q.Integer(0), q.Integer(1), q.Integer(2), q.Integer(3), q.Text(4)});
    return rows;
  }
};

TEST_F(DeleteJobEndToEndTest, WorkerDeletesAHotBackupThatItMade) {
  const TFixtureMachine machine = TMachineFixtures::Plain(install.Root + "vms/", "Win10");
  sim.PowerOn(machine.Vmx);
  sim.SetToolsState(machine.Vmx, "running");
  Setup(machine);
  RunWorker({"backupnow=" + machine.Vmx});
  const TBackupArchiveRecord archive = NewestArchive();
  ASSERT_EQ(archive.Info, "Finished.");
  ASSERT_TRUE(DirectoryExists(archive.TargetPath + BackupSnapshotFolder));
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(archive.ID);
  const std::string onDemandFolder = ExtractFilePath(ExcludeTrailingPathDelimiter(archive.TargetPath));

  TAppDB::AddVMJobToQueue(machine.Vmx, 0, archive.ID, 0, "", jtDelete, IncMinute(Now(), -1));
  RunWorker({});

  EXPECT_FALSE(DirectoryExists(archive.TargetPath));
  EXPECT_EQ(ListFolder(onDemandFolder), std::vector<std::string>{});  // the OnDemand folder stays
  const TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(archive.ID);
  EXPECT_EQ(row.Status, jrDeleted);
  EXPECT_EQ(row.Info, "Deleted");
  EXPECT_TRUE(row.Deleted);
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(archive.ID))
    EXPECT_TRUE(d.Deleted) << d.FileName;
  for (const TArchiveLogRecord& r : TAppDB::LogArchiveDetailsList(archive.ID)) EXPECT_TRUE(r.Deleted);
  std::vector<TLogRow> expected = {{archive.ID, lpJob, jrOK, llJob, "Delete"}};
  for (const TBackupArchiveDetailRecord& d : details)
    expected.push_back({archive.ID, lpDelete, jrOK, llDetail, d.FileName});
  expected.push_back({archive.ID, lpFinish, jrOK, llJob, "Deleted"});
  const std::vector<TLogRow> rows = LogRows(archive.ID);
  ASSERT_GE(rows.size(), expected.size());
  EXPECT_EQ(std::vector<TLogRow>(rows.end() - expected.size(), rows.end()), expected);
  EXPECT_FALSE(TAppDB::readCurrentJob().JobActive);
}

}  // namespace
