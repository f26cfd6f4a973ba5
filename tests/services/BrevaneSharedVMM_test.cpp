// The real BrevaneSharedVMM program, run in the foreground against a temporary
// installation with every wait scaled down, serving the worker's own client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/KeyStore.h"
#include "platform/Process.h"
#include "platform/Rights.h"
#include "platform/Text.h"
#include "services/BrevaneSharedVMCtrl.h"
#include "tests/services/ServiceProcess.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/VMwareSimulator.h"
#include "vmware/vmrunCommands.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using Args = std::vector<std::string>;

// Whole log texts matched exactly. kHalted follows each failed database try, and kProcessing is
// logged each time the service picks up a queued row, so a task it does not serve is picked up
// again on every read.
constexpr const char* kNotFound = "Error: Database not found, stopping brevaneSharedVMM.";
constexpr const char* kMismatch = "Error: Database version mismatch, stopping brevaneSharedVMM.";
constexpr const char* kHalted = "BrevaneSharedVMCtrl: 3.0.676 Halted.";
const std::string kProcessing = "|  Processing a request                                                     |";

// One service log line split into its parsed time stamp and the text after it.
struct TLogLine {
  TDateTime Stamp;
  std::string Text;
};

// Runs the built service program against the temporary installation. brevane.ini points vmrun at
// the simulator, this process's sleeps are cut to 10 ms, and the database connection is closed
// after each test.
class SharedVMServiceTest : public InstallTest {
 protected:
  void SetUp() override {
    // The test plays the worker: its own log lines go to the worker's log.
    install.UseAsProgram("brevaneWorker");
    install.Write("data/brevane.ini", "[vmware]\nworkstation.vmrun=" + TVMwareSimulator::VmrunProgram() + "\n");
    // SetSleeper shortens sleeps in this test process only. The service's own waits are shortened
    // by BREVANE_TIME_SCALE in StartService.
    SetSleeper([](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  }
  // MakeDatabase opens the connection that is closed here, so no test inherits the previous one.
  void TearDown() override { TAppDB::disconnectSQLDatabase(); }

  std::string DatabasePath() const { return install.DataFolder + DatabaseFileName; }

  // Builds the database at the given schema version, then connects this process so the test can
  // post requests and read the shared row the service answers.
  void MakeDatabase(int version = RequiredDatabaseVersion) const {
    MakeTestDatabase(DatabasePath(), version);
    TAppDB::connectToSQLDatabase();
  }

  // BREVANE_TIME_SCALE is set only while TServiceProcess is built, so this process keeps normal
  // timing afterwards. The service's output goes to service.out.
  std::unique_ptr<TServiceProcess> StartService(const char* timeScale) const {
    setenv("BREVANE_TIME_SCALE", timeScale, 1);
    auto service =
        std::make_unique<TServiceProcess>(BuiltProgram(SharedVMServiceProgram), Args{}, install.Root + "service.out");
    unsetenv("BREVANE_TIME_SCALE");
    return service;
  }

  // A kept line starts with a space and a 23-character stamp, whose character at index 10 is set
  // to 'T' before TryParseDateTimeStamp reads it. One more character follows, so the text starts
  // at offset 25. Lines shorter than 25 or not starting with a space are skipped.
  std::vector<TLogLine> ServiceLog() const {
    std::vector<TLogLine> lines;
    for (const std::string& raw : SplitLines(TTestInstall::Read(install.LogFolder + "BrevaneSharedVMCtrl.log"))) {
      constexpr size_t kStampLength = 25;
      if (raw.size() < kStampLength || raw[0] != ' ') continue;
      TLogLine line;
      std::string stamp = raw.substr(1, 23);
      stamp[10] = 'T';
      EXPECT_TRUE(TryParseDateTimeStamp(stamp, line.Stamp)) << raw;
      line.Text = raw.substr(kStampLength);
      lines.push_back(line);
    }
    return lines;
  }

  std::vector<std::string> ServiceLogTexts() const {
    std::vector<std::string> texts;
    for (const TLogLine& line : ServiceLog()) texts.push_back(line.Text);
    return texts;
  }

  // Counts exact matches, so a text logged on every pickup, such as kProcessing, counts once per
  // occurrence.
  size_t CountLogged(const std::string& text) const {
    size_t n = 0;
    for (const std::string& t : ServiceLogTexts()) n += t == text;
    return n;
  }

  std::string ServiceOutput() const { return TTestInstall::Read(install.Root + "service.out"); }

  // As root the service runs only what no other account can change; a build
  // or temporary folder that others can write would make every request refused.
  bool TrustedAsRoot(const std::string& vmx) const {
    // Outside root nothing is required. As root, both the simulator's vmrun program and the .vmx
    // must get a non-empty answer from RootProtectedFile.
    return !RunsAsRoot() ||
           (!RootProtectedFile(TVMwareSimulator::VmrunProgram()).empty() && !RootProtectedFile(vmx).empty());
  }

  // The simulator bound to this installation. It keeps machine state and records each vmrun call
  // with its caller and argv.
  TVMwareSimulator sim{install};
};

// The five lines the service logs first when it starts.
std::vector<std::string> Banner() {
  return {
      "|                                                                           |",
      "|---------------------------------------------------------------------------|",
      "| Started Brevane Shared VM Manager                                         |",
      "|---------------------------------------------------------------------------|",
      "|                                                                           |",
  };
}

// The Tvmrun calls here are answered through the service. The simulator must record the service
// program as the caller of every call, in the order listed below.
TEST_F(SharedVMServiceTest, ServesTheWorkersRequestsForASharedMachine) {
  MakeDatabase();
  TFixtureMachine m = TMachineFixtures::Plain(install.Root + "vms/", "Shared");
  if (!TrustedAsRoot(m.Vmx)) GTEST_SKIP() << "the build or temporary folder can be changed by other accounts";
  sim.SetShared(m.Vmx);
  sim.PowerOn(m.Vmx);
  sim.SetToolsState(m.Vmx, "installed");
  auto service = StartService("0.05");

  // The running check runs "list" and the backup-snapshot check runs "listSnapshots". An empty
  // string from create and delete means success.
  EXPECT_EQ(Tvmrun::VmRunningState(m.Vmx, true), rsRunning);
  EXPECT_EQ(Tvmrun::createVirtualMachineSnapshot(m.Vmx, true), "");
  EXPECT_TRUE(Tvmrun::CheckVmHasBackupSnapshot(m.Vmx, true));
  EXPECT_TRUE(Tvmrun::hasVirtualMachineToolsInstalled(m.Vmx, true));
  EXPECT_EQ(Tvmrun::deleteVirtualMachineSnapshot(m.Vmx, true), "");
  EXPECT_TRUE(sim.SnapshotNames(m.Vmx).empty());

  // A clean stop exits with code 0 and prints nothing to service.out.
  service->Terminate();
  EXPECT_EQ(service->Wait(10), 0);
  EXPECT_EQ(ServiceOutput(), "");

  std::vector<Args> argvs;
  for (const TSimCall& call : sim.Calls()) {
    EXPECT_EQ(call.Caller, SharedVMServiceProgram);
    argvs.push_back(call.Argv);
  }
  EXPECT_THAT(argvs, ElementsAreArray(std::vector<Args>{
                         {"-T", "ws", "list"},
                         {"-T", "ws", "snapshot", m.Vmx, BackupSnapshotName},
                         {"-T", "ws", "listSnapshots", m.Vmx},
                         {"-T", "ws", "checkToolsState", m.Vmx},
                         {"-T", "ws", "deleteSnapshot", m.Vmx, BackupSnapshotName},
                     }));

  std::vector<std::string> log = ServiceLogTexts();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5), Banner());
  for (const std::string& line : std::vector<std::string>{
           "List running VMs ", "create VM snapshot for " + m.Vmx, "List snapshots for " + m.Vmx,
           "Is VMware Tools installed for " + m.Vmx + "?", "Delete VM snapshot for " + m.Vmx})
    EXPECT_THAT(log, Contains(line));
  // Five requests give exactly five pickups, so each was served once.
  EXPECT_EQ(CountLogged(kProcessing), 5u);
  EXPECT_THAT(log, Contains("installed"));
}

