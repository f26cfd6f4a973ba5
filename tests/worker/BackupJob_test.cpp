// The backup job's layout, rotation, free-space rule, target connection and
// the ends it reaches before copying, in-process on a real database.
#include "worker/BackupJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/IniFiles.h"
#include "core/ShellCommands.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "core/WinNetAPI.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Volumes.h"
#include "tests/support/FakeShareConnector.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/BackupFileCopy.h"
#include "worker/JobWorker.h"

namespace {

using Names = std::vector<std::string>;

// Fixture for backup-job tests. The simulator is put into the settings, and an archive base folder
// is made on a canonical volume that becomes the default target. A plain machine is registered.
// Free space comes from a volume-space reader that reads freeMB on each call, so a test changes
// the reported space by assigning freeMB.
class BackupJobTest : public WorkerDatabaseTest {
 protected:
  // install belongs to the base fixture, whose members are built before this one, so the simulator
  // can take it here.
  TVMwareSimulator sim{install};
  std::string volume;
  std::string base;  // the volume's "Brevane/Archive/"
  TFixtureMachine machine;
  int32_t VMID = 0;
  // Ample free MiB, so space checks pass unless a test lowers it.
  uint64_t freeMB = 500000;

  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    sim.UseInSettings();
    volume = CanonicalVolume(install.Root + "target");
    base = volume + "/Brevane/Archive/";
    CreateFolderPath(base);
    TAppDB::setDefaultTarget(volume);
    machine = TMachineFixtures::Plain(install.Root + "vms/", "Win10");
    VMID = AddMachine(machine.Vmx, "Win10");
    // With 1 MiB blocks, the free and available block counts read directly as MiB. The lambda
    // captures this and reads the current freeMB each time.
    SetVolumeSpaceReader([this](const std::string&, TVolumeSpace& space) {
      space.BlockSize = 1 << 20;
      space.Blocks = 1 << 24;
      space.FreeBlocks = space.AvailableBlocks = freeMB;
      return 0;
    });
  }

  // The archive base plus this computer's name, with a trailing separator.
  std::string HostFolder() const { return base + TShell::GetComputerName() + "/"; }

  // A scheduled backup of the machine with a schedule and a Jobs row.
  TjobWorker Scheduled(int32_t scheduleID, TScheduleType type, int32_t quota, int32_t storedRotation,
                       const std::string& vmx, int32_t vmid, bool withJobsRow = true) const {
    // Registers a schedule with quota, target volume and one day, optionally a Jobs row with the
    // stored rotation, and returns a backup job on the volume. The job ID is always 5, so calls
    // with different schedules share it and rotation is kept per job and schedule.
    TAppDB::AddSchedule(scheduleID, "Every day", type);
    TScheduleItem item;
    item.Description = "Every day";
    item.eType = type;
    item.iQuota = quota;
    item.sTarget = volume;
    item.Days.Include(2);
    TAppDB::UpdateSchedule(scheduleID, item);
    const int32_t jobID = 5;
    // Without a Jobs row NextRotation gives 0, as the rotation test checks.
    if (withJobsRow) {
      TAppDB::AddVMJob(jobID, scheduleID, vmid);
      TAppDB::UpdateVMJobRotation(jobID, scheduleID, storedRotation);
    }
    TjobWorker job;
    job.sVmx = vmx;
    job.JobType = jtBackup;
    job.ScheduleType = type;
    job.ScheduleID = scheduleID;
    job.JobID = jobID;
    job.Quota = quota;
    job.sTargetVolumeName = volume;
    return job;
  }

  // An on-demand job with no schedule, job ID, quota or target set.
  TjobWorker OnDemand() const {
    TjobWorker job;
    job.sVmx = machine.Vmx;
    job.JobType = jtOnDemand;
    job.ScheduleType = stOnDemand;
    return job;
  }

