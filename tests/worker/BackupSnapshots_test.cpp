// The temporary snapshot of a backup and the backup of a machine that is not
// running, against the vmrun and vmcli simulators, the shared-VM mailbox and
// a real database.
#include "worker/BackupSnapshots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/ToolRunners.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/BackupTestArchive.h"
#include "vmware/vmrunCommands.h"
#include "worker/BackupFileCopy.h"

using ::testing::Contains;
using ::testing::Not;

namespace {

using Args = std::vector<std::string>;

// Runs the snapshot functions against the VMware simulator with the fixture's database and
// archive. Every sleep the code under test asks for is recorded in sleeps instead of taken, so
// retry loops finish at once and their waits can be counted.
class BackupSnapshotsTest : public BackupArchiveTest {
 protected:
  // The base SetUp must run first, because it prepares the install and database that the simulator
  // and settings rely on. The sleeper is replaced after that, so no test waits in real time unless
  // it sets its own sleeper.
  void SetUp() override {
    BackupArchiveTest::SetUp();
    sim.UseInSettings();
    SetSleeper([this](int64_t ms) { sleeps.push_back(ms); });
  }
  // Keeps only the argument vectors of the simulator's calls, in call order, so a test can compare
  // a whole sequence of tool runs at once.
  std::vector<Args> Argvs() const {
    std::vector<Args> argvs;
    for (const TSimCall& call : sim.Calls()) argvs.push_back(call.Argv);
    return argvs;
  }
  // Counts the recorded sleeps of exactly this length; for example, SleepsOf(5000) is 2 when the
  // vmcli query had to be repeated twice.
  size_t SleepsOf(int64_t ms) const { return size_t(std::count(sleeps.begin(), sleeps.end(), ms)); }
  // Builds the vmrun argument vector the code should pass. "-T ws" is vmrun's host-type switch,
  // and only snapshot and deleteSnapshot also name the backup snapshot.
  Args Vmrun(const std::string& command) const {
    if (command == "snapshot" || command == "deleteSnapshot")
      return {"-T", "ws", command, machine.Vmx, BackupSnapshotName};
    return {"-T", "ws", command, machine.Vmx};
  }
  // vmcli takes the vmx path first and then the command words, so {"Snapshot", "Delete", "1"}
  // becomes {vmx, "Snapshot", "Delete", "1"}.
  Args Vmcli(const Args& command) const {
    Args argv{machine.Vmx};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  // Reads the archive row again on each call, so it shows the Info text that the last snapshot
  // step wrote.
  std::string Info() const { return TAppDB::BARecordforArchiveID(job.ArchiveID).Info; }

  TVMwareSimulator sim{install};
  // Durations in milliseconds, in the order they were requested; tests clear the list between
  // phases.
  std::vector<int64_t> sleeps;
};

TEST_F(BackupSnapshotsTest, HotSnapshotIsTakenAndRemovedWithVmrun) {
  UseMachine(TMachineFixtures::Plain(Vms()));
  sim.PowerOn(machine.Vmx);

  // Before any snapshot exists the lookup answers false, and it leaves its progress text in the
  // archive row.
  EXPECT_FALSE(HasBackupSnapshot(job));
  EXPECT_EQ(Info(), "Test if Snapshot already exists.");
  EXPECT_TRUE(CreateBackupSnapshot(job, true));
  EXPECT_EQ(Info(), "Creating Snapshot");
  EXPECT_EQ(sim.SnapshotNames(machine.Vmx), (std::vector<std::string>{BackupSnapshotName}));
  EXPECT_TRUE(HasBackupSnapshot(job));
  // RemoveBackupSnapshot answers whether the snapshot is still there, so false means it is gone.
  EXPECT_FALSE(RemoveBackupSnapshot(job));
  EXPECT_EQ(Info(), "");

  // Each step confirms itself with listSnapshots: taking is followed by one check, and removing by
  // a delete and a check.
  EXPECT_EQ(Argvs(), (std::vector<Args>{Vmrun("listSnapshots"), Vmrun("snapshot"), Vmrun("listSnapshots"),
                                        Vmrun("listSnapshots"), Vmrun("deleteSnapshot"), Vmrun("listSnapshots")}));
  EXPECT_TRUE(sim.SnapshotNames(machine.Vmx).empty());
  // Process 3 is the taking of the snapshot and process 4 its removal, both with status 1.
  EXPECT_EQ(Rows(), (std::vector<TRow>{{3, 1, 1, ""}, {4, 1, 1, ""}}));
  EXPECT_THAT(LoggedLines(), Contains("Snapshot done"));
  EXPECT_THAT(LoggedLines(), Contains("Snapshot consolidated"));
}

TEST_F(BackupSnapshotsTest, SnapshotNeedsRoomOnTheMachinesDrive) {
  UseMachine(TMachineFixtures::Plain(Vms()));  // memsize 4096
  struct Case {
    bool running;
    int64_t freeMB;
    bool taken;
    std::string logged;
  };
  // The rule these cases pin down: a running machine needs more than its RAM plus 2048 MB free
  // (4096 + 2048 = 6144 fails, 6145 passes). A stopped machine counts no RAM and needs more than
  // 512 MB. An unreadable volume is logged as 0 MB and fails.
  const Case cases[] = {
      {true, 6144, false,
       "Snapshot source disk free space check: VM RAM = 4096MB, Disk Free Space = 6144MB, margin is 2048 MB"},
      {true, 6145, true,
       "Snapshot source disk free space check: VM RAM = 4096MB, Disk Free Space = 6145MB, margin is 2048 MB"},
      {false, 512, false,
       "Snapshot source disk free space check: VM RAM = 0MB, Disk Free Space = 512MB, margin is 512 MB"},
      {false, 513, true,
       "Snapshot source disk free space check: VM RAM = 0MB, Disk Free Space = 513MB, margin is 512 MB"},
      {false, -1, false,
       "Snapshot source disk free space check: VM RAM = 0MB, Disk Free Space = 0MB, margin is 512 MB"},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message, since the loop runs all five cases in one test.
    SCOPED_TRACE(c.logged);
    if (c.running)
      sim.PowerOn(machine.Vmx);
    else
      sim.PowerOff(machine.Vmx);
    SetFreeSpaceMB(c.freeMB);
    // Clears the calls from earlier cases, so the checks below see only this case's calls.
    sim.ClearCalls();

    EXPECT_EQ(CreateBackupSnapshot(job, c.running), c.taken);

    EXPECT_THAT(LoggedLines(), Contains(c.logged));
    if (c.taken) {
      EXPECT_EQ(Argvs(), (std::vector<Args>{Vmrun("snapshot"), Vmrun("listSnapshots")}));
      // Removes the snapshot so the next case starts from a machine without one.
      EXPECT_FALSE(RemoveBackupSnapshot(job));
    } else {
      // A failed space check stops before any tool runs and leaves a status 2 row under process 3.
      EXPECT_TRUE(sim.Calls().empty());
      EXPECT_EQ(Rows().back(), (TRow{3, 2, 1, "No snapshot taken as free disk space check failed."}));
    }
  }
}

TEST_F(BackupSnapshotsTest, SnapshotThatWillNotGoAwayIsReported) {
  UseMachine(TMachineFixtures::Plain(Vms()));
  sim.PowerOn(machine.Vmx);
  ASSERT_TRUE(CreateBackupSnapshot(job, true));
  sim.ClearCalls();
  // Makes deleteSnapshot fail with exit code 255, so the simulator keeps the snapshot.
  sim.ForceAnswer("vmrun", "deleteSnapshot", "Error: The operation is not allowed in the current state\n", 255);

  // True, because the check after the failed delete still lists the snapshot; vmrun gets a single
  // delete attempt.
  EXPECT_TRUE(RemoveBackupSnapshot(job));

  EXPECT_EQ(Argvs(), (std::vector<Args>{Vmrun("deleteSnapshot"), Vmrun("listSnapshots")}));
  EXPECT_EQ(sim.SnapshotNames(machine.Vmx), (std::vector<std::string>{BackupSnapshotName}));
}

TEST_F(BackupSnapshotsTest, MissingVmxFailsEveryOperation) {
  UseMachine(TMachineFixtures::Plain(Vms()));
  // Without the vmx file every call below fails before reaching any tool.
  DeleteFile(machine.Vmx);

  EXPECT_FALSE(HasBackupSnapshot(job));
  EXPECT_FALSE(CreateBackupSnapshot(job, true));
  EXPECT_TRUE(RemoveBackupSnapshot(job));
  EXPECT_FALSE(HasToolsInstalled(job));

  EXPECT_TRUE(sim.Calls().empty());
  // Each of the four calls writes the same failure row.
  EXPECT_EQ(Rows(), std::vector<TRow>(4, TRow{3, 2, 1, "Unable to open the vmx file, not found."}));
}

TEST_F(BackupSnapshotsTest, EncryptedMachineWithoutVmcliHasNoSnapshotTool) {
  UseMachine(TMachineFixtures::PartlyEncrypted(Vms()));
  sim.PowerOn(machine.Vmx);
  // An empty vmcli path leaves an encrypted machine with no way to take or check a snapshot.
  EnvironmentSettings.workstation_vmcli = "";

  EXPECT_FALSE(HasBackupSnapshot(job));
  EXPECT_FALSE(CreateBackupSnapshot(job, true));
  EXPECT_TRUE(RemoveBackupSnapshot(job));
  EXPECT_FALSE(HasToolsInstalled(job));

  EXPECT_TRUE(sim.Calls().empty());
  EXPECT_THAT(LoggedLines(), Contains("VM is encrypted, but the vmcli was not found to be able to make a snapshot."));
}

TEST_F(BackupSnapshotsTest, EncryptedMachineUsesVmcliAndWaitsForTheSnapshotToSettle) {
  UseMachine(TMachineFixtures::PartlyEncrypted(Vms()));
  // The password is set both in the simulator and in the database; the code reads it from the
  // database to pass it on stdin.
  sim.SetEncrypted(machine.Vmx, "secret words");
  ASSERT_TRUE(TAppDB::UpdateVirtualMachinePassword(machine.Vmx, "secret words"));
  sim.PowerOn(machine.Vmx);
  const Args query = Vmcli({"Snapshot", "Query", "-f", "json"});
  // vmcli reports the new snapshot only on the third query.
  sim.ForceAnswer("vmcli", "Snapshot Query", "[]", 0, 2);

  EXPECT_TRUE(CreateBackupSnapshot(job, true));

  // The snapshot is taken once and then queried until it shows: three queries, with two 5000 ms
  // waits between them.
  EXPECT_EQ(Argvs(), (std::vector<Args>{Vmcli({"Snapshot", "Take", BackupSnapshotName}), query, query, query}));
  // Every vmcli call gets the password, followed by a newline and a NUL byte, on stdin.
  for (const TSimCall& call : sim.Calls()) EXPECT_EQ(call.Stdin, std::string("secret words\n") + '\0');
  EXPECT_EQ(SleepsOf(5000), 2u);
  EXPECT_EQ(Rows(), (std::vector<TRow>{{3, 1, 1, "VM is encrypted."}}));
  const std::vector<std::string> lines = LoggedLines();
  EXPECT_THAT(lines, Contains("VM is encrypted will use vmcli."));
  EXPECT_THAT(lines, Contains("Testing for snapshot failed, retrying.."));
  // The first failed query logs the retry message, and the retries after it are numbered from 1,
  // so attempt 2 is the third query.
  EXPECT_THAT(lines, Contains("Testing for snapshot, attempt..1 result False"));
  EXPECT_THAT(lines, Contains("Testing for snapshot, attempt..2 result True"));

  // A snapshot that vmcli cannot delete is checked six more times.
  sim.ClearCalls();
  sleeps.clear();
  // Makes the vmcli delete fail with exit code 1 and a JSON error, so the snapshot stays.
  sim.ForceAnswer("vmcli", "Snapshot Delete", "{\"error\":\"busy\"}", 1);

  // True, because the snapshot is still listed after the last check.
  EXPECT_TRUE(RemoveBackupSnapshot(job));

  // Nine calls: a query, then the delete at index 1 naming the snapshot by id "1", then seven more
  // queries, for eight queries in all.
  const std::vector<Args> argvs = Argvs();
  ASSERT_EQ(argvs.size(), 9u);
  EXPECT_EQ(argvs[1], Vmcli({"Snapshot", "Delete", "1"}));
  EXPECT_EQ(std::count(argvs.begin(), argvs.end(), query), 8);
  EXPECT_EQ(SleepsOf(5000), 6u);
  EXPECT_EQ(SleepsOf(3000), 1u);
  EXPECT_EQ(Rows().back(), (TRow{4, 1, 1, "VM is encrypted."}));
  EXPECT_THAT(LoggedLines(), Contains("Testing for snapshot, attempt..6 result True"));
}

// The service's side of the shared-VM mailbox, on a connection of its own:
// answers every request with a canned text and notes its task.
class TCannedService {
 public:
  // The thread starts in the member initializer. thread_ is declared last, so stop_, snapshot_ and
  // tasks_ are already initialized when Serve begins.
  explicit TCannedService(const std::string& path) : thread_([this, path] { Serve(path); }) {}
  // Stops the loop and joins, so the thread has ended before the object's members are destroyed.
  ~TCannedService() {
    stop_ = true;
    thread_.join();
  }
  std::vector<TSharedVMTask> Tasks() const { return tasks_; }