// An answered row ('A') is left untouched. Undefined and start tasks are picked up but stay queued
// ('Q'). A running-list request carries no machine and gets an answer with none.
TEST_F(SharedVMServiceTest, LeavesAnswersAndUnservedTasksAloneAndAnswersTheRunningList) {
  MakeDatabase();
  const std::string vmx = TMachineFixtures::Plain(install.Root + "vms/", "Other").Vmx;
  auto service = StartService("0.05");
  // One read every 100 ms: wait for about five.
  auto fewReads = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };

  fewReads();
  {
    // With nothing posted, the service must not add a row.
    TDBQuery rows(R"(SELECT COUNT(*) FROM "SharedVM")");
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Integer(0), 0) << "an empty table stays empty";
  }

  // The row is written already answered; the service must neither pick it up nor change its
  // output.
  const TSharedVMRecord answer{"A", vmx, svmtListSnapshots, "Total snapshots: 0", 0};
  ASSERT_TRUE(TAppDB::SetSharedVMData(TAppDB::ReadSharedVMData(), answer));
  fewReads();
  TSharedVMRecord row = TAppDB::ReadSharedVMData();
  EXPECT_EQ(row.Status, "A");
  EXPECT_EQ(row.stdOut, "Total snapshots: 0");
  EXPECT_EQ(CountLogged(kProcessing), 0u);

  for (TSharedVMTask task : {svmtUndefined, svmtStart}) {
    const size_t before = CountLogged(kProcessing);
    ASSERT_TRUE(TAppDB::PostSharedVMRequest(vmx, task));
    // Three or more pickups show the queued row was read again and again without being answered.
    EXPECT_TRUE(WaitUntil([&] { return CountLogged(kProcessing) >= before + 3; }, 10)) << task;
    row = TAppDB::ReadSharedVMData();
    EXPECT_EQ(row.Status, "Q") << task;
    EXPECT_EQ(row.Task, task);
  }

  // The list of running machines carries no machine and gets none back.
  sim.PowerOn(vmx);
  ASSERT_TRUE(TAppDB::PostSharedVMRequest("", svmtListRunning));
  ASSERT_TRUE(WaitUntil([] { return TAppDB::ReadSharedVMData().Status == "A"; }, 10))
      << JoinLinesCRLF(ServiceLogTexts());
  row = TAppDB::ReadSharedVMData();
  EXPECT_EQ(row.Vmx, "");
  EXPECT_EQ(row.Task, svmtListRunning);
  EXPECT_EQ(row.ExitCode, 0);
  // As root the answer names the machine only when vmrun and the .vmx pass TrustedAsRoot;
  // otherwise only status and exit code are checked.
  if (TrustedAsRoot(vmx)) {
    EXPECT_EQ(row.stdOut, "Total running VMs: 1\n" + vmx);
  }

  service->Terminate();
  EXPECT_EQ(service->Wait(10), 0);
  const std::vector<std::string> log = ServiceLogTexts();
  EXPECT_THAT(log, Not(Contains(kNotFound)));
  // One list run only, since the tasks left queued never reach vmrun.
  EXPECT_EQ(std::count(log.begin(), log.end(), "List running VMs "), 1);
}

