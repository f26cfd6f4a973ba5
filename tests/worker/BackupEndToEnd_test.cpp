// The real brevaneWorker against a temporary installation made by
// brevaneSetup, the VMware simulators and a real target folder: each backup
// is checked by its archive files, its rows, its log rows and its metadata
// files, and every recorded MD5 sum against the copied file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/IniFiles.h"
#include "core/JobMetaDataReader.h"
#include "core/ShellCommands.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "tests/support/MD5Sum.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerEndToEnd.h"
#include "tests/worker/WorkerFixture.h"
#include "vmware/vmrunCommands.h"
#include "worker/BackupJob.h"
#include "worker/JobWorker.h"

namespace {

using Names = std::vector<std::string>;

// The shared-VM service is a separate program; this test program stands in
// for it when started under the service's name with these variables set.
constexpr const char* StandInDataVariable = "BREVANE_TEST_STANDIN_DATA";
constexpr const char* StandInStopVariable = "BREVANE_TEST_STANDIN_STOP";

// Drives one backup worker run per test against the simulators from WorkerEndToEndTest, then
// checks the target folder, the database rows and the recorded simulator calls.
class BackupEndToEndTest : public WorkerEndToEndTest {
 protected:
  BackupEndToEndTest() : WorkerEndToEndTest("BackupEndToEnd") {}

  std::string vms;

  void SetUp() override {
    WorkerEndToEndTest::SetUp();
    vms = install.Root + "vms/";
  }

  // One worker run with a backupnow argument for the machine. scale is handed to RunWorker; the
  // shared-VM test raises it so the mailbox polls last longer.
  static void BackupNow(const TFixtureMachine& machine, const char* scale = "0.001") {
    RunWorker({"backupnow=" + machine.Vmx}, scale);
  }

  static bool HasRow(const std::vector<TLogRow>& rows, const TLogRow& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }

  // VMIDs are zero-padded to three digits: 7 becomes "007", while 1234 stays as it is because the
  // padding is capped at 0 once the size reaches 3.
  std::string MachineFolder(const TFixtureMachine& machine) const {
    std::string VMID = std::to_string(TAppDB::VMIDforVirtualMachineVmx(machine.Vmx));
    VMID.insert(0, 3 - std::min<size_t>(3, VMID.size()), '0');
    return target + "/Brevane/Archive/" + TShell::GetComputerName() + "/" + VMID + "/";
  }

  // The archive of a finished backup: every detail row's file is in its
  // folder with the recorded size and MD5 sum, nothing else is, and
  // "job.metadata" lists the same files.
  static void ExpectCompleteArchive(const TBackupArchiveRecord& archive) {
    SCOPED_TRACE("archive " + std::to_string(archive.ID));
    Names expected = {JobMetaDataFileName};
    const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(archive.ID);
    ASSERT_FALSE(details.empty());
    for (const TBackupArchiveDetailRecord& d : details) {
      std::string name = NormalizeArchiveName(d.FileName);
      // Configuration files are stored under the short .bvn name from ShortBvnFromVmx, so the
      // detail row's .vmx name is mapped before its file is looked up.
      if (SameText(ExtractFileExt(name), ".vmx")) name = ExtractFilePath(name) + TAppDB::ShortBvnFromVmx(name);
      const std::string path = archive.TargetPath + name;
      EXPECT_EQ(FileSize(path), d.FileSize) << name;
      EXPECT_EQ(d.Hash, MD5OfFile(path)) << name;
      expected.push_back(name);
    }
    Names found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(archive.TargetPath))
      if (entry.is_regular_file()) found.push_back(entry.path().string().substr(archive.TargetPath.size()));
    // Both lists are sorted because directory iteration order is unspecified.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    const TJobMetaData md = TJobMetaDataReader::Read(archive.TargetPath + JobMetaDataFileName);
    // job.metadata must list the files in the same order as the detail rows, not just the same
    // set.
    ASSERT_EQ(md.Files.size(), details.size());
    for (size_t i = 0; i < details.size(); ++i) {
      EXPECT_EQ(md.Files[i].Name, NormalizeArchiveName(details[i].FileName));
      EXPECT_EQ(md.Files[i].Hash, details[i].Hash);
    }
  }

