// What the shared-VM service runs as root: only a vmrun and machine files that
// no other account can change, since every account of the shared group can
// write the settings file and the mailbox row. And an answer never lands on a
// row that no longer holds its request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "platform/Files.h"
#include "platform/Rights.h"
#include "services/BrevaneSharedVMCtrl.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/VMwareSimulator.h"

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Any owner other than root serves here, since the trust checks refuse every file or folder that
// root does not own.
constexpr uid_t kNobody = 65534;

// Drives the shared-VM request handling inside the test process, against a fresh test database and
// a simulated vmrun, without starting the service program.
class SharedVMServiceInProcess : public InstallTest {
 protected:
  // The database file must exist before the connection opens. UseInSettings points the vmrun
  // setting at the simulator, so each run can be checked through sim.Calls().
  void SetUp() override {
    install.UseAsProgram("BrevaneSharedVMCtrl");
    MakeTestDatabase(install.DataFolder + DatabaseFileName);
    TAppDB::connectToSQLDatabase();
    sim.UseInSettings();
  }
  void TearDown() override { TAppDB::disconnectSQLDatabase(); }

  // Posts the request and lets the service process what the row holds.
  TSharedVMRecord Serve(const std::string& vmx, TSharedVMTask task) {
    // A failed post is reported but does not stop the test. The service gets the row as it reads
    // after the post, and the row is read again to see what the service wrote back.
    EXPECT_TRUE(TAppDB::PostSharedVMRequest(vmx, task));
    TBrevaneSharedVMCtrl::ProcessvmrunRequest(TAppDB::ReadSharedVMData());
    return TAppDB::ReadSharedVMData();
  }

  // Built before SetUp runs but after the base class, so the installation it is given already
  // exists.
  TVMwareSimulator sim{install};
};

TEST_F(SharedVMServiceInProcess, AnAnswerIsDroppedWhenTheRowNoLongerHoldsItsRequest) {
  ASSERT_TRUE(TAppDB::PostSharedVMRequest("", svmtListRunning));
  // This copy is taken before the withdrawal, so the service gets a request that the row no longer
  // holds.
  const TSharedVMRecord request = TAppDB::ReadSharedVMData();
  // The client gave up meanwhile and withdrew the request.
  ASSERT_TRUE(TAppDB::WithdrawSharedVMRequest("", svmtListRunning));
  TBrevaneSharedVMCtrl::ProcessvmrunRequest(request);
  // An empty status means no answer was written over the withdrawn row.
  EXPECT_EQ(TAppDB::ReadSharedVMData().Status, "");
  EXPECT_THAT(LoggedLines(), Contains("The request was withdrawn before its answer was written."));
}

// Adds a tree under trust/ whose modes and owners cover the cases that RootProtectedFile must
// accept or refuse. These checks only apply to a service that runs as root, so the fixture skips
// for any other account.
class SharedVMServiceAsRoot : public SharedVMServiceInProcess {
 protected:
  void SetUp() override {
    if (!RunsAsRoot()) GTEST_SKIP() << "the checks apply to a service that runs as root";
    SharedVMServiceInProcess::SetUp();
    trust = install.Root + "trust/";
    Folder("ok/", 0755);
    File("ok/tool", 0755);
    // If the temporary folder or the simulator's vmrun can already be changed by other accounts,
    // every case would be refused for that reason alone, so the test skips.
    if (RootProtectedFile(trust + "ok/tool").empty() || RootProtectedFile(TVMwareSimulator::VmrunProgram()).empty())
      GTEST_SKIP() << "the temporary or build folder can be changed by other accounts";
    // The sticky bit (01000) on a folder that all can write stops other accounts from renaming or
    // removing root's entries.
    Folder("sticky/", 01777);
    File("sticky/tool", 0755);
    Folder("open/", 0777);
    File("open/tool", 0755);
    File("ok/groupwritable", 0775);
    // The file is owned by a non-root account, although its mode is the same as ok/tool.
    File("ok/foreign", 0755, kNobody);
    Folder("foreigndir/", 0755, kNobody);
    File("foreigndir/tool", 0755);
    // A link that lives in a folder all can write but points into a protected folder. The expected
    // result is its target.
    Link("open/link", "ok/tool");
    Link("ok/linktoforeign", "ok/foreign");
  }

  // Creates the folder first, then sets its mode and owner. The owner is root unless one is given.
  void Folder(const std::string& name, unsigned mode, uid_t owner = 0) {
    CreateFolderPath(trust + name);
    Own(trust + name, fs::perms(mode), owner);
  }
  // Each file is a two-byte shell header. Its contents do not matter, only its mode and owner.
  void File(const std::string& name, unsigned mode, uid_t owner = 0) {
    WriteFileBytes(trust + name, "#!/bin/sh\n");
    Own(trust + name, fs::perms(mode), owner);
  }
  // The target is an absolute path under trust/, so the link resolves wherever it is read from.
  void Link(const std::string& name, const std::string& target) { fs::create_symlink(trust + target, trust + name); }
  // The mode is set before the owner changes. A gid of -1 tells chown to leave the group
  // unchanged.
  static void Own(const std::string& path, fs::perms mode, uid_t owner) {
    fs::permissions(path, mode);
    ASSERT_EQ(::chown(path.c_str(), owner, gid_t(-1)), 0) << path;
  }

