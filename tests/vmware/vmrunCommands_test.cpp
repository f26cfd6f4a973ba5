// vmrun driven through the simulator, and the client of the shared-VM
// mailbox against a service on a connection (or in a process) of its own.
#include "vmware/vmrunCommands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/VMwareSimulator.h"

using ::testing::Contains;
using ::testing::Not;

namespace {

using Args = std::vector<std::string>;

// The service's side of the mailbox on its own connection to the database.
class TServiceConnection {
 public:
  // Opens a connection of its own on the database path, so that the service's reads and writes
  // reach the client only through the database. This is what a separate service would do, not a
  // shared in-process handle.
  explicit TServiceConnection(const std::string& path) : db_(path) {}
  TSharedVMRecord Read() {
    TSharedVMRecord row;
    // Only the first row by rowid is read. With no row the default record comes back, so an empty
    // Status reads as an empty mailbox, which is how a withdrawn request is checked.
    TDBQuery q(db_, R"(SELECT "Status", "Vmx", "Task", "stdOut", "ExitCode" FROM "SharedVM" ORDER BY rowid LIMIT 1)");
    if (q.Next()) {
      row.Status = q.Text(0);
      row.Vmx = q.Text(1);
      row.Task = static_cast<TSharedVMTask>(q.Integer(2));
      row.stdOut = q.Text(3);
      row.ExitCode = q.Integer(4);
    }
    return row;
  }
  void Write(const TSharedVMRecord& row) {
    // The UPDATE has no WHERE clause, so it rewrites every row of the table. With the single
    // mailbox row it replaces the request or answer in place; with no row it changes nothing.
    TDBQuery(db_, R"(UPDATE "SharedVM" SET "Status"=?, "Vmx"=?, "Task"=?, "stdOut"=?, "ExitCode"=?)", row.Status,
             row.Vmx, row.Task, row.stdOut, row.ExitCode)
        .Execute();
  }
  // Answers the request that the row holds now.
  TSharedVMRecord Answer(const std::string& stdOut, int32_t exitCode = 0) {
    // The answer starts as a copy of the request, so Vmx and Task stay as the client asked. Only
    // Status turns to "A" and the output and exit code are filled in. The request as read is
    // returned so tests can check what the client posted.
    TSharedVMRecord request = Read();
    TSharedVMRecord answer = request;
    answer.Status = "A";
    answer.stdOut = stdOut;
    answer.ExitCode = exitCode;
    Write(answer);
    return request;
  }

 private:
  TDBConnection db_;
};

// Database-backed fixture whose vmrun is the simulator and whose sleeps never wait, so that
// polling and lock waits can be counted and driven step by step.
class VmrunTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Points the vmrun setting at the simulator. Tests that redirect workstation_vmrun to a
    // missing file call this again to restore it.
    sim.UseInSettings();
    // Replaces real waiting: each delay is recorded in milliseconds, then onSleep may act as the
    // service before the client's next read.
    SetSleeper([this](int64_t ms) {
      sleeps.push_back(ms);
      if (onSleep) onSleep(sleeps.size());
    });
  }
  std::string vms() const { return install.Root + "vms/"; }
  // The argument vectors of the simulator's calls in call order, so that a whole sequence of
  // commands can be compared at once.
  std::vector<Args> Argvs() const {
    std::vector<Args> argvs;
    for (const TSimCall& call : sim.Calls()) argvs.push_back(call.Argv);
    return argvs;
  }

  TVMwareSimulator sim{install};
  std::vector<int64_t> sleeps;
  // Called after each sleep with the number of sleeps so far: the client reads
  // the mailbox row right after it.
  std::function<void(size_t)> onSleep;
};

// --- commands and their answers -------------------------------------------