  void ExpectMachineMetadata(const TFixtureMachine& machine, const std::string& name) const {
    TMemIniFile vminfo(MachineFolder(machine) + VMInfoMetadataFileName);
    EXPECT_EQ(vminfo.ReadString("vm", "Vmx", ""), machine.Vmx);
    EXPECT_EQ(vminfo.ReadString("vm", "VMID", ""), std::to_string(TAppDB::VMIDforVirtualMachineVmx(machine.Vmx)));
    EXPECT_TRUE(FileExists(MachineFolder(machine) + name + ".hint"));
  }

  // vmcli calls are recorded by their second and third arguments, for example "vmcli Snapshot
  // Take", and vmrun calls by their third, for example "vmrun list".
  static Names SimCommands(const std::vector<TSimCall>& calls) {
    Names commands;
    for (const TSimCall& call : calls) {
      if (call.Tool == "vmcli") commands.push_back("vmcli " + call.Argv.at(1) + " " + call.Argv.at(2));
      else commands.push_back("vmrun " + call.Argv.at(2));
    }
    return commands;
  }
};

// A machine that is shut down is copied cold. The info is "Finished" without a period, there is no
// backupSnapshot folder, there is one detail row per file of the machine folder, and the simulator
// sees only list and listSnapshots.
TEST_F(BackupEndToEndTest, OnDemandBackupOfAShutDownMachine) {
  const TFixtureMachine machine = TMachineFixtures::Plain(vms, "Win10");
  Setup(machine);
  BackupNow(machine);

  const TBackupArchiveRecord archive = NewestArchive();
  EXPECT_EQ(archive.Status, jrOK);
  EXPECT_EQ(archive.Info, "Finished");
  EXPECT_EQ(ExtractFilePath(ExcludeTrailingPathDelimiter(archive.TargetPath)), MachineFolder(machine) + "OnDemand/");
  ExpectCompleteArchive(archive);
  ExpectMachineMetadata(machine, "Win10");
  EXPECT_FALSE(DirectoryExists(archive.TargetPath + BackupSnapshotFolder));
  EXPECT_EQ(TAppDB::BackupArchiveDetailsList(archive.ID).size(), ListFolder(machine.Folder).size());
  const std::vector<TLogRow> rows = LogRows(archive.ID);
  EXPECT_EQ(rows.front(), (TLogRow{archive.ID, lpJob, jrOK, llJob, "Backup on demand"}));
  EXPECT_EQ(rows.back(), (TLogRow{archive.ID, lpFinish, jrOK, llJob, "Finished"}));
  EXPECT_TRUE(HasRow(rows, {archive.ID, lpJob, jrOK, llDetail, "Backup shut down VM"}));
  EXPECT_EQ(SimCommands(sim.Calls()), (Names{"vmrun list", "vmrun listSnapshots"}));
  EXPECT_FALSE(TJobMetaDataReader::Read(archive.TargetPath + JobMetaDataFileName).hotBackup);
}

TEST_F(BackupEndToEndTest, OnDemandBackupOfASuspendedMachineTakesItsSavedState) {
  const TFixtureMachine machine = TMachineFixtures::Plain(vms, "Win10");
  sim.Suspend(machine.Vmx);
  Setup(machine);
  BackupNow(machine);

  const TBackupArchiveRecord archive = NewestArchive();
  EXPECT_EQ(archive.Info, "Finished");
  ExpectCompleteArchive(archive);
  // The saved state files must match the machine's own byte for byte, so the suspend image is
  // copied as it stands.
  for (const std::string& state :
       {TVMwareSimulator::SuspendFile(machine.Vmx), TVMwareSimulator::MemoryFile(machine.Vmx)})
    EXPECT_EQ(MD5OfFile(archive.TargetPath + ExtractFileName(state)), MD5OfFile(state)) << state;
}