  // Inserts the machine row directly to pick its VMID; every machine added this way gets the same
  // UUID value.
  static void AddMachineWithID(int32_t id, const std::string& vmx, const std::string& name) {
    TDBQuery(R"(INSERT INTO "VirtualMachines" ("VMID", "UUID.Bios", "Vmx", "Name") VALUES (?, ?, ?, ?))", id,
             "56 4d 3c", vmx, name)
        .Execute();
  }
};

// The target is host folder, VMID padded to three digits (wider IDs kept whole), schedule type,
// schedule ID padded to two, then rotation padded to two. Rotation is the stored one plus one:
// stored 11 with quota 20 gives 12 and folder 12. A missing Jobs row gives 0 and folder 00. On
// demand uses a timestamp folder and no job base.
TEST_F(BackupJobTest, ArchiveFoldersFollowTheLayout) {
  AddMachineWithID(7, "/vms/Seven/Seven.vmx", " Seven: the:first ");
  AddMachineWithID(1234, "/vms/Big/Big.vmx", "Big");
  struct Case {
    const char* name;
    int32_t vmid;
    const char* vmx;
    TScheduleType type;
    int32_t schedule, quota, stored;
    bool withJobsRow;
    const char* target;   // under the host folder
    const char* jobBase;  // "" on demand
    int32_t rotation;
  } cases[] = {
      {"week", 7, "/vms/Seven/Seven.vmx", stDayOfWeek, 3, 20, 11, true, "007/Week/03/12/", "007/Week/03/", 12},
      {"wide numbers", 1234, "/vms/Big/Big.vmx", stDate, 150, 200, 122, true, "1234/Date/150/123/", "1234/Date/150/",
       123},
      {"no Jobs row", 7, "/vms/Seven/Seven.vmx", stDayOfMonth, 4, 3, 0, false, "007/Month/04/00/", "007/Month/04/",
       0},
      {"on demand", 7, "/vms/Seven/Seven.vmx", stOnDemand, 0, 0, 0, false, "007/OnDemand/20240305140709/", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TjobWorker job = c.type == stOnDemand ? OnDemand() : Scheduled(c.schedule, c.type, c.quota, c.stored, c.vmx, c.vmid,
                                                                   c.withJobsRow);
    job.sVmx = c.vmx;
    job.sTargetVolumeName.clear();  // the default target
    const TjobWorker made = CreateTargetPath(job);
    EXPECT_EQ(made.sTargetVolumeName, volume);
    EXPECT_EQ(made.sTarget, HostFolder() + c.target);
    EXPECT_EQ(made.sTargetJobBase, c.jobBase[0] ? HostFolder() + c.jobBase : "");
    EXPECT_EQ(made.JobRotation, c.rotation);
    EXPECT_TRUE(DirectoryExists(made.sTarget));
  }

  // The cases for VMID 7 leave vminfo.metadata in the machine folder; its Name has the outer
  // spaces trimmed but keeps both colons.
  const std::string machineFolder = HostFolder() + "007/";
  TMemIniFile vminfo(machineFolder + VMInfoMetadataFileName);
  EXPECT_EQ(vminfo.ReadString("general", "config.version", ""), "1.0");
  EXPECT_EQ(vminfo.ReadString("general", "lastUpdated", ""), "2024-03-05T14:07:09.042");
  EXPECT_EQ(vminfo.ReadString("vm", "VMID", ""), "7");
  EXPECT_EQ(vminfo.ReadString("vm", "UUIDBios", ""), "56 4d 3c");
  EXPECT_EQ(vminfo.ReadString("vm", "Vmx", ""), "/vms/Seven/Seven.vmx");
  EXPECT_EQ(vminfo.ReadString("vm", "Name", ""), "Seven: the:first");
  // The hint file drops only the first colon, as HintFileName below does, and holds a single CRLF.
  EXPECT_EQ(TTestInstall::Read(machineFolder + "Seven the:first.hint"), "\r\n");
}

// Below the quota the slot advances (1 to 2); at the quota it wraps to 1. A quota of 0 or -1 gives
// 1 whatever was stored. Each result is already in the database when NextRotation returns.
TEST_F(BackupJobTest, RotationAdvancesWithinTheQuotaAndIsStoredAtOnce) {
  struct Case {
    int32_t quota, stored, expected;
  } cases[] = {{3, 3, 1}, {3, 1, 2}, {0, 5, 1}, {-1, 0, 1}, {1, 1, 1}};
  // Each case takes a new schedule ID, so it gets its own schedule and Jobs row.
  int32_t scheduleID = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE("quota " + std::to_string(c.quota) + ", stored " + std::to_string(c.stored));
    const TjobWorker job = Scheduled(++scheduleID, stDate, c.quota, c.stored, machine.Vmx, VMID);
    EXPECT_EQ(NextRotation(job), c.expected);
    EXPECT_EQ(TAppDB::VMJobRecordForJobSchedule(job.JobID, job.ScheduleID).Rotation, c.expected);
  }
  // Without a Jobs row, or on demand, there is no slot and the rotation is 0.
  EXPECT_EQ(NextRotation(Scheduled(30, stDate, 3, 0, machine.Vmx, VMID, false)), 0);
  EXPECT_EQ(NextRotation(OnDemand()), 0);
}