TEST_F(VmrunTest, EachOperationRunsItsCommandLineAndReadsTheAnswer) {
  sim.SetCRLF();
  TFixtureMachine m = TMachineFixtures::Plain(vms(), "My VM");
  sim.PowerOn(m.Vmx);
  sim.SetToolsState(m.Vmx, "installed");
  const std::string snap = BackupSnapshotName;

  // Each query runs vmrun itself and never reuses earlier output. CheckVmIsRunning lists again,
  // and CheckVmHasBackupSnapshot lists snapshots again after create and after delete.
  EXPECT_EQ(Tvmrun::ListRunningVirtualMachines(false), "Total running VMs: 1\n" + m.Vmx + "\n");
  EXPECT_TRUE(Tvmrun::CheckVmIsRunning(m.Vmx, false));
  EXPECT_EQ(Tvmrun::createVirtualMachineSnapshot(m.Vmx, false), "");
  EXPECT_EQ(Tvmrun::ListVirtualMachineSnapshots(m.Vmx, false), "Total snapshots: 1\n" + snap + "\n");
  EXPECT_TRUE(Tvmrun::CheckVmHasBackupSnapshot(m.Vmx, false));
  EXPECT_EQ(Tvmrun::deleteVirtualMachineSnapshot(m.Vmx, false), "");
  EXPECT_FALSE(Tvmrun::CheckVmHasBackupSnapshot(m.Vmx, false));
  EXPECT_EQ(Tvmrun::hasVirtualMachineToolsInstalledString(m.Vmx), "installed\n");
  EXPECT_TRUE(Tvmrun::hasVirtualMachineToolsInstalled(m.Vmx, false));

  // Nine invocations: list twice, listSnapshots three times and checkToolsState twice. Create and
  // delete pass the backup snapshot name as the last argument.
  EXPECT_EQ(Argvs(), (std::vector<Args>{{"-T", "ws", "list"},
                                        {"-T", "ws", "list"},
                                        {"-T", "ws", "snapshot", m.Vmx, snap},
                                        {"-T", "ws", "listSnapshots", m.Vmx},
                                        {"-T", "ws", "listSnapshots", m.Vmx},
                                        {"-T", "ws", "deleteSnapshot", m.Vmx, snap},
                                        {"-T", "ws", "listSnapshots", m.Vmx},
                                        {"-T", "ws", "checkToolsState", m.Vmx},
                                        {"-T", "ws", "checkToolsState", m.Vmx}}));
  // No command is fed anything on standard input.
  for (const TSimCall& call : sim.Calls()) EXPECT_EQ(call.Stdin, "");
  EXPECT_TRUE(sim.SnapshotNames(m.Vmx).empty());
  // The running check logs the path in lower case, whatever case the caller used.
  EXPECT_THAT(LoggedLines(), Contains("Check if VM is running " + LowerCase(m.Vmx) + " True"));
  EXPECT_THAT(LoggedLines(), Contains("VM backup snapshot status True"));
  EXPECT_THAT(LoggedLines(), Contains("VM backup snapshot status False"));
}

TEST_F(VmrunTest, OutputIsReadWithoutRegardToCaseAndSurroundingBlanks) {
  struct TCase {
    const char* name;
    std::string output;
    bool expected;
  };
  TFixtureMachine m = TMachineFixtures::Plain(vms());
  // The path is given in upper case with a trailing blank, and every case below still finds it. So
  // the argument is trimmed and compared without regard to case.
  const std::string padded = UpperCase(m.Vmx) + " ";
  // A listed line must equal the path as a whole once blanks and case are set aside. A line that
  // only starts with it (".bak") does not count, and the last line needs no LF.
  const std::vector<TCase> running = {
      {"count line, path in other case, trailing LF", "Total running VMs: 1\n " + LowerCase(m.Vmx) + "\n", true},
      {"no trailing LF", "Total running VMs: 2\n/vms/Other/Other.vmx\n" + m.Vmx, true},
      {"only other machines", "Total running VMs: 1\n/vms/Other/Other.vmx\n", false},
      {"a longer path", "Total running VMs: 1\n" + m.Vmx + ".bak\n", false},
  };
  for (const TCase& c : running) {
    // Each case makes one list call, matching the last argument. The running-state table forces
    // two because it asks about two machines per case.
    sim.ForceAnswer("vmrun", "list", c.output, 0, 1);
    EXPECT_EQ(Tvmrun::CheckVmIsRunning(padded, false), c.expected) << c.name;
  }
  EXPECT_THAT(LoggedLines(), Contains("Check if VM is running " + LowerCase(m.Vmx) + " True"));

  // The snapshot name matches in another case and with trailing blanks. A line with more text
  // after the name does not.
  const std::vector<TCase> snapshots = {
      {"another case", "Total snapshots: 2\nBefore update\nBREVANE temporary SNAPSHOT  \n", true},
      {"only other snapshots", "Total snapshots: 1\nBrevane temporary snapshot 2\n", false},
  };
  for (const TCase& c : snapshots) {
    sim.ForceAnswer("vmrun", "listSnapshots", c.output, 0, 1);
    EXPECT_EQ(Tvmrun::CheckVmHasBackupSnapshot(m.Vmx, false), c.expected) << c.name;
  }

  // Only "installed" counts; "running", "unknown" and an error text all give false.
  const std::vector<TCase> tools = {
      {"installed with LF", "installed\n", true}, {"running", "running\n", false}, {"unknown", "unknown", false},
      {"an error", "Error: Cannot open VM\n", false}};
  for (const TCase& c : tools) {
    sim.ForceAnswer("vmrun", "checkToolsState", c.output, 0, 1);
    EXPECT_EQ(Tvmrun::hasVirtualMachineToolsInstalled(m.Vmx, false), c.expected) << c.name;
  }
}