// A running machine with tools gives "Finished." with a period. It takes exactly one snapshot and
// one deleteSnapshot, and it leaves no snapshot behind.
TEST_F(BackupEndToEndTest, OnDemandBackupOfARunningMachineIsHotUnderATemporarySnapshot) {
  const TFixtureMachine machine = TMachineFixtures::Plain(vms, "Win10");
  sim.PowerOn(machine.Vmx);
  sim.SetToolsState(machine.Vmx, "running");
  Setup(machine);
  BackupNow(machine);

  const TBackupArchiveRecord archive = NewestArchive();
  EXPECT_EQ(archive.Status, jrOK);
  EXPECT_EQ(archive.Info, "Finished.");
  ExpectCompleteArchive(archive);
  EXPECT_TRUE(TJobMetaDataReader::Read(archive.TargetPath + JobMetaDataFileName).hotBackup);
  // The snapshot's own state went into backupSnapshot/ beside the configuration taken under it.
  Names snapshotFiles = ListFolder(archive.TargetPath + BackupSnapshotFolder + "/");
  // Win10.bvn is the configuration under its short name, taken while the snapshot held the disks.
  EXPECT_TRUE(std::find(snapshotFiles.begin(), snapshotFiles.end(), "Win10.bvn") != snapshotFiles.end());
  EXPECT_TRUE(std::any_of(snapshotFiles.begin(), snapshotFiles.end(),
                          [](const std::string& f) { return f.ends_with(".vmsn"); }));
  EXPECT_TRUE(sim.SnapshotNames(machine.Vmx).empty());
  const Names commands = SimCommands(sim.Calls());
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "vmrun snapshot"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "vmrun deleteSnapshot"), 1);
  const std::vector<TLogRow> rows = LogRows(archive.ID);
  EXPECT_TRUE(HasRow(rows, {archive.ID, lpJob, jrOK, llDetail, "Backup running VM"}));
  EXPECT_TRUE(HasRow(rows, {archive.ID, lpCopy, jrOK, llDetail, "Finished backup snapshot data"}));
  EXPECT_EQ(rows.back(), (TLogRow{archive.ID, lpFinish, jrOK, llJob, "Finished."}));
}

TEST_F(BackupEndToEndTest, RunningEncryptedMachineIsSnapshottedWithVmcli) {
  const TFixtureMachine machine = TMachineFixtures::PartlyEncrypted(vms, "Secret");
  sim.SetEncrypted(machine.Vmx, "pass phrase");
  sim.PowerOn(machine.Vmx);
  Setup(machine);
  // The pass phrase is stored after Setup and before the run; the worker uses it to pass vmcli the
  // encrypted machine's snapshot commands.
  TAppDB::UpdateVirtualMachinePassword(machine.Vmx, "pass phrase");
  BackupNow(machine);

  const TBackupArchiveRecord archive = NewestArchive();
  EXPECT_EQ(archive.Info, "Finished.");
  ExpectCompleteArchive(archive);
  const Names commands = SimCommands(sim.Calls());
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "vmcli Snapshot Take"), 1)
      << ::testing::PrintToString(commands);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "vmcli Snapshot Delete"), 1);
  EXPECT_TRUE(sim.SnapshotNames(machine.Vmx).empty());
}

