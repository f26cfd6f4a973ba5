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
#include "tests/worker/WorkerEndToEnd.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/BackupJob.h"
#include "worker/JobWorker.h"

namespace {

class DeleteJobEndToEndTest : public WorkerEndToEndTest {
 protected:
  DeleteJobEndToEndTest() : WorkerEndToEndTest("DeleteJobEndToEnd") {}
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