// Outer spaces are trimmed and every '/' is removed, while ':', '?', ';', '*' and backslash lose
// only their first occurrence. "a\\b\\c;*" keeps its second backslash, and dots are always kept.
TEST(HintFileNameTest, RemovesTheFirstOfEachMarkAndEveryPathDelimiter) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a:b?c ", "abc.hint"},    {"a::b", "a:b.hint"},     {"Win10", "Win10.hint"},
      {"a/b/c", "abc.hint"},       {"../../etc/x", "....etcx.hint"}, {"a\\b\\c;*", "ab\\c.hint"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(HintFileName(name), expected) << name;
}

TEST_F(BackupJobTest, MachinePackageLeavesOutLocksOtherMachinesAndOurOwnFiles) {
  const std::string& folder = machine.Folder;
  for (const char* name : {"Other.vmx", "Other.VMX", ".DS_Store", "Win10.vmx~", "stale.lck", "vminfo.metadata",
                           "Win10.scoreboard", "nvram", "notes.txt"})
    WriteFileBytes(folder + name, "x");
  CreateFolderPath(folder + "Win10.vmx.lck");
  CreateFolderPath(folder + "caf");
  const TStringList files = EnumerateVMPackage(machine.Vmx);
  EXPECT_EQ(files, (Names{"notes.txt", "nvram", "vmware-0.log", "vmware-1.log", "vmware.log", "Win10-s001.vmdk",
                          "Win10-s002.vmdk", "Win10-s003.vmdk", "Win10.nvram", "Win10.vmdk", "Win10.vmsd",
                          "Win10.vmx", "Win10.vmxf"}));
  EXPECT_TRUE(EnumerateVMPackage("Win10.vmx").empty());
}

// The need is the VM size in MiB plus a 6144 MiB margin, plus 4096 MiB of RAM when running. Free
// space plus the MiB the slot's old copy releases must be strictly greater. With 10 MiB, 6154 free
// fails, 6155 passes, and 6000 plus 155 released passes; running needs more than 10250.
TEST_F(BackupJobTest, FreeSpaceMustExceedTheNeedCountingTheOldCopyOfTheSlot) {
  struct Case {
    const char* name;
    uint64_t free, released;
    bool running, passes;
    const char* row;  // the refusal row, "" when none
  } cases[] = {
      {"exactly the need", 6154, 0, false, false, "Disk free space = 6154 MB, VM Backup needs 6154 MB"},
      {"one more", 6155, 0, false, true, ""},
      {"with the old copy", 6000, 155, false, true, ""},
      {"running adds memory", 10250, 0, true, false, "Disk free space = 10250 MB, VM Backup needs 10250 MB"},
      {"running, one more", 10251, 0, true, true, ""},
  };
  TjobWorker job = OnDemand();
  job.sTarget = base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freeMB = c.free;
    const size_t before = LogRows(machine.Vmx).size();
    // 10 << 20 bytes is the 10 MiB VM size that appears in the log line.
    EXPECT_EQ(TargetFreeSpaceCheck(job, 10 << 20, c.running, c.released), c.passes);
    const std::vector<TLogRow> rows = LogRows(machine.Vmx);
    if (c.passes) {
      EXPECT_EQ(rows.size(), before);
    } else {
      ASSERT_EQ(rows.size(), before + 1);
      EXPECT_EQ(rows.back(), (TLogRow{0, lpCopy, jrFailed, llDetail, c.row}));
    }
  }
  // The last log line comes from the final case, the running one with 10251 MiB.
  EXPECT_EQ(LoggedLines().back(),
            "Target disk free space check: Disk = 10251MB, VM = 10MB, margin is 6144 MB, VM RAM = 4096MB");
}