// Answers the worker's requests through the mailbox with the vmrun
// operations, as the shared-VM service does, until the stop file appears.
TEST(SharedVMStandIn, AnswersTheMailbox) {
  const char* data = std::getenv(StandInDataVariable);
  // The test skips itself unless the parent sets the data variable, so an ordinary run of the
  // suite passes over it.
  if (!data) GTEST_SKIP() << "runs only as the shared-VM service of BackupEndToEndTest";
  const std::string stop = std::getenv(StandInStopVariable);
  TTestInstall own;
  own.UseAsProgram("BrevaneSharedVMCtrl");
  // Shares the parent test's data folder, so both processes use the same database and mailbox
  // rows.
  UserAppSupportPath = data;
  EnvironmentSettings.workstation_vmrun = TVMwareSimulator::VmrunProgram();
  // A no-op sleeper, so simulator calls return at once.
  SetSleeper([](int64_t) {});
  TAppDB::initSQLDatabaseObject();
  TAppDB::connectToSQLDatabase();
  // Tells the parent that the database is open and requests will be answered.
  WriteFileBytes(stop + ".ready", "");
  while (!FileExists(stop)) {
    const TSharedVMRecord request = TAppDB::ReadSharedVMData();
    // Only rows with status "Q" are open requests; otherwise the loop polls again every 5 ms.
    if (request.Status != "Q") {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::string answer;
    switch (request.Task) {
      case svmtListRunning: answer = Tvmrun::ListRunningVirtualMachines(false); break;
      case svmtListSnapshots: answer = Tvmrun::ListVirtualMachineSnapshots(request.Vmx, false); break;
      case svmtCreateSnapshot: answer = Tvmrun::createVirtualMachineSnapshot(request.Vmx, false); break;
      case svmtDeleteSnapshot: answer = Tvmrun::deleteVirtualMachineSnapshot(request.Vmx, false); break;
      case svmtToolsState: answer = Tvmrun::hasVirtualMachineToolsInstalledString(request.Vmx); break;
      // An unknown task is answered with an empty string, so the worker is never left waiting.
      default: break;
    }
    TAppDB::AnswerSharedVMRequest(request, answer);
  }
  TAppDB::disconnectSQLDatabase();
}

TEST_F(BackupEndToEndTest, RunningSharedMachineIsDrivenThroughTheSharedVMService) {
  const TFixtureMachine machine = TMachineFixtures::Plain(vms, "Shared");
  sim.SetShared(machine.Vmx);
  sim.PowerOn(machine.Vmx);
  Setup(machine, true);

  const std::string service = install.Root + "bin/BrevaneSharedVMM";
  CreateFolderPath(install.Root + "bin/");
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), service);
  const std::string stop = install.Root + "stop-service";
  // These are set before the child is started so that it inherits them.
  setenv(StandInDataVariable, install.DataFolder.c_str(), 1);
  setenv(StandInStopVariable, stop.c_str(), 1);
  TChildResult served;
  // RunChildProcess blocks until the child exits, so it runs on its own thread while the worker
  // runs here.
  std::thread serviceThread([&] {
    TChildProcess child;
    child.Program = service;
    child.Arguments = {"--gtest_filter=SharedVMStandIn.*"};
    served = RunChildProcess(child);
  });
  // The worker gives up on the mailbox after 1800 scaled polls: it starts
  // once the service is up, with a scale that leaves a loaded host time to
  // answer.
  for (int i = 0; i < 600 && !FileExists(stop + ".ready"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(FileExists(stop + ".ready"));
  BackupNow(machine, "0.04");
  WriteFileBytes(stop, "");
  serviceThread.join();
  unsetenv(StandInDataVariable);
  unsetenv(StandInStopVariable);
  EXPECT_EQ(served.ExitCode, 0) << served.Output;

  const TBackupArchiveRecord archive = NewestArchive();
  EXPECT_EQ(archive.Info, "Finished.");
  ExpectCompleteArchive(archive);
  EXPECT_TRUE(DirectoryExists(archive.TargetPath + BackupSnapshotFolder));
  EXPECT_TRUE(sim.SnapshotNames(machine.Vmx).empty());
  // Every simulator call must come from the service, none from the worker itself.
  for (const TSimCall& call : sim.Calls()) EXPECT_EQ(call.Caller, "BrevaneSharedVMM") << call.Argv.at(2);
}

// A scheduled backup as the queue hands it to the worker.
class ScheduledEndToEndTest : public BackupEndToEndTest {
 protected:
  // The schedule ID appears as the "Date/03" folder on the target.
  static constexpr int32_t kScheduleID = 3;
  static constexpr int32_t kJobID = 1;

  // A date schedule with quota slots on the test target, plus job kJobID linking it to the
  // machine's VMID.
  void AddSchedule(const TFixtureMachine& machine, int32_t quota) const {
    TAppDB::AddSchedule(kScheduleID, "Nightly", stDate);
    TScheduleItem item;
    item.Description = "Nightly";
    item.eType = stDate;
    item.iQuota = quota;
    item.sTarget = target;
    TAppDB::UpdateSchedule(kScheduleID, item);
    TAppDB::AddVMJob(kJobID, kScheduleID, TAppDB::VMIDforVirtualMachineVmx(machine.Vmx));
  }

  void RunScheduled(const TFixtureMachine& machine) const {
    // Queued one minute in the past so that it is due at once; RunWorker with no arguments takes
    // it from the queue.
    TAppDB::AddVMJobToQueue(machine.Vmx, kJobID, 0, kScheduleID, target, jtBackup, IncMinute(Now(), -1));
    RunWorker({});
  }

  std::string Slot(const TFixtureMachine& machine, int32_t slot) const {
    // Slot 1 gives "Date/03/01/"; the fixed "0" suits single-digit slots only.
    return MachineFolder(machine) + "Date/03/0" + std::to_string(slot) + "/";
  }

  // The archive rows that are not marked deleted and hold the slot's folder.
  static std::vector<int32_t> LiveArchivesIn(const std::string& slot) {
    std::vector<int32_t> IDs;
    TDBQuery q(R"(SELECT "ID" FROM "BackupArchive" WHERE "TargetPath"=? AND "Deleted"='N' ORDER BY "ID")", slot);
    while (q.Next()) IDs.push_back(q.Integer(0));
    return IDs;
  }
};

// With a quota of 2, the runs go to slots 01, 02, then 01 again. The third run marks the first
// archive and its log and detail rows deleted, and leaves one live archive per slot.
TEST_F(ScheduledEndToEndTest, RotationReusesTheSlotsWithinTheQuota) {
  const TFixtureMachine machine = TMachineFixtures::Plain(vms, "Win10");
  Setup(machine);
  AddSchedule(machine, 2);
  std::vector<TBackupArchiveRecord> archives;
  for (int run = 0; run < 3; ++run) {
    RunScheduled(machine);
    archives.push_back(NewestArchive());
    EXPECT_EQ(archives.back().Info, "Finished");
  }
  EXPECT_EQ(archives[0].TargetPath, Slot(machine, 1));
  EXPECT_EQ(archives[1].TargetPath, Slot(machine, 2));
  EXPECT_EQ(archives[2].TargetPath, Slot(machine, 1));
  EXPECT_TRUE(TAppDB::BARecordforArchiveID(archives[0].ID).Deleted);
  for (const TArchiveLogRecord& row : TAppDB::LogArchiveDetailsList(archives[0].ID)) EXPECT_TRUE(row.Deleted);
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(archives[0].ID)) EXPECT_TRUE(d.Deleted);
  ExpectCompleteArchive(TAppDB::BARecordforArchiveID(archives[1].ID));
  ExpectCompleteArchive(TAppDB::BARecordforArchiveID(archives[2].ID));
  EXPECT_EQ(LiveArchivesIn(Slot(machine, 1)), std::vector<int32_t>{archives[2].ID});
  EXPECT_EQ(LiveArchivesIn(Slot(machine, 2)), std::vector<int32_t>{archives[1].ID});
  EXPECT_EQ(ListFolder(MachineFolder(machine) + "Date/03/"), (Names{"01", "02", "schedule.metadata"}));

  TMemIniFile schedule(MachineFolder(machine) + "Date/03/schedule.metadata");
  EXPECT_EQ(schedule.ReadString("general", "config.version", ""), "1.0");
  EXPECT_EQ(schedule.ReadString("vmjob", "ID", ""), "1");
  // rotation records slot 1, the slot the third run reused.
  EXPECT_EQ(schedule.ReadString("vmjob", "rotation", ""), "1");
  EXPECT_EQ(schedule.ReadString("vmjob", "lastRunStatus", ""), "1");
  EXPECT_EQ(schedule.ReadString("schedule", "Description", ""), "Nightly");
  EXPECT_EQ(schedule.ReadString("schedule", "ScheduleType", ""), "1");
  EXPECT_EQ(schedule.ReadString("schedule", "Quota", ""), "2");
  EXPECT_EQ(schedule.ReadString("schedule", "TargetVolume", ""), target);
  const std::vector<TLogRow> rows = LogRows(archives[2].ID);
  EXPECT_EQ(rows.front(), (TLogRow{archives[2].ID, lpJob, jrOK, llJob, "Backup"}));
}