// At scale 0.02 two tries are 21 pauses of 20 ms apart, 420 ms. The check allows 10% less: 21 * 20
// * 9 / 10 = 378 ms.
TEST_F(SharedVMServiceTest, WaitsForAMissingThenOutdatedDatabaseAndServesOnceItIsUpgraded) {
  // 21 pauses of 20 ms between two tries.
  auto service = StartService("0.02");
  ASSERT_TRUE(WaitUntil([&] { return CountLogged(kHalted) >= 2; }, 20));
  std::vector<TLogLine> log = ServiceLog();
  std::vector<TDateTime> tries;
  // i + 2 < size keeps both following lines in range for every not-found line.
  for (size_t i = 0; i + 2 < log.size(); ++i) {
    if (log[i].Text != kNotFound) continue;
    tries.push_back(log[i].Stamp);
    // Each failed try logs the required version 7 and the path it looked at, then halts.
    EXPECT_EQ(log[i + 1].Text, "Required Worker database version 7 at " + DatabasePath());
    EXPECT_EQ(log[i + 2].Text, kHalted);
  }
  ASSERT_GE(tries.size(), 2u);
  EXPECT_GE(MilliSecondsBetween(tries[0], tries[1]), 21 * 20 * 9 / 10);

  // A version-6 database is found but refused, so the request posted now must stay queued.
  MakeDatabase(6);
  ASSERT_TRUE(TAppDB::PostSharedVMRequest("", svmtListRunning));
  ASSERT_TRUE(WaitUntil([&] { return CountLogged(kMismatch) >= 2; }, 20));
  EXPECT_THAT(ServiceLogTexts(), Contains("Required Worker database version 7 is not equal to actual database version 6"));
  EXPECT_EQ(TAppDB::ReadSharedVMData().Status, "Q") << "nothing is served before the upgrade";

  // After the upgrade from 6, the next try passes the version check and the waiting request gets
  // its answer.
  TAppDB::UpdateSQLDatabase(6);
  ASSERT_TRUE(WaitUntil([] { return TAppDB::ReadSharedVMData().Status == "A"; }, 20));
  EXPECT_THAT(ServiceLogTexts(), Contains("List running VMs "));
  service->Terminate();
  EXPECT_EQ(service->Wait(10), 0);
}