// An archive in a rotation slot, as an earlier backup left it.
struct TSlotArchive {
  int32_t ID = 0;
  std::string Folder;
};

// Adds archives to rotation slots as a finished backup leaves them, so rotation deletion and the
// space it releases can be checked.
class RotationTest : public BackupJobTest {
 protected:
  // Each name gets a 1 MiB detail line, and a 1 MiB file only when IsValidArchiveName accepts it;
  // .vmx is stored as .bvn. A non-empty zip name marks the archive compressed with a 3 MiB zip
  // file. Two metadata files and one log row are added. The slot must lie under install.Root,
  // since files are written relative to it.
  TSlotArchive AddSlotArchive(const std::string& slot, const Names& names, const std::string& zip = "") {
    TSlotArchive a;
    a.Folder = slot;
    a.ID = TAppDB::AddBackupArchive(machine.Vmx, 3, jrOK, volume, slot, stDate, 0, now);
    int32_t line = 0;
    for (const std::string& name : names) {
      TAppDB::AddFileToArchiveDetails(a.ID, ++line, name, 1 << 20, "");
      const std::string path = slot + NormalizeArchiveName(name);
      const std::string stored = path.ends_with(".vmx") ? path.substr(0, path.size() - 4) + ".bvn" : path;
      // The name that climbs out of the slot gets a row but no file, so the outside file stays the
      // only one at that path.
      if (IsValidArchiveName(name)) install.Write(stored.substr(install.Root.size()), std::string(1 << 20, 'b'));
    }
    if (!zip.empty()) {
      TAppDB::updateBackupArchiveCompressState(a.ID, zip, true, 3 << 20);
      WriteFileBytes(slot + zip, std::string(3 << 20, 'z'));
    }
    WriteFileBytes(slot + "job.metadata", "[general]\r\n");
    WriteFileBytes(slot + "jobmetadata.ini", "[general]\r\n");
    TAppDB::WriteLog(a.ID, machine.Vmx, lpCopy, jrOK, llDetail, "Win10.vmdk", false);
    return a;
  }

  // Also true when the archive has no log rows.
  static bool AllLogRowsDeleted(int32_t archiveID) {
    for (const TArchiveLogRecord& r : TAppDB::LogArchiveDetailsList(archiveID))
      if (!r.Deleted) return false;
    return true;
  }
};