 private:
  // Polls the first SharedVM row every 2 ms on its own connection. A row with status "Q" is a
  // request: its task is noted, and it is answered with status "A" and exit code 0. Only a
  // listSnapshots answer carries text, and that text names the backup snapshot only while one has
  // been created and not yet deleted.
  void Serve(const std::string& path) {
    TDBConnection db(path);
    while (!stop_) {
      TSharedVMRecord row;
      {
        TDBQuery q(db, R"(SELECT "Status", "Vmx", "Task" FROM "SharedVM" ORDER BY rowid LIMIT 1)");
        // With no row, row keeps its empty Status, and nothing is answered.
        if (q.Next()) row = TSharedVMRecord{q.Text(0), q.Text(1), static_cast<TSharedVMTask>(q.Integer(2)), "", 0};
      }
      if (row.Status == "Q") {
        tasks_.push_back(row.Task);
        const std::string answer = row.Task == svmtListSnapshots && snapshot_
                                       ? std::string("Total snapshots: 1\n") + BackupSnapshotName + "\n"
                                       : std::string("Total snapshots: 0\n");
        // The snapshot state changes after the answer is built, so it only affects later list
        // requests.
        if (row.Task == svmtCreateSnapshot) snapshot_ = true;
        if (row.Task == svmtDeleteSnapshot) snapshot_ = false;
        TDBQuery(db, R"(UPDATE "SharedVM" SET "Status"='A', "stdOut"=?, "ExitCode"=0)",
                 row.Task == svmtListSnapshots ? answer : std::string())
            .Execute();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Atomic, because the destructor sets it on the test's thread while Serve reads it on its own
  // thread.
  std::atomic<bool> stop_{false};
  bool snapshot_ = false;
  std::vector<TSharedVMTask> tasks_;
  std::thread thread_;
};

TEST_F(BackupSnapshotsTest, SharedMachineIsSnapshottedThroughTheMailbox) {
  // The machine is registered as shared before UseMachine runs, so the snapshot calls go through
  // the SharedVM table instead of a tool.
  machine = TMachineFixtures::Plain(Vms(), "Shared");
  TAppDB::AddVirtualMachine("56 4d 99 01", machine.Vmx, "Shared", true, false);
  UseMachine(machine);
  // A real 2 ms sleep gives the service thread time to answer while the worker waits on the
  // mailbox.
  SetSleeper([](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  std::vector<TSharedVMTask> tasks;
  bool created = false;
  bool removedStill = true;
  {
    TCannedService service(DatabasePath());
    created = CreateBackupSnapshot(job, true);
    removedStill = RemoveBackupSnapshot(job);
    tasks = service.Tasks();
  }
  EXPECT_TRUE(created);
  EXPECT_FALSE(removedStill);
  // As with vmrun, each step is confirmed by a listing: create and list, then delete and list.
  EXPECT_EQ(tasks,
            (std::vector<TSharedVMTask>{svmtCreateSnapshot, svmtListSnapshots, svmtDeleteSnapshot, svmtListSnapshots}));
  EXPECT_TRUE(sim.Calls().empty()) << "the worker runs no tool for a shared machine";
}

// --- a machine that is not running -------------------------------------------

TEST_F(BackupSnapshotsTest, ShutDownMachineCopiesDescriptorAndVmxFirstWithoutASnapshot) {
  // With the fixture's settings, a stopped machine is copied without any snapshot and without
  // running a tool; its .vmx lands in the target as Win10.bvn.
  UseMachine(TMachineFixtures::Plain(Vms()));
  const TStringList files = FolderFiles();

  EXPECT_FALSE(BackupShutDownVM(job, files));

  // The .vmsd and the .vmx go first, in that order, followed by the other files in the folder's
  // listing order.
  TStringList expected = {"Win10.vmsd", "Win10.vmx"};
  for (const std::string& name : files)
    if (!name.ends_with(".vmsd") && !name.ends_with(".vmx")) expected.push_back(name);
  EXPECT_EQ(DetailNames(), expected);
  EXPECT_EQ(Rows().front(), (TRow{1, 1, 1, "Backup shut down VM"}));
  EXPECT_TRUE(FileExists(job.sTarget + "Win10.bvn"));
  EXPECT_TRUE(sim.Calls().empty());
}

TEST_F(BackupSnapshotsTest, RefusedShutdownSnapshotIsRetriedAfterTheDelay) {
  const std::string failedRow =
      "Taking snapshots failed. Might be due to " + VMwareProductName() + " holding a lock to the vmx file.";
  const std::string refusedRow = "VMware refused to take a snapshot, possibly due to locked vmx, will try again.";
  // Runs the same failure once with each IgnoreFail setting, each time on its own machine and
  // archive.
  for (const bool ignoreFail : {false, true}) {
    SCOPED_TRACE(ignoreFail ? "IgnoreFail on" : "IgnoreFail off");
    const std::string name = ignoreFail ? "Ignored" : "Refused";
    UseMachine(TMachineFixtures::Plain(Vms(), name));
    EnvironmentSettings.ShutdownSnapshot = true;
    // Three retries and a 15 s delay mean four attempts and three waits of 15000 ms.
    EnvironmentSettings.ShutdownSnapshot_Retries = 3;
    EnvironmentSettings.ShutdownSnapshot_Delay = 15;
    EnvironmentSettings.ShutdownSnapshot_IgnoreFail = ignoreFail;
    sim.ClearCalls();
    sleeps.clear();
    // Forces the snapshot calls of all four attempts to fail, so every try is refused.
    sim.ForceAnswer("vmrun", "snapshot", "Error: Cannot open VM: the file is locked\n", 255, 4);
    const TStringList files = FolderFiles();

    // The result is true (failed) unless IgnoreFail lets the copy go ahead.
    EXPECT_EQ(BackupShutDownVM(job, files), !ignoreFail);

    std::vector<Args> attempts;
    for (int i = 0; i < 4; ++i) {
      attempts.push_back(Vmrun("snapshot"));
      attempts.push_back(Vmrun("listSnapshots"));
    }
    // Each attempt is a snapshot and a check; since no snapshot was ever taken, no delete follows.
    EXPECT_EQ(Argvs(), attempts) << "four attempts, and nothing to remove";
    EXPECT_EQ(SleepsOf(15000), 3u);
    std::vector<TRow> snapshotRows = RowsOfProcess(3);
    // A refused row follows each of the first three attempts, and one failed row follows the last.
    EXPECT_EQ(std::count(snapshotRows.begin(), snapshotRows.end(), TRow{3, 2, 1, refusedRow}), 3);
    EXPECT_EQ(snapshotRows.back(), (TRow{3, 2, 1, failedRow}));
    if (ignoreFail) {
      EXPECT_EQ(DetailNames().size(), files.size());
    } else {
      // Without IgnoreFail, the copy stops after the .vmsd, the first file copied.
      EXPECT_EQ(DetailNames(), (std::vector<std::string>{name + ".vmsd"}));
    }
  }
}

TEST_F(BackupSnapshotsTest, SuspendedMachineUnderASnapshotCopiesTheSnapshotsStateInstead) {
  UseMachine(TMachineFixtures::Plain(Vms()));
  sim.Suspend(machine.Vmx);
  EnvironmentSettings.ShutdownSnapshot = true;
  const TStringList files = FolderFiles();
  // The checkpoint's memory file has the same name with the .vmem extension.
  const std::string checkpoint = ExtractFileName(TVMwareSimulator::SuspendFile(machine.Vmx));
  const std::string memory = ChangeFileExt(checkpoint, ".vmem");
  ASSERT_THAT(files, Contains(checkpoint));
  ASSERT_THAT(files, Contains(memory));

  EXPECT_FALSE(BackupShutDownVM(job, files));

  // With ShutdownSnapshot on, the snapshot is taken, the files are copied and the snapshot is
  // removed, each step checked by a listing.
  EXPECT_EQ(Argvs(), (std::vector<Args>{Vmrun("snapshot"), Vmrun("listSnapshots"), Vmrun("deleteSnapshot"),
                                        Vmrun("listSnapshots")}));
  const std::vector<std::string> copied = ListFolder(job.sTarget);
  EXPECT_THAT(copied, Not(Contains(checkpoint)));
  EXPECT_THAT(copied, Not(Contains(memory)));
  // The machine's own suspend state is left out of the copy, and the snapshot's .vmsn and .vmem
  // take its place.
  TStringList newState;
  for (const std::string& name : copied)
    if (name.ends_with(".vmsn") || name.ends_with(".vmem")) newState.push_back(name);
  EXPECT_EQ(newState.size(), 2u) << "the snapshot's .vmsn and .vmem";
  const std::vector<TRow> rows = RowsOfProcess(5);
  EXPECT_THAT(rows, Contains(TRow{5, 1, 1, "Backup snapshot data"}));
  EXPECT_THAT(rows, Contains(TRow{5, 1, 1, "Finished backup snapshot data"}));
  // The snapshot's state is copied into the target itself, and no backupSnapshot subfolder is left
  // there.
  EXPECT_FALSE(DirectoryExists(job.sTarget + "backupSnapshot"));
}

TEST_F(BackupSnapshotsTest, SuspendedMachineWithoutASnapshotCopiesEverything) {
  UseMachine(TMachineFixtures::Suspended(Vms()));
  const TStringList files = FolderFiles();

  EXPECT_FALSE(BackupShutDownVM(job, files));

  EXPECT_EQ(DetailNames().size(), files.size());
  EXPECT_TRUE(FileExists(job.sTarget + "Win10-3f2a9c1d.vmss"));
  EXPECT_TRUE(FileExists(job.sTarget + "Win10-3f2a9c1d.vmem"));
  // The snapshot-data rows name the set but copy nothing from it.
  std::vector<TRow> rows = RowsOfProcess(5);
  // Finds where the snapshot-data section starts and compares the six rows from that point.
  const auto first = std::find(rows.begin(), rows.end(), TRow{5, 1, 1, "Backup snapshot data"});
  ASSERT_NE(first, rows.end());
  EXPECT_EQ(std::vector<TRow>(first, first + 6), (std::vector<TRow>{{5, 1, 1, "Backup snapshot data"},
                                                                    {5, 1, 1, "File 1 of 4"},
                                                                    {5, 1, 1, "File 2 of 4"},
                                                                    {5, 1, 1, "File 3 of 4"},
                                                                    {5, 1, 1, "File 4 of 4"},
                                                                    {5, 1, 1, "Finished backup snapshot data"}}));
  EXPECT_TRUE(sim.Calls().empty());
}

TEST_F(BackupSnapshotsTest, ShutdownSnapshotThatStaysFailsTheBackup) {
  UseMachine(TMachineFixtures::Plain(Vms()));
  EnvironmentSettings.ShutdownSnapshot = true;
  sim.ForceAnswer("vmrun", "deleteSnapshot", "Error: The snapshot is busy\n", 255);
  const TStringList files = FolderFiles();

  // True: a snapshot left behind fails the whole backup, even though the copy succeeded.
  EXPECT_TRUE(BackupShutDownVM(job, files));

  EXPECT_EQ(Argvs(), (std::vector<Args>{Vmrun("snapshot"), Vmrun("listSnapshots"), Vmrun("deleteSnapshot"),
                                        Vmrun("listSnapshots")}));
  EXPECT_EQ(Rows().back(), (TRow{5, 2, 1, "Unable to remove backup snapshot"}));
  EXPECT_EQ(DetailNames().size(), files.size()) << "the files were copied before";
}

TEST_F(BackupSnapshotsTest, ShutdownSnapshotIsRemovedWhenAnErrorStopsTheCopy) {
  UseMachine(TMachineFixtures::Plain(Vms()));
  EnvironmentSettings.ShutdownSnapshot = true;
  // Throws on any .vmdk, so the copy breaks off after the snapshot has been taken.
  SetFileCopyRoutine([](const std::string& source, const std::string& folder) {
    if (source.ends_with(".vmdk")) throw EInOutError("I/O error writing the backup target");
    CopyFileToFolder(source, folder);
  });
  const TStringList files = FolderFiles();

  EXPECT_THROW(BackupShutDownVM(job, files), EInOutError);
  // The copy routine is global, so it is reset for the tests that follow.
  SetFileCopyRoutine(nullptr);

  // The exception left BackupShutDownVM, yet the snapshot taken before the copy was still removed.
  EXPECT_TRUE(sim.SnapshotNames(machine.Vmx).empty());
}

}  // namespace