// --- is the machine running? ----------------------------------------------

TEST_F(VmrunTest, RunningStateIsUnknownWhenVmrunCannotTell) {
  TFixtureMachine on = TMachineFixtures::Plain(vms(), "On");
  TFixtureMachine off = TMachineFixtures::Plain(vms(), "Off");
  sim.PowerOn(on.Vmx);
  // Kept so each case starts from the simulator's vmrun, since the last case replaces the setting.
  const std::string vmrun = EnvironmentSettings.workstation_vmrun;
  struct TCase {
    const char* name;
    std::function<void()> arrange;
    TRunningState on, off;
  };
  // Normal output tells the two machines apart. An error text with exit 255, empty output or a
  // missing executable gives rsUnknown for both, even the machine that is powered off.
  const std::vector<TCase> cases = {
      {"vmrun answers", [] {}, rsRunning, rsNotRunning},
      {"an error text", [&] { sim.ForceAnswer("vmrun", "list", "Error: Unable to connect to host.\n", 255, 2); },
       rsUnknown, rsUnknown},
      {"no output", [&] { sim.ForceAnswer("vmrun", "list", "", 0, 2); }, rsUnknown, rsUnknown},
      {"vmrun missing", [&] { EnvironmentSettings.workstation_vmrun = install.Root + "no/vmrun"; }, rsUnknown,
       rsUnknown},
  };
  for (const TCase& c : cases) {
    EnvironmentSettings.workstation_vmrun = vmrun;
    c.arrange();
    EXPECT_EQ(Tvmrun::VmRunningState(on.Vmx, false), c.on) << c.name;
    EXPECT_EQ(Tvmrun::VmRunningState(off.Vmx, false), c.off) << c.name;
  }
  EXPECT_THAT(LoggedLines(), Contains("Check if VM is running " + LowerCase(on.Vmx) + " Unknown"));
  EXPECT_THAT(LoggedLines(), Contains("File " + install.Root + "no/vmrun" +
                                      " does not exist. Unable to list the virtual machines."));
  // The Boolean question keeps its answer: only a listed machine runs.
  EXPECT_FALSE(Tvmrun::CheckVmIsRunning(on.Vmx, false));
}

