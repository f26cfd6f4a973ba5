// The real brevaneWorker against a temporary installation made by
// brevaneSetup, with the VMware simulators and a real target folder. The
// worker runs as a child process, so the state it leaves is read back from
// the database and the folders it wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Volumes.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerFixture.h"

class WorkerEndToEndTest : public InstallTest {
 protected:
  // This process takes the installation's globals under a program name of its
  // own, so that its log lines are never taken for the worker's.
  explicit WorkerEndToEndTest(std::string programName) : programName_(std::move(programName)) {}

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

  // Installs as the desktop program would, registering the machine and
  // marking the target; then this process connects to the same database.
  void Setup(const TFixtureMachine& machine, bool shared = false) {
    TChildProcess setup;
    setup.Program = BuiltProgram("brevaneSetup");
    setup.Arguments = {"vmware=" + install.ProgramFolder, "vmx=" + machine.Vmx, "target=" + target,
                       std::string("shared=") + (shared ? "1" : "0")};
    const TChildResult result = RunChildProcess(setup);
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
    install.UseAsProgram(programName_);
    TAppDB::initSQLDatabaseObject();
    TAppDB::connectToSQLDatabase();
  }

  // One worker life; scale shortens every wait of it.
  static void RunWorker(const std::vector<std::string>& arguments, const char* scale = "0.001") {
    setenv("BREVANE_TIME_SCALE", scale, 1);
    TChildProcess worker;
    worker.Program = BuiltProgram("brevaneWorker");
    worker.Arguments = arguments;
    const TChildResult result = RunChildProcess(worker);
    unsetenv("BREVANE_TIME_SCALE");
    ASSERT_TRUE(result.Started) << result.StartError;
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, "");
  }

  // The statement ends here, so that it holds no lock while a worker runs.
  static int32_t NewestArchiveID() {
    TDBQuery q(R"(SELECT MAX("ID") FROM "BackupArchive")");
    return q.Next() ? q.Integer(0) : -1;
  }

  static TBackupArchiveRecord NewestArchive() { return TAppDB::BARecordforArchiveID(NewestArchiveID()); }

  static std::vector<TLogRow> LogRows(int32_t archiveID) {
    std::vector<TLogRow> rows;
    TDBQuery q(R"(SELECT "ArchiveID", "Process", "Status", "Level", "Description" FROM "Log" WHERE "ArchiveID"=? )"
               R"(ORDER BY "ID")",
               archiveID);
    while (q.Next()) rows.push_back({q.Integer(0), q.Integer(1), q.Integer(2), q.Integer(3), q.Text(4)});
    return rows;
  }

 private:
  std::string programName_;
};
