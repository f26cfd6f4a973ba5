// vmcli driven through the simulator for encrypted machines: the command
// lines, the pass phrase on standard input, and the JSON answers read.
#include "vmware/vmcliCommands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/VMwareSimulator.h"
#include "vmware/vmrunCommands.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Args = std::vector<std::string>;

// The phrase has a blank inside it, so trimming must strip only its ends. The stored copy gets
// blanks around it, and the bytes expected on standard input have none.
const std::string PassPhrase = "secret phrase";
// What vmcli must read: the trimmed phrase, LF, NUL.
const std::string PassPhraseBytes = PassPhrase + std::string("\n\0", 2);

class VmcliTest : public DatabaseTest {
 protected:
  // The simulator is made the vmcli of the settings, and sleeps are recorded instead of waited, so
  // the tests run at once and can check every delay. The machine is encrypted with the phrase and
  // added to the database, so its stored phrase can be found by its .vmx path.
  void SetUp() override {
    DatabaseTest::SetUp();
    sim.UseInSettings();
    SetSleeper([this](int64_t ms) { sleeps.push_back(ms); });
    m = TMachineFixtures::FullyEncrypted(install.Root + "vms/");
    sim.SetEncrypted(m.Vmx, PassPhrase);
    TAppDB::AddVirtualMachine("uuid", m.Vmx, "Win10", false, false);
    // Stored with blanks around it, as a user may have typed it.
    TAppDB::UpdateVirtualMachinePassword(m.Vmx, "  " + PassPhrase + " ");
  }
  // Argument vector of a JSON query of one module of the selected machine, the form every query
  // below is expected to take.
  Args Query(const std::string& module) const { return {m.Vmx, module, "Query", "-f", "json"}; }
  // The argument vectors of the simulator's recorded calls, in call order, so that a whole command
  // sequence can be compared at once.
  std::vector<Args> Argvs() const {
    std::vector<Args> argvs;
    for (const TSimCall& call : sim.Calls()) argvs.push_back(call.Argv);
    return argvs;
  }

  TVMwareSimulator sim{install};
  TFixtureMachine m;
  std::vector<int64_t> sleeps;
  Tvmcli cli;
};

TEST_F(VmcliTest, SnapshotCycleSendsTheStoredPassPhraseOnStandardInput) {
  sim.SetCRLF();
  ASSERT_TRUE(cli.SelectVM(m.Vmx));
  EXPECT_EQ(cli.createVirtualMachineSnapshot(), "");
  EXPECT_TRUE(cli.CheckVmHasBackupSnapshot());
  // The name is given with a leading blank and in other case, yet the uid is found, so names are
  // matched ignoring case and that blank.
  const int32_t uid = cli.ListVirtualMachineSnapshotUID(" brevane TEMPORARY snapshot");
  EXPECT_GT(uid, 0);
  // deleteVirtualMachineSnapshot answers whether the snapshot is still listed after the deletion,
  // so false means it is gone.
  EXPECT_FALSE(cli.deleteVirtualMachineSnapshot()) << "gone afterwards";
  EXPECT_TRUE(sim.SnapshotNames(m.Vmx).empty());

  const std::string snap = BackupSnapshotName;
  // The three queries after Take come from CheckVmHasBackupSnapshot, from
  // ListVirtualMachineSnapshotUID and from the deletion's own uid lookup. The deletion then
  // deletes by that uid and queries once more to see whether the snapshot is gone.
  EXPECT_EQ(Argvs(), (std::vector<Args>{{m.Vmx, "Snapshot", "Take", snap},
                                        Query("Snapshot"),
                                        Query("Snapshot"),
                                        Query("Snapshot"),
                                        {m.Vmx, "Snapshot", "Delete", std::to_string(uid)},
                                        Query("Snapshot")}));
  for (const TSimCall& call : sim.Calls()) {
    // Every call, the query calls included, gets the stored phrase trimmed and followed by LF and
    // NUL.
    EXPECT_EQ(call.Stdin, PassPhraseBytes);
    EXPECT_EQ(call.ExitCode, 0) << call.Argv[1] << " " << call.Argv[2];
  }
  EXPECT_EQ(sleeps, (std::vector<int64_t>{3000})) << "3 s after taking, none after removing";
  const std::vector<std::string> logged = LoggedLines();
  EXPECT_THAT(logged, Contains("UID is " + std::to_string(uid)));
  EXPECT_THAT(logged, Contains("Continuing to delete snapshot with uid " + std::to_string(uid)));
  EXPECT_THAT(logged, Contains("VM backup snapshot status False"));
  EXPECT_THAT(logged, Not(Contains(HasSubstr(PassPhrase))));
}