TEST_F(VmrunTest, BackupRefusesAnUnknownStateOnlyWhileTheLockFolderIsThere) {
  TFixtureMachine running = TMachineFixtures::Running(vms(), "Running");
  TFixtureMachine shutDown = TMachineFixtures::Plain(vms(), "ShutDown");
  // The Running fixture leaves a lock folder and the Plain one does not; these preconditions give
  // the two sides the backup rule is tested on.
  ASSERT_TRUE(Tvmrun::CheckVmHasLockfolder(running.Vmx));
  ASSERT_FALSE(Tvmrun::CheckVmHasLockfolder(shutDown.Vmx));

  // With vmrun missing the state is unknown. A machine with a lock folder stays rsUnknown and sets
  // the error, while one without it is taken as not running.
  EnvironmentSettings.workstation_vmrun = install.Root + "no/vmrun";
  std::string error;
  EXPECT_EQ(Tvmrun::RunningStateForBackup(running.Vmx, false, error), rsUnknown);
  EXPECT_EQ(error, RunningStateUnknownError);
  error.clear();
  EXPECT_EQ(Tvmrun::RunningStateForBackup(shutDown.Vmx, false, error), rsNotRunning);
  EXPECT_EQ(error, "");

  // A shared request that times out tells nothing either.
  EXPECT_EQ(Tvmrun::RunningStateForBackup(running.Vmx, true, error), rsUnknown);
  // A shared request that no service answers ends in a time-out.
  EXPECT_EQ(error, RunningStateUnknownError);
  // One sleep per poll: the limit plus one before giving up.
  EXPECT_EQ(sleeps.size(), size_t(SharedVMPollLimit + 1));

  // An answer that tells is taken as it is, lock folder or not.
  sim.UseInSettings();
  // Now vmrun lists the lock-free machine as running and omits the one with the lock folder, and
  // both answers are taken as given.
  sim.PowerOn(shutDown.Vmx);
  error.clear();
  EXPECT_EQ(Tvmrun::RunningStateForBackup(shutDown.Vmx, false, error), rsRunning);
  EXPECT_EQ(Tvmrun::RunningStateForBackup(running.Vmx, false, error), rsNotRunning);
  EXPECT_EQ(error, "");
}

// --- missing tool and lock folders ----------------------------------------

TEST_F(VmrunTest, MissingVmrunIsLoggedAndTheLockCleanupStillRuns) {
  TFixtureMachine m = TMachineFixtures::Plain(vms());
  const std::string exe = install.Root + "no/vmrun";
  EnvironmentSettings.workstation_vmrun = exe;

  // With vmrun missing, create still does its 3-second lock wait and returns an empty string.
  EXPECT_EQ(Tvmrun::createVirtualMachineSnapshot(m.Vmx, false), "");
  EXPECT_EQ(sleeps, (std::vector<int64_t>{3000}));
  EXPECT_EQ(Tvmrun::deleteVirtualMachineSnapshot(m.Vmx, false), "");
  EXPECT_EQ(Tvmrun::ListVirtualMachineSnapshots(m.Vmx, false), "");
  EXPECT_FALSE(Tvmrun::hasVirtualMachineToolsInstalled(m.Vmx, false));
  // Delete, list and the tools check add no wait, so the only sleep is still create's.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{3000}));

  const std::vector<std::string> logged = LoggedLines();
  for (const char* text : {" does not exist. Unable to create a snapshot.",
                           " does not exist. Unable to delete the snapshot.",
                           " does not exist. Unable to list the snapshots.",
                           " does not exist. Unable to check vmware tools state."})
    EXPECT_THAT(logged, Contains("File " + exe + text));
  EXPECT_THAT(logged, Contains("Waiting 3 seconds for the vmsd lock file to resolve itself."));
  // The simulator was never called, since each operation stops at the missing file.
  EXPECT_TRUE(sim.Calls().empty());
}

TEST_F(VmrunTest, LockFolderBesideTheVmsdIsClearedAroundSnapshotCommands) {
  TFixtureMachine m = TMachineFixtures::Plain(vms());
  // The lock folder sits beside the descriptor, named after it with ".lck" added.
  const std::string lock = m.Folder + "Win10.vmsd.lck";
  // Makes the simulated snapshot command leave the lock folder behind, so the cleanup after the
  // command has something to remove.
  sim.SetLeaveVmsdLock();

  Tvmrun::createVirtualMachineSnapshot(m.Vmx, false);
  EXPECT_EQ(sleeps, (std::vector<int64_t>{3000}));
  EXPECT_FALSE(DirectoryExists(lock)) << "removed after the command";
  EXPECT_EQ(sim.SnapshotNames(m.Vmx), (std::vector<std::string>{BackupSnapshotName}));

  // One left from before: 60 s grace, then removed; after a deletion no wait.
  sim.SetLeaveVmsdLock(false);
  // A lock folder present before the delete gets the 60-second grace and is then removed, with the
  // descriptor first saved as .bak. After the deletion no further wait follows.
  CreateFolderPath(lock + "/");
  WriteFileBytes(lock + "/M1.lck", "x");
  sleeps.clear();
  Tvmrun::deleteVirtualMachineSnapshot(m.Vmx, false);
  EXPECT_EQ(sleeps, (std::vector<int64_t>{60000}));
  EXPECT_FALSE(DirectoryExists(lock));
  EXPECT_TRUE(FileExists(m.Folder + "Win10.vmsd.bak"));
  EXPECT_TRUE(sim.SnapshotNames(m.Vmx).empty());
  EXPECT_THAT(LoggedLines(), Contains("vmsd lock file exists before deleting snapshot."));
}