// Deletion removes every listed file, treating the backslash name like the slash one, plus the
// metadata files and the emptied backupSnapshot folder. Only the unlisted file remains. Rows are
// marked deleted, except the line that escapes the slot, which is neither deleted nor counted:
// four of five MiB are released.
TEST_F(RotationTest, DeletesTheSlotsFilesAndMarksItsRows) {
  const std::string slot = HostFolder() + "001/Date/03/01/";
  const std::string outside = install.Write("outside.txt", "keep");
  const TSlotArchive old =
      AddSlotArchive(slot, {"Win10.vmx", "Win10.vmdk", "backupSnapshot\\Win10.vmx", "backupSnapshot/Win10.vmsn",
                            "../../../../../../outside.txt"});
  WriteFileBytes(slot + "unlisted.txt", "stays");
  EXPECT_EQ(ArchiveReleasedMB(old.ID), 4u);

  DeleteRotatedArchive(slot);

  EXPECT_EQ(ListFolder(slot), (Names{"unlisted.txt"}));
  EXPECT_EQ(TTestInstall::Read(outside), "keep");
  const TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(old.ID);
  EXPECT_TRUE(row.Deleted);
  EXPECT_TRUE(AllLogRowsDeleted(old.ID));
  std::vector<bool> deleted;
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(old.ID)) deleted.push_back(d.Deleted);
  EXPECT_EQ(deleted, (std::vector<bool>{true, true, true, true, false}));
  // The slot holds no live archive any more.
  EXPECT_LE(TAppDB::findArchiveIDforRotation(slot), 0);
}

// A compressed archive releases only the zip's 3 MiB. Deleting it removes the zip and marks its
// lines, while the file beside it stays. A zip name leaving the slot releases 0, is not deleted
// and leaves the lines unmarked, though the archive row is still marked deleted.
TEST_F(RotationTest, CompressedSlotLosesItsZipOnlyWhenItsNameIsAnArchiveName) {
  const std::string slot = HostFolder() + "001/Date/03/02/";
  const TSlotArchive zipped = AddSlotArchive(slot, {"Win10.vmdk"}, "Win10.zip");
  EXPECT_EQ(ArchiveReleasedMB(zipped.ID), 3u);
  DeleteRotatedArchive(slot);
  EXPECT_FALSE(FileExists(slot + "Win10.zip"));
  EXPECT_TRUE(FileExists(slot + "Win10.vmdk"));  // inside the zip; the rows said so
  EXPECT_TRUE(TAppDB::BackupArchiveDetailsList(zipped.ID)[0].Deleted);

  const std::string other = HostFolder() + "001/Date/03/03/";
  const std::string outsideZip = install.Write("target/Brevane/x.zip", "keep");
  const TSlotArchive bad = AddSlotArchive(other, {"Win10.vmdk"}, "Win10.zip");
  TDBQuery(R"(UPDATE "BackupArchive" SET "ZipFileName"=? WHERE "ID"=?)", "../../../../../x.zip", bad.ID).Execute();
  EXPECT_EQ(ArchiveReleasedMB(bad.ID), 0u);
  DeleteRotatedArchive(other);
  EXPECT_EQ(TTestInstall::Read(outsideZip), "keep");
  EXPECT_FALSE(TAppDB::BackupArchiveDetailsList(bad.ID)[0].Deleted);
  EXPECT_TRUE(TAppDB::BARecordforArchiveID(bad.ID).Deleted);
}