// A run refused by the backup snapshot gets no target folder and does not use up a slot. The next
// run removes the snapshot and rotates over the good archive, and the one after rotates over that.
TEST_F(ScheduledEndToEndTest, RefusedBackupKeepsTheSlotForTheNextRotations) {
  const TFixtureMachine machine = TMachineFixtures::Plain(vms, "Win10");
  Setup(machine);
  AddSchedule(machine, 1);
  RunScheduled(machine);
  const TBackupArchiveRecord good = NewestArchive();
  ASSERT_EQ(good.Info, "Finished");

  // A snapshot left by an interrupted backup that cannot be removed refuses
  // the next backup; the one after removes it.
  sim.AddSnapshot(machine.Vmx, BackupSnapshotName);
  sim.ForceAnswer("vmrun", "deleteSnapshot", "Error: The snapshot is locked\n", 255, 1);
  RunScheduled(machine);
  const TBackupArchiveRecord refused = NewestArchive();
  EXPECT_EQ(refused.Info, "Failed VM has a backup snapshot and was unable to remove it automatically.");
  // The refusal comes before a slot is chosen, so the earlier archive keeps its slot and stays
  // live.
  EXPECT_EQ(refused.TargetPath, "");
  const TLogRow found = {refused.ID, lpCopy, jrOK, llDetail,
                         "Found backup snapshot from previously interrupted backup."};
  EXPECT_TRUE(HasRow(LogRows(refused.ID), found));
  EXPECT_FALSE(TAppDB::BARecordforArchiveID(good.ID).Deleted);
  ExpectCompleteArchive(TAppDB::BARecordforArchiveID(good.ID));

  std::vector<TBackupArchiveRecord> next;
  for (int run = 0; run < 2; ++run) {
    RunScheduled(machine);
    next.push_back(NewestArchive());
    EXPECT_EQ(next.back().Info, "Finished");
  }
  EXPECT_TRUE(sim.SnapshotNames(machine.Vmx).empty());
  EXPECT_TRUE(TAppDB::BARecordforArchiveID(good.ID).Deleted);
  EXPECT_TRUE(TAppDB::BARecordforArchiveID(next[0].ID).Deleted);
  EXPECT_EQ(LiveArchivesIn(Slot(machine, 1)), std::vector<int32_t>{next[1].ID});
  ExpectCompleteArchive(TAppDB::BARecordforArchiveID(next[1].ID));
}