// --- the mailbox client ---------------------------------------------------

TEST_F(VmrunTest, SharedOperationsAreRequestsThatTheServiceAnswers) {
  TServiceConnection service(DatabasePath());
  const std::string vmx = "/vms/Shared/Shared.vmx";
  struct TCase {
    const char* request;
    TSharedVMTask task;
    std::string vmx;
    std::string answer;
    std::function<std::string()> call;
    std::string expected;
  };
  // Per case: the request text expected in the log, the task and machine posted, the service's
  // answer, the call and its result. The tools check turns the answer "installed" into True.
  const std::vector<TCase> cases = {
      {"List running VMs request", svmtListRunning, "", "Total running VMs: 0",
       [] { return Tvmrun::ListRunningVirtualMachines(true); }, "Total running VMs: 0"},
      {"List VM snapshots request", svmtListSnapshots, vmx, "Total snapshots: 0",
       [&] { return Tvmrun::ListVirtualMachineSnapshots(vmx, true); }, "Total snapshots: 0"},
      {"Creating snapshot request", svmtCreateSnapshot, vmx, "made",
       [&] { return Tvmrun::createVirtualMachineSnapshot(vmx, true); }, "made"},
      {"Deleting snapshot request", svmtDeleteSnapshot, vmx, "gone",
       [&] { return Tvmrun::deleteVirtualMachineSnapshot(vmx, true); }, "gone"},
      {"Checking VMware Tools State request", svmtToolsState, vmx, "installed",
       [&] { return BoolToStr(Tvmrun::hasVirtualMachineToolsInstalled(vmx, true)); }, "True"},
  };
  for (const TCase& c : cases) {
    TSharedVMRecord seen;
    // onSleep runs after each sleep and before the client's read. Answering during the third sleep
    // lets the client see "A" on its third read, after exactly three polls. seen holds the request
    // as posted, so its Status is "Q".
    onSleep = [&](size_t n) {
      if (n == 3) seen = service.Answer(c.answer);
    };
    sleeps.clear();
    EXPECT_EQ(c.call(), c.expected) << c.request;
    EXPECT_EQ(seen.Status, "Q") << c.request;
    EXPECT_EQ(seen.Vmx, c.vmx) << c.request;
    EXPECT_EQ(seen.Task, c.task) << c.request;
    EXPECT_EQ(sleeps, (std::vector<int64_t>(3, SharedVMPollMs))) << c.request;
    EXPECT_THAT(LoggedLines(), Contains(std::string("Shared VM - ") + c.request));
    // The client leaves the answer row in place after reading it.
    EXPECT_EQ(service.Read().Status, "A") << "the client leaves the answer in place";
  }
  // No case reaches the simulator.
  EXPECT_TRUE(sim.Calls().empty()) << "the worker runs no tool for a shared machine";
}