  std::string trust;
};

// RootProtectedFile answers the resolved path of an accepted file and an empty string for a
// refused one. Each case is checked on its own, so one mismatch does not hide the others.
TEST_F(SharedVMServiceAsRoot, OnlyFilesThatNoOtherAccountCanChangeAreTrusted) {
  struct TCase {
    std::string name;
    std::string resolved;  // empty: refused
  };
  const std::vector<TCase> cases = {
      {"ok/tool", "ok/tool"},
      {"sticky/tool", "sticky/tool"},       // others may add entries, not replace root's
      {"open/link", "ok/tool"},             // the link is resolved once, then the file runs
      {"open/tool", ""},                    // a writable folder lets others swap the file
      {"ok/groupwritable", ""},
      {"ok/foreign", ""},
      {"ok/linktoforeign", ""},
      {"foreigndir/tool", ""},
      {"ok/missing", ""},
      {"ok", ""},                           // a folder is no program
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RootProtectedFile(trust + c.name), c.resolved.empty() ? "" : trust + c.resolved) << c.name;
  // An empty path is refused like a missing file.
  EXPECT_EQ(RootProtectedFile(""), "");
}

// For each refusal, the row is answered with status "A" and no output, the reason is logged, and
// vmrun is never run.
TEST_F(SharedVMServiceAsRoot, RefusesAVmrunOrAMachineThatOtherAccountsCanChange) {
  // The copy is owned by root, since the test runs as root. Only its folder, which all can write,
  // makes it untrusted.
  fs::copy_file(TVMwareSimulator::VmrunProgram(), trust + "open/vmrun");
  const TFixtureMachine exposed = TMachineFixtures::Plain(trust + "open/", "Exposed");
  struct TCase {
    const char* situation;
    std::string vmrun;
    std::string vmx;
    TSharedVMTask task;
    std::string logged;
  };
  const std::vector<TCase> cases = {
      {"vmrun in a folder that all can write", trust + "open/vmrun", "", svmtListRunning,
       "File " + trust + "open/vmrun is missing or can be changed by an account other than root; vmrun is not run."},
      {"vmrun missing", trust + "ok/vmrun", "", svmtListRunning,
       "File " + trust + "ok/vmrun is missing or can be changed by an account other than root; vmrun is not run."},
      {"machine in a folder that all can write", TVMwareSimulator::VmrunProgram(), exposed.Vmx, svmtCreateSnapshot,
       "The VM " + exposed.Vmx +
           " is missing or its file can be changed by an account other than root; the request is not run."},
  };
  for (const TCase& c : cases) {
    // The setting is global and is set again for each case, so the cases do not depend on their
    // order.
    EnvironmentSettings.workstation_vmrun = c.vmrun;
    const TSharedVMRecord answer = Serve(c.vmx, c.task);
    EXPECT_EQ(answer.Status, "A") << c.situation;
    EXPECT_EQ(answer.stdOut, "") << c.situation;
    EXPECT_THAT(LoggedLines(), Contains(c.logged)) << c.situation;
  }
  // No case reached the simulator, not even the two whose machine file was protected.
  EXPECT_THAT(sim.Calls(), IsEmpty());
  // The refused snapshot request left the exposed machine unchanged.
  EXPECT_TRUE(sim.SnapshotNames(exposed.Vmx).empty());
}

// Both links lie in a folder that all can write but point at protected files. vmrun gets the
// resolved paths, while the answer keeps the machine path of the request.
TEST_F(SharedVMServiceAsRoot, RunsTheResolvedFilesAndAnswersWithTheRequestsMachine) {
  const TFixtureMachine m = TMachineFixtures::Plain(trust + "ok/", "Shared");
  fs::create_symlink(m.Vmx, trust + "open/Link.vmx");
  fs::create_symlink(TVMwareSimulator::VmrunProgram(), trust + "open/vmrun");
  EnvironmentSettings.workstation_vmrun = trust + "open/vmrun";

  const TSharedVMRecord answer = Serve(trust + "open/Link.vmx", svmtListSnapshots);
  EXPECT_EQ(answer.Status, "A");
  EXPECT_EQ(answer.Vmx, trust + "open/Link.vmx");
  EXPECT_THAT(answer.stdOut, StartsWith("Total snapshots: 0"));
  ASSERT_EQ(sim.Calls().size(), 1u);
  // The simulator was called with the resolved .vmx path, not the link.
  EXPECT_EQ(sim.Calls()[0].Argv, (Args{"-T", "ws", "listSnapshots", m.Vmx}));
  EXPECT_EQ(EnvironmentSettings.workstation_vmrun, trust + "open/vmrun") << "the setting itself stays";
}

}  // namespace
