// The real brevaneWorker restoring a hot backup that it made itself, once
// shut down and once in its saved state, from restore requests in the queue
// as the desktop program adds them; every restored file is checked against
// the recorded size and MD5 sum.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Volumes.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/JobWorker.h"

namespace {

std::string MD5OfFile(const std::string& path) {
  const std::string bytes = ReadFileBytes(path).value_or("");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

class RestoreEndToEndTest : public InstallTest {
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

  // Installs as the desktop program would; then this process connects to the same database.
  void Setup(const TFixtureMachine& machine) {
    TChildProcess setup;
    setup.Program = BuiltProgram("brevaneSetup");
    setup.Arguments = {"vmware=" + install.ProgramFolder, "vmx=" + machine.Vmx, "target=" + target, "shared=0"};
    const TChildResult result = RunChildProcess(setup);
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
    install.UseAsProgram("RestoreEndToEnd");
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
    EXPECT_EQ(result.Output, "");
  }

  // The statement ends here, so that it holds no lock while the worker runs.
  static int32_t NewestArchiveID() {
    TDBQuery q(R"(SELECT MAX("ID") FROM "BackupArchive")");
    return q.Next() ? q.Integer(0) : -1;
  }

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
  RunWorker({"backupnow=" + machine.Vmx});
  const int32_t ID = NewestArchiveID();
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(ID);
  ASSERT_EQ(archive.Info, "Finished.");

  const std::string into = install.Root + "restored/";
  const TDateTime due = IncMinute(Now(), -1);
  TAppDB::AddVMJobToQueue(machine.Vmx, 0, ID, 0, into + "cold", jtRestore, due);
  TAppDB::AddVMJobToQueue(machine.Vmx, 0, ID, 0, into + "running", jtRestoreRunning, due);
  RunWorker({});

  const TBackupArchiveRecord restored = TAppDB::BARecordforArchiveID(ID);
  EXPECT_EQ(restored.Status, jrRestored);
  EXPECT_EQ(restored.Info, "Restored");
  const std::string suffix = " - backup " + archive.BackupDateTime.substr(0, 10);
  const std::string cold = into + "cold/Win10" + suffix + "/";
  const std::string running = into + "running/Win10" + suffix + "/";
  TBackupArchiveDetailList machineLines, stateLines;
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(ID)) {
    if (!d.FileName.starts_with("backupSnapshot/")) machineLines.push_back(d);
    else if (d.FileName.ends_with(".vmsn") || d.FileName.ends_with(".vmem")) stateLines.push_back(d);
  }
  ASSERT_FALSE(stateLines.empty());
  ExpectRestored(machineLines, cold, archive.TargetPath);
  EXPECT_EQ(ListFolder(cold).size(), machineLines.size());
  ExpectRestored(machineLines, running, archive.TargetPath);
  ExpectRestored(stateLines, running, archive.TargetPath);
  EXPECT_EQ(ListFolder(running).size(), machineLines.size() + stateLines.size());

  const std::string coldVmx = TTestInstall::Read(cold + "Win10.vmx");
  const std::string runningVmx = TTestInstall::Read(running + "Win10.vmx");
  EXPECT_NE(coldVmx.find("displayName = \"Win10" + suffix + "\""), std::string::npos) << coldVmx;
  EXPECT_EQ(coldVmx.find("checkpoint.vmState"), std::string::npos) << coldVmx;
  std::string state;
  for (const TBackupArchiveDetailRecord& d : stateLines)
    if (d.FileName.ends_with(".vmsn")) state = ExtractFileName(d.FileName);
  EXPECT_NE(runningVmx.find("checkpoint.vmState = \"" + state + "\""), std::string::npos) << runningVmx;

  const std::vector<TLogRow> rows = JobRows(ID);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(std::vector<TLogRow>(rows.end() - 4, rows.end()),
            (std::vector<TLogRow>{{ID, lpJob, jrOK, llJob, "Restore"},
                                  {ID, lpFinish, jrOK, llJob, "Restored"},
                                  {ID, lpJob, jrOK, llJob, "Restore"},
                                  {ID, lpFinish, jrOK, llJob, "Restored"}}));
  TDBQuery queue(R"(SELECT COUNT(*) FROM "WorkQueue")");
  EXPECT_TRUE(queue.Next());
  EXPECT_EQ(queue.Integer(0), 0);
}

}  // namespace