TEST_F(VmcliTest, SnapshotUidIsTheLastMatchingIntegerUid) {
  struct TCase {
    const char* name;
    std::string answer;
    int32_t uid;
  };
  // The uid is taken only from the snapshots array of a top-level object, and only when it is a
  // JSON integer. With several matching names the last one wins, 7 and not 4 here. Any answer that
  // is not such JSON gives 0.
  const std::vector<TCase> cases = {
      {"two matches in other case",
       R"({"snapshots":[{"uid":4,"displayName":"Brevane temporary snapshot"},)"
       R"({"uid":9,"displayName":"Other"},{"uid":7,"displayName":" BREVANE TEMPORARY SNAPSHOT"}]})",
       7},
      {"no uid", R"({"snapshots":[{"displayName":"Brevane temporary snapshot"}]})", 0},
      {"uid as text", R"({"snapshots":[{"uid":"5","displayName":"Brevane temporary snapshot"}]})", 0},
      {"not an object", R"([{"uid":3,"displayName":"Brevane temporary snapshot"}])", 0},
      {"an error text", "Error: Incorrect password\n", 0},
  };
  ASSERT_TRUE(cli.SelectVM(m.Vmx));
  for (const TCase& c : cases) {
    // Each forced answer serves the one Snapshot query that the lookup makes.
    sim.ForceAnswer("vmcli", "Snapshot Query", c.answer, 0, 1);
    EXPECT_EQ(cli.ListVirtualMachineSnapshotUID(BackupSnapshotName), c.uid) << c.name;
  }

  // Without a uid nothing is deleted; the answer says it is still there.
  sim.ClearCalls();
  // This time the answer without a uid serves both queries of the deletion. The lookup finds no
  // uid, so no Delete command runs and nothing sleeps; the final query still lists the name, so
  // the answer is true.
  sim.ForceAnswer("vmcli", "Snapshot Query", cases[1].answer, 0, 2);
  EXPECT_TRUE(cli.deleteVirtualMachineSnapshot());
  EXPECT_EQ(Argvs(), (std::vector<Args>{Query("Snapshot"), Query("Snapshot")}));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(VmcliTest, ToolsCountOnlyWithTheirDaemonRunning) {
  struct TCase {
    const char* name;
    std::string tools;   // the machine's tools state
    std::string answer;  // a forced answer, when not empty
    bool expected;
  };
  // Tools count only when an application named exactly daemon, in lower case, reports the integer
  // status 1. Installed tools whose daemon is stopped do not count.
  const std::vector<TCase> cases = {
      {"running", "running", "", true},
      {"installed, daemon stopped", "installed", "", false},
      {"none", "unknown", "", false},
      {"Daemon in capitals", "", R"({"applications":[{"name":"Daemon","status":1}]})", false},
      {"status 2", "", R"({"applications":[{"name":"daemon","status":2}]})", false},
      {"status as text", "", R"({"applications":[{"name":"daemon","status":"1"}]})", false},
      {"plain text", "", "Error: Incorrect password\n", false},
  };
  ASSERT_TRUE(cli.SelectVM(m.Vmx));
  for (const TCase& c : cases) {
    // Simulated tools states are set on the machine; the other cases force the raw Tools answer
    // instead.
    if (c.answer.empty())
      sim.SetToolsState(m.Vmx, c.tools);
    else
      sim.ForceAnswer("vmcli", "Tools Query", c.answer, 0, 1);
    EXPECT_EQ(cli.hasVirtualMachineToolsInstalled(), c.expected) << c.name;
  }
  EXPECT_EQ(sim.Calls().back().Argv, Query("Tools"));
}

TEST_F(VmcliTest, PassPhraseCheckAsksForTheMemorySize) {
  struct TCase {
    const char* name;
    std::string phrase;
    std::string answer;  // forced, when not empty
    bool expected;
  };
  // The check runs a Chipset query with the phrase on standard input and is true only when
  // memorySize is a JSON integer above zero. A wrong phrase fails, and blanks and tabs around a
  // right phrase are trimmed.
  const std::vector<TCase> cases = {
      {"the phrase, blanks around it", "\t" + PassPhrase + "  ", "", true},
      {"a wrong phrase", "wrong", "", false},
      {"memorySize 0", PassPhrase, R"({"memorySize":0,"numCPUs":2})", false},
      {"memorySize 2048", PassPhrase, R"({"memorySize":2048})", true},
      {"memorySize as text", PassPhrase, R"({"memorySize":"2048"})", false},
      {"plain text", PassPhrase, "memorySize: 2048\n", false},
  };
  ASSERT_TRUE(cli.SelectVM(m.Vmx));
  for (const TCase& c : cases) {
    if (!c.answer.empty()) sim.ForceAnswer("vmcli", "Chipset Query", c.answer, 0, 1);
    EXPECT_EQ(cli.CheckVirtualMachinePassword(c.phrase), c.expected) << c.name;
  }
  const std::vector<TSimCall> calls = sim.Calls();
  // There is one call per case, so a failing check is not retried.
  ASSERT_EQ(calls.size(), cases.size());
  EXPECT_EQ(calls[0].Argv, Query("Chipset"));
  EXPECT_EQ(calls[0].Stdin, PassPhraseBytes);
  EXPECT_EQ(calls[1].Stdin, std::string("wrong\n\0", 7));
  const std::vector<std::string> logged = LoggedLines();
  EXPECT_THAT(logged, Contains("Check valid " + m.Vmx));
  // These lines come from the wrong phrase's run, whose failure and answer text are logged.
  EXPECT_THAT(logged, Contains("Error 1"));
  EXPECT_THAT(logged, Contains("Error: Incorrect password"));

  // Without vmcli nothing runs and nothing is logged.
  sim.ClearCalls();
  // A vmcli path that does not exist makes the check answer false before running anything.
  EnvironmentSettings.workstation_vmcli = install.Root + "no/vmcli";
  EXPECT_FALSE(cli.CheckVirtualMachinePassword(PassPhrase));
  EXPECT_TRUE(sim.Calls().empty());
}

TEST_F(VmcliTest, MissingVmcliOrMachineAnswersNothing) {
  const std::string exe = install.Root + "no/vmcli";
  EnvironmentSettings.workstation_vmcli = exe;
  ASSERT_TRUE(cli.SelectVM(m.Vmx));
  EXPECT_EQ(cli.createVirtualMachineSnapshot(), "");
  EXPECT_EQ(cli.ListVirtualMachineSnapshotUID(BackupSnapshotName), 0);
  EXPECT_FALSE(cli.deleteVirtualMachineSnapshot());
  EXPECT_FALSE(cli.hasVirtualMachineToolsInstalled());
  // The 3 s wait after taking a snapshot happens even though the Take command never ran.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{3000}));
  const std::vector<std::string> logged = LoggedLines();
  for (const char* text : {" does not exist. Unable to create a snapshot.",
                           " does not exist. Unable to list the snapshots.",
                           " does not exist. Unable to check vmware tools state."})
    EXPECT_THAT(logged, Contains("File " + exe + text));
  // The snapshot output is logged even though it is empty.
  EXPECT_THAT(logged, Contains("Snapshot output :"));
  EXPECT_TRUE(sim.Calls().empty());

  // A machine that is not there is not selected; the tool then gets an empty .vmx.
  sim.UseInSettings();
  // The simulator is made vmcli again, so the one call below is recorded.
  const std::string gone = install.Root + "vms/Gone/Gone.vmx";
  EXPECT_FALSE(cli.SelectVM(gone));
  EXPECT_THAT(LoggedLines(), Contains("SelectVM " + gone + " does not exist."));
  EXPECT_FALSE(cli.hasVirtualMachineToolsInstalled());
  ASSERT_EQ(sim.Calls().size(), 1u);
  // With no machine selected, the Tools query gets an empty .vmx, and its standard input holds
  // only LF and NUL, with no phrase.
  EXPECT_EQ(sim.Calls()[0].Argv, (Args{"", "Tools", "Query", "-f", "json"}));
  EXPECT_EQ(sim.Calls()[0].Stdin, std::string("\n\0", 2));
}

TEST_F(VmcliTest, LockFolderBesideTheVmsdIsClearedAroundSnapshotCommands) {
  const std::string lock = m.Folder + "Win10.vmsd.lck";
  // The simulator leaves the vmsd lock folder behind after snapshot commands, so the code's own
  // clean-up must remove it.
  sim.SetLeaveVmsdLock();
  ASSERT_TRUE(cli.SelectVM(m.Vmx));
  cli.createVirtualMachineSnapshot();
  EXPECT_FALSE(DirectoryExists(lock));
  EXPECT_EQ(sleeps, (std::vector<int64_t>{3000}));

  // Left from before the deletion: 60 s grace, removed; the deletion's own lock goes at once.
  CreateFolderPath(lock + "/");
  // The stale lock is a folder holding a file, so removing it means removing a folder that is not
  // empty.
  WriteFileBytes(lock + "/M1.lck", "x");
  sleeps.clear();
  EXPECT_FALSE(cli.deleteVirtualMachineSnapshot());
  EXPECT_EQ(sleeps, (std::vector<int64_t>{60000}));
  EXPECT_FALSE(DirectoryExists(lock));
  EXPECT_THAT(LoggedLines(), Contains("vmsd lock file exists before deleting snapshot."));
  EXPECT_THAT(LoggedLines(), Contains("A vmsd lock file was found."));
}

}  // namespace