TEST_F(BackupEndToEndTest, RefusalsEndTheJobBeforeAnythingIsCopied) {
  struct Case {
    const char* name;
    std::function<TFixtureMachine()> prepare;
    std::string info;
    TLogRow row;       // a row the refusal leaves (its archive ID filled in)
    bool targetFolders;  // the machine's folder on the target was made
  };
  // In each case the job is refused before any file is copied. The space and snapshot refusals
  // come after the machine's target folder is made, while the raw-disk and vmrun refusals come
  // before it.
  const std::vector<Case> cases = {
      {"no space",
       [&] {
         TFixtureMachine m = TMachineFixtures::Plain(vms, "Huge");
         // Stretches one disk file to 8 TiB so the space needed exceeds any real target.
         std::filesystem::resize_file(m.Folder + "Huge-s003.vmdk", uint64_t(8) << 40);
         return m;
       },
       "Not enough free space at backup target to start the backup.", {0, lpCopy, jrFailed, llDetail, ""}, true},
      {"left-over snapshot",
       [&] {
         TFixtureMachine m = TMachineFixtures::Plain(vms, "Snap");
         sim.AddSnapshot(m.Vmx, BackupSnapshotName);
         sim.ForceAnswer("vmrun", "deleteSnapshot", "Error: The snapshot is locked\n", 255, 0, m.Vmx);
         return m;
       },
       "Failed VM has a backup snapshot and was unable to remove it automatically.",
       {0, lpCopy, jrOK, llDetail, "Found backup snapshot from previously interrupted backup."}, true},
      {"invalid machine", [&] { return TMachineFixtures::WithRawDisk(vms, "Raw"); },
       "VM has raw disk support, unable to backup.", {0, lpJob, jrOK, llJob, "Backup on demand"}, false},
      {"vmrun failing",
       [&] {
         TFixtureMachine m = TMachineFixtures::Running(vms, "Locked");
         sim.ForceAnswer("vmrun", "list", "Error: Unable to connect to host.\n", 255);
         return m;
       },
       RunningStateUnknownError, {0, lpJob, jrOK, llJob, "Backup on demand"}, false},
  };
  TFixtureMachine first = TMachineFixtures::Plain(vms, "First");
  Setup(first);
  // The first machine is set up once; each case adds its own machine to the database and runs one
  // on-demand backup.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFixtureMachine machine = c.prepare();
    TAppDB::AddVirtualMachine("uuid", machine.Vmx, ExtractFileName(ExcludeTrailingPathDelimiter(machine.Folder)),
                              false, false);
    BackupNow(machine);
    const TBackupArchiveRecord archive = NewestArchive();
    EXPECT_EQ(archive.Status, jrFailed);
    EXPECT_EQ(archive.Info, c.info);
    const std::vector<TLogRow> rows = LogRows(archive.ID);
    TLogRow expected = c.row;
    expected.ArchiveID = archive.ID;
    // The free-space row varies with the host, so only its start and end are checked, on the row
    // before the final one.
    if (expected.Description.empty()) {
      ASSERT_GE(rows.size(), 2u);
      const std::string& refusal = rows[rows.size() - 2].Description;
      EXPECT_TRUE(StartsText("Disk free space = ", refusal)) << refusal;
      EXPECT_TRUE(refusal.ends_with(" MB, VM Backup needs 8394752 MB")) << refusal;
    } else {
      EXPECT_TRUE(HasRow(rows, expected));
    }
    EXPECT_EQ(rows.back(), (TLogRow{archive.ID, lpFinish, jrFailed, llJob, c.info}));
    // No detail rows means nothing was copied.
    EXPECT_EQ(TAppDB::BackupArchiveDetailsList(archive.ID).size(), 0u);
    EXPECT_EQ(DirectoryExists(MachineFolder(machine)), c.targetFolders);
    if (c.targetFolders) {
      ExpectMachineMetadata(machine, ExtractFileName(ExcludeTrailingPathDelimiter(machine.Folder)));
      const std::string backup = archive.TargetPath;
      ASSERT_FALSE(backup.empty());
      // An on-demand refusal still creates the backup folder, but leaves it empty.
      EXPECT_EQ(ListFolder(backup), Names{});  // on demand: made, and left empty
    }
  }

  // Last: the target's base folder is gone.
  std::filesystem::remove_all(target + "/Brevane");
  BackupNow(first);
  const TBackupArchiveRecord archive = NewestArchive();
  EXPECT_EQ(archive.Info, "Unable to create target path under Volume " + target + ". Check website FAQ section.");
  const std::string base = target + "/Brevane/Archive/";
  EXPECT_TRUE(HasRow(LogRows(archive.ID), {archive.ID, lpJob, jrFailed, llDetail,
                                           "Base Brevane backup folder " + base + " does not exist."}));
  // The worker reports the missing base folder rather than recreating it.
  EXPECT_FALSE(DirectoryExists(target + "/Brevane"));
}

}  // namespace