TEST_F(VmrunTest, MailboxWaitEndsWithTheAnswerAnotherRowOrATimeOut) {
  TServiceConnection service(DatabasePath());
  const std::string vmx = "/vms/Shared/Shared.vmx";

  // Answered on the 10th read, with an exit code; the request's .vmx had blanks around it.
  onSleep = [&](size_t n) {
    // The output is returned even with exit code 2; the code only shows up in the log.
    if (n == 10) service.Answer("Total snapshots: 1\nBefore update", 2);
  };
  EXPECT_EQ(Tvmrun::runSharedvmrunrequest(" " + vmx + " ", svmtListSnapshots, "List VM snapshots request"),
            "Total snapshots: 1\nBefore update");
  EXPECT_EQ(sleeps.size(), 10u);
  EXPECT_THAT(LoggedLines(), Contains("vmrun status A Error = 2"));

  // Another request replaces the own one: the wait ends at once.
  sleeps.clear();
  // The row now holds a request for another machine. The client returns an empty string after a
  // single poll instead of waiting on.
  onSleep = [&](size_t) { service.Write(TSharedVMRecord{"Q", "/vms/Other/Other.vmx", svmtListSnapshots, "", 0}); };
  EXPECT_EQ(Tvmrun::ListVirtualMachineSnapshots(vmx, true), "");
  EXPECT_EQ(sleeps.size(), 1u);

  // An answer on the 1801st read is still taken.
  sleeps.clear();
  // An answer written during the 1801st sleep is still read. The time-out therefore comes only
  // after a read that follows the last sleep.
  onSleep = [&](size_t n) {
    if (n == 1801) service.Answer("Total snapshots: 0");
  };
  EXPECT_EQ(Tvmrun::ListVirtualMachineSnapshots(vmx, true), "Total snapshots: 0");
  EXPECT_EQ(sleeps.size(), 1801u);

  // No answer: the time-out text after the 1801st read, and the request is
  // withdrawn, so that an answer the service sends late is dropped.
  sleeps.clear();
  // Keeps the request as posted so the service can try to answer it after the client has given up.
  TSharedVMRecord seen;
  onSleep = [&](size_t n) {
    if (n == 1) seen = service.Read();
  };
  EXPECT_EQ(Tvmrun::createVirtualMachineSnapshot(vmx, true), "Time out Creating snapshot request.");
  EXPECT_EQ(sleeps, (std::vector<int64_t>(1801, SharedVMPollMs)));
  EXPECT_THAT(LoggedLines(), Contains("Time out Creating snapshot request"));
  // After the time-out the row reads with an empty Status. Answering the stale request then
  // returns false and leaves the row as it is.
  EXPECT_EQ(service.Read().Status, "") << "withdrawn";
  EXPECT_FALSE(TAppDB::AnswerSharedVMRequest(seen, "snapshot taken late"));
  EXPECT_EQ(service.Read().Status, "");
}

// --- a shared machine through a service process ---------------------------

// The data folder of the worker's database, for the service process.
constexpr const char* ServiceFolderVariable = "BREVANE_TEST_SERVICE_FOLDER";
// How many requests the service process answers before it exits.
constexpr const char* ServiceRequestsVariable = "BREVANE_TEST_SERVICE_REQUESTS";

// Serves requests as the shared-VM service does: each task runs its vmrun
// operation for the request's machine.
std::string Serve(const TSharedVMRecord& request) {
  // Each task runs the same vmrun operation with the shared flag off, so the service drives vmrun
  // itself. The tools task returns the raw string, leaving the installed check to the client; an
  // unknown task gets an empty answer.
  switch (request.Task) {
    case svmtListRunning:
      return Tvmrun::ListRunningVirtualMachines(false);
    case svmtListSnapshots:
      return Tvmrun::ListVirtualMachineSnapshots(request.Vmx, false);
    case svmtCreateSnapshot:
      return Tvmrun::createVirtualMachineSnapshot(request.Vmx, false);
    case svmtDeleteSnapshot:
      return Tvmrun::deleteVirtualMachineSnapshot(request.Vmx, false);
    case svmtToolsState:
      return Tvmrun::hasVirtualMachineToolsInstalledString(request.Vmx);
    default:
      return "";
  }
}

}  // namespace

