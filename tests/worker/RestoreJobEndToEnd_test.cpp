// The real brevaneWorker restoring a hot backup that it made itself, once
// shut down and once in its saved state, from restore requests in the queue
// as the desktop program adds them; every restored file is checked against
// the recorded size and MD5 sum.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Volumes.h"
#include "tests/support/MD5Sum.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerEndToEnd.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/JobWorker.h"

namespace {

// The name passed to the base fixture labels this test's install.
class RestoreEndToEndTest : public WorkerEndToEndTest {
 protected:
  RestoreEndToEndTest() : WorkerEndToEndTest("RestoreEndToEnd") {}

  // Only the Level 0 rows of the archive, in the order in which they were written.
  static std::vector<TLogRow> JobRows(int32_t archiveID) {
    std::vector<TLogRow> rows;
    TDBQuery q(R"(SELECT "ArchiveID", "Process", "Status", "Level", "Description" FROM "Log" WHERE "ArchiveID"=? )"
               R"(AND "Level"=0 ORDER BY "ID")",
               archiveID);
    while (q.Next()) rows.push_back({q.Integer(0), q.Integer(1), q.Integer(2), q.Integer(3), q.Text(4)});
    return rows;
  }

  // Every detail line restored into the folder (snapshot files flat) with
  // the recorded size and MD5 sum; the .vmx, renamed from the archive's
  // .bvn, is checked before its display name changed.
  static void ExpectRestored(const TBackupArchiveDetailList& lines, const std::string& folder,
                             const std::string& archiveFolder) {
    // Snapshot-folder names are stripped because the restore lays those files flat; the .vmx is
    // hashed through the archive's .bvn because the restored copy has had its display name
    // changed.
    for (const TBackupArchiveDetailRecord& d : lines) {
      std::string name = d.FileName;
      if (name.starts_with("backupSnapshot/")) name.erase(0, std::string("backupSnapshot/").size());
      if (name.ends_with(".vmx")) {
        EXPECT_TRUE(FileExists(folder + name));
        EXPECT_EQ(MD5OfFile(archiveFolder + "Win10.bvn"), d.Hash);
        continue;
      }
      EXPECT_EQ(FileSize(folder + name), d.FileSize) << name;
      EXPECT_EQ(MD5OfFile(folder + name), d.Hash) << name;
    }
  }
};

TEST_F(RestoreEndToEndTest, WorkerRestoresItsHotBackupShutDownAndInItsSavedState) {
  const TFixtureMachine machine = TMachineFixtures::Plain(install.Root + "vms/", "Win10");
  sim.PowerOn(machine.Vmx);
  sim.SetToolsState(machine.Vmx, "running");
  Setup(machine);
  // The first run, with the backupnow switch, makes the hot backup; the newest archive is taken to
  // be that backup.
  RunWorker({"backupnow=" + machine.Vmx});
  const int32_t ID = NewestArchiveID();
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(ID);
  ASSERT_EQ(archive.Info, "Finished.");

  const std::string into = install.Root + "restored/";
  // Both requests are due a minute ago, so a single run takes them both.
  const TDateTime due = IncMinute(Now(), -1);
  TAppDB::AddVMJobToQueue(machine.Vmx, 0, ID, 0, into + "cold", jtRestore, due);
  TAppDB::AddVMJobToQueue(machine.Vmx, 0, ID, 0, into + "running", jtRestoreRunning, due);
  // One run with no arguments works through both queue rows.
  RunWorker({});

  const TBackupArchiveRecord restored = TAppDB::BARecordforArchiveID(ID);
  EXPECT_EQ(restored.Status, jrRestored);
  EXPECT_EQ(restored.Info, "Restored");
  // The folder suffix is built from the first ten characters of the archive's BackupDateTime.
  const std::string suffix = " - backup " + archive.BackupDateTime.substr(0, 10);
  const std::string cold = into + "cold/Win10" + suffix + "/";
  const std::string running = into + "running/Win10" + suffix + "/";
  TBackupArchiveDetailList machineLines, stateLines;
  // Machine files are the lines outside the snapshot folder; saved-state lines are that folder's
  // .vmsn and .vmem files, and other snapshot-folder lines go in neither list.
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(ID)) {
    if (!d.FileName.starts_with("backupSnapshot/")) machineLines.push_back(d);
    else if (d.FileName.ends_with(".vmsn") || d.FileName.ends_with(".vmem")) stateLines.push_back(d);
  }
  // Without saved-state lines the running-state checks below would pass while testing nothing.
  ASSERT_FALSE(stateLines.empty());
  ExpectRestored(machineLines, cold, archive.TargetPath);
  // The shut-down folder holds the machine files and nothing else.
  EXPECT_EQ(ListFolder(cold).size(), machineLines.size());
  ExpectRestored(machineLines, running, archive.TargetPath);
  ExpectRestored(stateLines, running, archive.TargetPath);
  EXPECT_EQ(ListFolder(running).size(), machineLines.size() + stateLines.size());

  const std::string coldVmx = TTestInstall::Read(cold + "Win10.vmx");
  const std::string runningVmx = TTestInstall::Read(running + "Win10.vmx");
  EXPECT_NE(coldVmx.find("displayName = \"Win10" + suffix + "\""), std::string::npos) << coldVmx;
  // A shut-down restore names no saved state in its .vmx.
  EXPECT_EQ(coldVmx.find("checkpoint.vmState"), std::string::npos) << coldVmx;
  std::string state;
  for (const TBackupArchiveDetailRecord& d : stateLines)
    if (d.FileName.ends_with(".vmsn")) state = ExtractFileName(d.FileName);
  EXPECT_NE(runningVmx.find("checkpoint.vmState = \"" + state + "\""), std::string::npos) << runningVmx;

  const std::vector<TLogRow> rows = JobRows(ID);
  ASSERT_GE(rows.size(), 4u);
  // The last four Level 0 rows are the two restores, each with its start row and finish row.
  EXPECT_EQ(std::vector<TLogRow>(rows.end() - 4, rows.end()),
            (std::vector<TLogRow>{{ID, lpJob, jrOK, llJob, "Restore"},
                                  {ID, lpFinish, jrOK, llJob, "Restored"},
                                  {ID, lpJob, jrOK, llJob, "Restore"},
                                  {ID, lpFinish, jrOK, llJob, "Restored"}}));
  // Both restore requests must have left the queue.
  TDBQuery queue(R"(SELECT COUNT(*) FROM "WorkQueue")");
  EXPECT_TRUE(queue.Next());
  EXPECT_EQ(queue.Integer(0), 0);
}

}  // namespace