// At scale 1 the service must exit with 0 in under 1.9 s after SIGTERM, both while waiting between
// database tries and while serving.
TEST_F(SharedVMServiceTest, StopsWithinASecondOfSigterm) {
  struct TCase {
    const char* situation;
    bool database;
  };
  for (const TCase& c : {TCase{"waiting for the database", false}, TCase{"serving", true}}) {
    if (c.database) MakeDatabase();
    auto service = StartService("1");
    if (c.database) {
      ASSERT_TRUE(TAppDB::PostSharedVMRequest("", svmtListRunning));
      ASSERT_TRUE(WaitUntil([] { return TAppDB::ReadSharedVMData().Status == "A"; }, 20)) << c.situation;
    } else {
      // The first not-found line puts the service into its pause before the next try.
      ASSERT_TRUE(WaitUntil([&] { return CountLogged(kNotFound) == 1; }, 20));
    }
    const auto start = std::chrono::steady_clock::now();
    service->Terminate();
    EXPECT_EQ(service->Wait(10), 0) << c.situation;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.9) << c.situation;
    EXPECT_EQ(ServiceOutput(), "") << c.situation;
  }
  // The log carries over both cases. A single not-found line shows the stop cut the first pause
  // short before a second try.
  EXPECT_EQ(CountLogged(kNotFound), 1u) << "the stop ended the wait for the database";
}

// 4096 'x' bytes written to data/zefa.db make the work loop fail. The service then ends with exit
// code 1 and reports the failure on its output.
TEST_F(SharedVMServiceTest, AnErrorThatEscapesTheWorkLoopEndsTheServiceAsFailed) {
  install.Write("data/zefa.db", std::string(4096, 'x'));
  auto service = StartService("0.05");
  EXPECT_EQ(service->Wait(20), 1);
  EXPECT_THAT(ServiceOutput(), StartsWith("Service failed on execute: "));
}

// ServiceUnitFolderVariable sends the unit file into the installation, and ExecStart holds the
// program's canonical path. Uninstall removes the unit and the service key's values, while
// SystemAppPath under the application key stays.
TEST_F(SharedVMServiceTest, InstallWritesTheUnitAndTheKeyAndUninstallRemovesThem) {
  const std::string units = install.Root + "units/";
  setenv(ServiceUnitFolderVariable, units.c_str(), 1);
  auto run = [](const std::string& action) {
    TChildProcess request;
    request.Program = BuiltProgram(SharedVMServiceProgram);
    request.Arguments = {action};
    return RunChildProcess(request);
  };
  const std::string key = "\\SYSTEM\\CurrentControlSet\\Services\\BrevaneSharedVMCtrl";
  const std::string unitFile = units + "BrevaneSharedVMCtrl.service";

  TChildResult installed = run("/install");
  EXPECT_EQ(installed.ExitCode, 0) << installed.Output;
  EXPECT_EQ(TTestInstall::Read(unitFile),
            "[Unit]\n"
            "Description=Brevane Shared VM Manager\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=" +
                std::filesystem::canonical(BuiltProgram(SharedVMServiceProgram)).string() +
                "\n"
                "\n"
                "[Install]\n"
                "WantedBy=multi-user.target\n");
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, key, "DisplayName"), "Brevane Shared VM Manager");
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, key, "Description"),
            "The Brevane Shared VM Manager Application manages the automation API used specifically for shared "
            "virtual machines.");
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, "\\Software\\Halvorn Solutions\\Brevane", "SystemAppPath"),
            install.ProgramFolder)
      << "the other keys stay";

  TChildResult uninstalled = run("/uninstall");
  EXPECT_EQ(uninstalled.ExitCode, 0) << uninstalled.Output;
  EXPECT_FALSE(FileExists(unitFile));
  EXPECT_FALSE(KeyStoreValueExists(THive::LocalMachine, key, "DisplayName"));
  EXPECT_FALSE(KeyStoreValueExists(THive::LocalMachine, key, "Description"));
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, "\\Software\\Halvorn Solutions\\Brevane", "SystemAppPath"),
            install.ProgramFolder);
  unsetenv(ServiceUnitFolderVariable);
}

// ServiceUnitText quotes an ExecStart path that contains a space and doubles '%', which systemd
// would otherwise read as a specifier.
TEST(ServiceUnitText, StartsTheProgramAsSystemdReadsIt) {
  struct TCase {
    std::string program;
    std::string execStart;
  };
  const std::vector<TCase> cases = {
      {"/opt/brevane/BrevaneSharedVMM", "ExecStart=/opt/brevane/BrevaneSharedVMM\n"},
      {"/opt/my apps/BrevaneSharedVMM", "ExecStart=\"/opt/my apps/BrevaneSharedVMM\"\n"},
      {"/opt/100%/BrevaneSharedVMM", "ExecStart=/opt/100%%/BrevaneSharedVMM\n"},
  };
  for (const TCase& c : cases) {
    TServiceUnit unit{"BrevaneSharedVMCtrl", "Brevane Shared VM Manager", "", c.program};
    EXPECT_THAT(ServiceUnitText(unit), HasSubstr(c.execStart)) << c.program;
  }
}

}  // namespace