// Quota 1 with stored 1 puts the job back in slot 01. With 6142 free, the 2 released MiB bring the
// total to 6144, which equals the need of 6144 and is not greater. Nothing in the slot is touched,
// and the new archive gets no target path.
TEST_F(RotationTest, RefusedForSpaceTheScheduledBackupKeepsTheSlotsCopy) {
  TjobWorker job = Scheduled(3, stDate, 1, 1, machine.Vmx, VMID);
  const std::string slot = HostFolder() + "001/Date/03/01/";
  const TSlotArchive old = AddSlotArchive(slot, {"Win10.vmx", "Win10.vmdk"});
  // The machine's files are well below 1 MiB: the need is 6144 MiB, the old copy frees 2.
  freeMB = 6142;

  BackupJob(job);

  const TBackupArchiveRecord refused = TAppDB::BARecordforArchiveID(job.ArchiveID);
  EXPECT_EQ(refused.Status, jrFailed);
  EXPECT_EQ(refused.Info, "Not enough free space at backup target to start the backup.");
  EXPECT_EQ(refused.TargetPath, "");
  EXPECT_EQ(ListFolder(slot), (Names{"job.metadata", "jobmetadata.ini", "Win10.bvn", "Win10.vmdk"}));
  EXPECT_FALSE(TAppDB::BARecordforArchiveID(old.ID).Deleted);
  EXPECT_EQ(TAppDB::findArchiveIDforRotation(slot), old.ID);
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(old.ID)) EXPECT_FALSE(d.Deleted);
  const std::vector<TLogRow> rows = LogRows(machine.Vmx);
  EXPECT_EQ(std::vector<TLogRow>(rows.end() - 3, rows.end()),
            (std::vector<TLogRow>{{job.ArchiveID, lpJob, jrOK, llJob, "Backup"},
                                  {job.ArchiveID, lpCopy, jrFailed, llDetail,
                                   "Disk free space = 6144 MB, VM Backup needs 6144 MB"},
                                  {job.ArchiveID, lpFinish, jrFailed, llJob,
                                   "Not enough free space at backup target to start the backup."}}));
  // The slot still advanced, and the schedule folder got its metadata.
  EXPECT_EQ(TAppDB::VMJobRecordForJobSchedule(job.JobID, 3).Rotation, 1);
  TMemIniFile schedule(HostFolder() + "001/Date/03/schedule.metadata");
  EXPECT_EQ(schedule.ReadString("vmjob", "lastRunStatus", ""), "2");
  EXPECT_EQ(schedule.ReadString("schedule", "Quota", ""), "1");
  EXPECT_EQ(schedule.ReadString("schedule", "TargetVolume", ""), volume);
  EXPECT_EQ(schedule.ReadString("schedule", "Unlimited", ""), "False");

  // One more MiB free, and the old copy's space makes the backup fit: the slot is emptied for it.
  freeMB = 6143;
  // Same schedule and slot again: 6143 plus 2 is 6145, above 6144, so the old archive is deleted
  // and the new one takes the slot.
  TjobWorker next = Scheduled(3, stDate, 1, 1, machine.Vmx, VMID);
  BackupJob(next);
  EXPECT_TRUE(TAppDB::BARecordforArchiveID(old.ID).Deleted);
  EXPECT_EQ(TAppDB::BARecordforArchiveID(next.ArchiveID).Info, "Finished");
  EXPECT_EQ(TAppDB::BARecordforArchiveID(next.ArchiveID).TargetPath, slot);
  EXPECT_EQ(TAppDB::findArchiveIDforRotation(slot), next.ArchiveID);
}

// A share that records, when it is disconnected, whether the schedule's
// metadata was already written.
class TSpyShare : public TFakeShareConnector {
 public:
  // File whose existence is checked at the moment of disconnect.
  std::string Watched;
  bool WrittenBeforeDisconnect = false;
  // Records the check before delegating, so the flag reflects the state just as the share is
  // released.
  bool Disconnect(const std::string& folder, bool force, std::string& message) override {
    WrittenBeforeDisconnect = FileExists(Watched);
    return TFakeShareConnector::Disconnect(folder, force, message);
  }
};