// Runs as a program named "BrevaneSharedVMM" (a link to this test program),
// the only program that the simulated vmrun lets drive a shared machine.
TEST(SharedVMServiceProcess, ServesRequests) {
  // Set only by the shared-machine test when it starts this program as a child; a normal run
  // skips.
  const char* folder = std::getenv(ServiceFolderVariable);
  if (!folder) GTEST_SKIP() << "runs only as the service process of VmrunTest";
  const int requests = std::atoi(std::getenv(ServiceRequestsVariable));
  TTestInstall install;
  // The program name and data folder point this process at the worker's database, so both read and
  // write the same mailbox.
  install.UseAsProgram("BrevaneSharedVMCtrl");
  UserAppSupportPath = folder;
  EnvironmentSettings.workstation_vmrun = TVMwareSimulator::VmrunProgram();
  // No-op sleeper: the service's own lock waits during snapshot commands do not hold up its
  // answers.
  SetSleeper([](int64_t) {});
  TAppDB::initSQLDatabaseObject();
  TAppDB::connectToSQLDatabase();
  for (int served = 0; served < requests; ++served) {
    TSharedVMRecord request;
    // Polls up to 2000 times, 5 ms apart, for a row with Status "Q"; if none comes, the ASSERT
    // ends the child with a failure.
    for (int i = 0; i < 2000 && (request = TAppDB::ReadSharedVMData()).Status != "Q"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(request.Status, "Q");
    ASSERT_TRUE(TAppDB::AnswerSharedVMRequest(request, Serve(request)));
  }
  TAppDB::disconnectSQLDatabase();
}

TEST_F(VmrunTest, SharedMachineIsDrivenOnlyThroughTheServiceProcess) {
  TFixtureMachine m = TMachineFixtures::Plain(vms(), "Shared");
  // The simulator now hides this machine from the worker's own vmrun; only the service program
  // sees it.
  sim.SetShared(m.Vmx);
  sim.PowerOn(m.Vmx);

  // The worker's own vmrun does not see the machine at all.
  EXPECT_EQ(Tvmrun::VmRunningState(m.Vmx, false), rsNotRunning);
  EXPECT_FALSE(Tvmrun::CheckVmHasBackupSnapshot(m.Vmx, false));

  const std::string service = install.Root + "bin/BrevaneSharedVMM";
  CreateFolderPath(install.Root + "bin/");
  // A link to this test binary under the service's name, so the simulated vmrun records that name
  // as the caller.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), service);
  setenv(ServiceFolderVariable, install.DataFolder.c_str(), 1);
  // Four requests: the running state, create, check and delete below.
  setenv(ServiceRequestsVariable, "4", 1);
  TChildResult served;
  // The child runs on a thread because each client call blocks while polling the mailbox.
  std::thread serviceThread([&] {
    TChildProcess child;
    child.Program = service;
    child.Arguments = {"--gtest_filter=SharedVMServiceProcess.*"};
    served = RunChildProcess(child);
  });
  // Short real sleeps give the child time to answer between polls.
  SetSleeper([](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  const TRunningState state = Tvmrun::VmRunningState(m.Vmx, true);
  const std::string created = Tvmrun::createVirtualMachineSnapshot(m.Vmx, true);
  const bool hasSnapshot = Tvmrun::CheckVmHasBackupSnapshot(m.Vmx, true);
  const std::string deleted = Tvmrun::deleteVirtualMachineSnapshot(m.Vmx, true);
  serviceThread.join();
  unsetenv(ServiceFolderVariable);
  unsetenv(ServiceRequestsVariable);

  EXPECT_EQ(served.ExitCode, 0) << served.Output;
  EXPECT_EQ(state, rsRunning);
  EXPECT_EQ(created, "");
  EXPECT_TRUE(hasSnapshot);
  EXPECT_EQ(deleted, "");
  EXPECT_TRUE(sim.SnapshotNames(m.Vmx).empty());
  const std::vector<TSimCall> calls = sim.Calls();
  // Two calls from the unshared checks above, then four made by the service.
  ASSERT_EQ(calls.size(), 6u);
  for (size_t i = 2; i < calls.size(); ++i) EXPECT_EQ(calls[i].Caller, "BrevaneSharedVMM") << i;
  // calls[2] is the service's list for the running state, so calls[3] is the snapshot creation.
  EXPECT_EQ(calls[3].Argv, (Args{"-T", "ws", "snapshot", m.Vmx, BackupSnapshotName}));
}