// The job connects a share only when it was not already mounted, and disconnects it after the
// schedule metadata is written. A failed connection ends the job before anything is written.
TEST_F(BackupJobTest, ShareTargetIsConnectedForTheJobAndDisconnectedAfterItsMetadata) {
  auto share = std::make_shared<TSpyShare>();
  const std::string folder = CanonicalVolume(install.Root + "share");
  // Registered with a wrong password, so the first job cannot connect.
  TMountRecord target = AddShareTarget(share, folder, "wrong");

  // The folder of an unmounted share is never written to.
  TjobWorker refused = Scheduled(3, stDate, 2, 0, machine.Vmx, VMID);
  refused.sTargetVolumeName = folder;
  BackupJob(refused);
  EXPECT_EQ(TAppDB::BARecordforArchiveID(refused.ArchiveID).Info, "Unable to connect to Volume " + folder);
  EXPECT_EQ(ListFolder(folder + "/Brevane/Archive"), Names{});
  EXPECT_EQ(share->LastPassword, "wrong");
  const std::vector<TLogRow> rows = LogRows(machine.Vmx);
  // The connection error is the second-to-last row.
  EXPECT_EQ(rows[rows.size() - 2],
            (TLogRow{refused.ArchiveID, lpJob, jrFailed, llDetail, "Error connecting to " + folder}));

  target.Password = "secret";
  // The target is stored again with the right password, and the next job connects with it.
  TAppDB::addBackupTarget(target);
  freeMB = 10;  // refused after the folders are made
  TjobWorker job = Scheduled(3, stDate, 2, 0, machine.Vmx, VMID);
  job.sTargetVolumeName = folder;
  share->Watched = folder + "/Brevane/Archive/" + TShell::GetComputerName() + "/001/Date/03/schedule.metadata";
  BackupJob(job);
  EXPECT_EQ(TAppDB::BARecordforArchiveID(job.ArchiveID).Info,
            "Not enough free space at backup target to start the backup.");
  EXPECT_TRUE(share->WrittenBeforeDisconnect);
  EXPECT_EQ(share->DisconnectCalls, 1);
  EXPECT_FALSE(share->Mounted(folder));

  // A share that was connected before the job stays connected.
  std::string message;
  share->Connect(folder, "", "secret", message);
  // The share is already mounted, so the job leaves it mounted and DisconnectCalls stays at 1.
  TjobWorker again = Scheduled(3, stDate, 2, 1, machine.Vmx, VMID);
  again.sTargetVolumeName = folder;
  BackupJob(again);
  EXPECT_EQ(share->DisconnectCalls, 1);
  EXPECT_TRUE(share->Mounted(folder));
}

// Without the Brevane folder the job fails before creating anything. It writes three rows about
// the missing base and a finish row, and does not recreate the folder.
TEST_F(BackupJobTest, MissingArchiveBaseEndsTheJobWithTheBaseFolderRows) {
  std::filesystem::remove_all(volume + "/Brevane");
  TjobWorker job = OnDemand();
  BackupJob(job);
  const TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(job.ArchiveID);
  EXPECT_EQ(row.Status, jrFailed);
  EXPECT_EQ(row.Info, "Unable to create target path under Volume " + volume + ". Check website FAQ section.");
  const std::vector<TLogRow> rows = LogRows(machine.Vmx);
  // The first row is skipped; every row after it comes from the missing base.
  EXPECT_EQ(std::vector<TLogRow>(rows.begin() + 1, rows.end()),
            (std::vector<TLogRow>{
                {job.ArchiveID, lpJob, jrFailed, llJob,
                 "Backup target " + base + " does not exist. Is the disk mounted?"},
                {job.ArchiveID, lpJob, jrFailed, llDetail, "Base Brevane backup folder " + base + " does not exist."},
                {job.ArchiveID, lpJob, jrFailed, llDetail,
                 "This can happen if you wiped the disk, but forgot to unmark the disk as backup target."},
                {job.ArchiveID, lpFinish, jrFailed, llJob, row.Info}}));
  EXPECT_FALSE(DirectoryExists(volume + "/Brevane"));
}

// A running machine takes the hot path. The copy routine throws for .vmdk, the exception leaves
// BackupJob, and no snapshot is left on the machine afterwards.
TEST_F(BackupJobTest, HotBackupStoppedByAnErrorRemovesItsSnapshot) {
  sim.PowerOn(machine.Vmx);
  // The configuration files are copied before the snapshot; the disk under it fails.
  SetFileCopyRoutine([](const std::string& source, const std::string& folder) {
    if (source.ends_with(".vmdk")) throw EInOutError("I/O error writing the backup target");
    CopyFileToFolder(source, folder);
  });
  TjobWorker job = OnDemand();

  EXPECT_THROW(BackupJob(job), EInOutError);
  // Reset right away so the throwing routine is not left installed.
  SetFileCopyRoutine(nullptr);

  EXPECT_TRUE(sim.SnapshotNames(machine.Vmx).empty());
}

}  // namespace
