// The delete job in-process on a real database and a real target folder:
// backups made by the backup job are deleted through the intake and the
// dispatch table, and hand-made rows stand for imported archives whose names
// or folders lead elsewhere.
#include "worker/DeleteJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/JobMetaDataReader.h"
#include "core/ShellCommands.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/WinNetAPI.h"
#include "platform/Files.h"
#include "platform/Mount.h"
#include "platform/Paths.h"
#include "platform/Rights.h"
#include "platform/Volumes.h"
#include "tests/support/FakeShareConnector.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/ArchiveFiles.h"
#include "worker/BackupJob.h"
#include "worker/JobDispatch.h"
#include "worker/JobWorker.h"

namespace {

using Names = std::vector<std::string>;

// Makes a folder refuse every change while it lives: a read-only bind mount
// as root (root may unlink anything otherwise), mode 0555 for anyone else.
class TReadOnlyFolder {
 public:
  // As root, a bind mount of the folder onto itself gives it its own mount point, which is then
  // remounted read-only; the command output goes into Why so a skipped test can report it. Without
  // root, only the owner write bit is removed and Active is set without checking.
  explicit TReadOnlyFolder(const std::string& folder) : path(ExcludeTrailingPathDelimiter(folder)) {
    if (!RunsAsRoot()) {
      SetWritable(false);
      Active = true;
      return;
    }
    // mounted is kept even if the read-only remount below fails, so Lift still unmounts the bind
    // mount.
    mounted = RunAndWait({"/bin/mount", "--bind", path, path}, Why) == 0;
    // Active becomes true only when both mount steps return 0; callers skip the test otherwise.
    Active = mounted && RunAndWait({"/bin/mount", "-o", "remount,ro,bind", path}, Why) == 0;
  }
  ~TReadOnlyFolder() { Lift(); }
  // Lift can be called before the destructor. It clears mounted, so the destructor's second call
  // does nothing for root. Without root, adding the write bit a second time leaves the mode as it
  // already is.
  void Lift() {
    std::string output;
    if (mounted) RunAndWait({"/bin/umount", path}, output);
    else if (!RunsAsRoot()) SetWritable(true);
    mounted = false;
  }
  bool Active = false;
  std::string Why;

 private:
  // Only the owner write bit changes; group and other bits are left as they were.
  void SetWritable(bool on) const {
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 on ? std::filesystem::perm_options::add : std::filesystem::perm_options::remove);
  }
  std::string path;
  bool mounted = false;
};

// Runs the delete job in-process against the real database from WorkerDatabaseTest, with the
// VMware simulator and a target volume below the test installation.
class DeleteJobTest : public WorkerDatabaseTest {
 protected:
  // install belongs to the base class, so it is already built when this member is initialised.
  TVMwareSimulator sim{install};
  std::string volume;
  std::string base;  // the volume's "Brevane/Archive/"
  TFixtureMachine machine;
  // The time the code under test reads through SetClock. Backup and RunDelete each move it one
  // second forward.
  TDateTime clock;

  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    clock = now;
    SetClock([this] { return clock; });
    sim.UseInSettings();
    EnvironmentSettings.windows_md5 = BuiltProgram("CertUtil");
    // base is built as volume + "/Brevane/Archive/", the same layout IsArchiveFolder accepts (see
    // the last test), so the backups made here count as archive folders of this volume.
    volume = CanonicalVolume(install.Root + "target");
    base = volume + "/Brevane/Archive/";
    CreateFolderPath(base);
    TAppDB::setDefaultTarget(volume);
    machine = TMachineFixtures::Plain(install.Root + "vms/", "Win10");
    AddMachine(machine.Vmx, "Win10");
    // A fixed space report, so the backup job's view of free space does not depend on the host
    // disk. 1 << 20 is 1048576-byte blocks, 1 << 24 is 16777216 blocks in all, and 500000 free
    // blocks come to 524288000000 bytes, about 488 GiB.
    SetVolumeSpaceReader([](const std::string&, TVolumeSpace& space) {
      space.BlockSize = 1 << 20;
      space.Blocks = 1 << 24;
      space.FreeBlocks = space.AvailableBlocks = 500000;
      return 0;
    });
  }

  // The stubbed space reader and the share connector are reset before the base teardown, so a stub
  // set by one test does not carry over into the next.
  void TearDown() override {
    SetVolumeSpaceReader(nullptr);
    SetShareConnector(nullptr);
    WorkerDatabaseTest::TearDown();
  }

  // The machine's folder on the default target, where Backup's archives land when no target is
  // given; the first test lists what stays in it.
  std::string MachineFolder() const { return base + TShell::GetComputerName() + "/001/"; }

  // A finished on-demand backup of the machine, made by the backup job; each
  // one a second after the last, so each gets its own folder.
  TBackupArchiveRecord Backup(bool running = false, const std::string& target = "") {
    // A hot backup needs the machine powered on with tools running; a cold one powers it off. The
    // two kinds finish with different Info texts ("Finished." against "Finished").
    clock = IncSecond(clock, 1);
    if (running) {
      sim.PowerOn(machine.Vmx);
      sim.SetToolsState(machine.Vmx, "running");
    } else {
      sim.PowerOff(machine.Vmx);
    }
    TjobWorker job;
    job.sVmx = machine.Vmx;
    job.JobType = jtOnDemand;
    job.ScheduleType = stOnDemand;
    // An empty target sends the backup to the default target set in SetUp; the share test passes
    // its share folder here.
    job.sTargetVolumeName = target;
    BackupJob(job);
    // BackupJob fills job.ArchiveID, which is how the new row is found.
    const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
    EXPECT_EQ(archive.Info, running ? "Finished." : "Finished");
    return archive;
  }

  // Queues the delete as the archive screen does and runs it as the worker's tick does.
  void RunDelete(int32_t archiveID) {
    // The row is queued a minute before the fixture clock so GetNextJob sees it as due. The ASSERT
    // fails the test if any other queued row comes first.
    clock = IncSecond(clock, 1);
    TAppDB::AddVMJobToQueue(machine.Vmx, 0, archiveID, 0, "", jtDelete, IncMinute(clock, -1));
    TjobWorker job = GetNextJob(true);
    ASSERT_EQ(job.JobType, jtDelete);
    DispatchJob(job, JobDispatchTable());
    // Once dispatch returns, the job must have cleared its current-job marker, whether it
    // succeeded or failed.
    EXPECT_FALSE(TAppDB::readCurrentJob().JobActive);
  }

  // An archive row as an import makes it, with the detail names as given;
  // with writeFiles, each name that stays in the folder gets its file.
  int32_t AddArchive(const std::string& folder, const Names& names, bool writeFiles = true) const {
    // The row is stamped with now, not with clock. Lines are numbered from 1, and each detail
    // claims 4 bytes, which matches the "data" written for it.
    const int32_t ID = TAppDB::AddBackupArchive(machine.Vmx, 0, jrOK, volume, folder, stOnDemand, 0, now);
    int32_t line = 0;
    for (const std::string& name : names) {
      TAppDB::AddFileToArchiveDetails(ID, ++line, name, 4, "");
      // IsArchivedFileName keeps the writer from creating any file for a name that leads out of
      // the folder, such as the hostile name below.
      if (writeFiles && IsArchivedFileName(folder, name)) {
        CreateFolderPath(ExtractFilePath(ArchivedFilePath(folder, name)));
        WriteFileBytes(ArchivedFilePath(folder, name), "data");
      }
    }
    // The metadata file is written only when there are names, so an archive with no details leaves
    // its folder truly empty.
    if (writeFiles && !names.empty()) WriteFileBytes(folder + JobMetaDataFileName, "[general]\r\n");
    return ID;
  }

  std::vector<TLogRow> ArchiveRows(int32_t archiveID) const {
    std::vector<TLogRow> rows;
    for (const TLogRow& r : LogRows(machine.Vmx))
      if (r.ArchiveID == archiveID) rows.push_back(r);
    return rows;
  }
  // The file rows of the delete job: (status, name).
  std::vector<std::pair<int32_t, std::string>> DeleteRows(int32_t archiveID) const {
    std::vector<std::pair<int32_t, std::string>> rows;
    for (const TLogRow& r : ArchiveRows(archiveID))
      if (r.Process == lpDelete) rows.emplace_back(r.Status, r.Description);
    return rows;
  }
  static std::vector<bool> DetailsDeleted(int32_t archiveID) {
    std::vector<bool> deleted;
    for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(archiveID))
      deleted.push_back(d.Deleted);
    return deleted;
  }
  // Needs at least one row, because all_of is true for an empty list. NoLogRowDeleted below is
  // true for an empty list.
  static bool AllLogRowsDeleted(int32_t archiveID) {
    const TArchiveLogList rows = TAppDB::LogArchiveDetailsList(archiveID);
    return !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.Deleted; });
  }
  static bool NoLogRowDeleted(int32_t archiveID) {
    const TArchiveLogList rows = TAppDB::LogArchiveDetailsList(archiveID);
    return std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r.Deleted; });
  }
  // Matches whole text-log lines only; a line that merely contains the text does not count.
  static bool Logged(const std::string& line) {
    const Names lines = LoggedLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  void ExpectDeleted(int32_t archiveID) const {
    const TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(archiveID);
    EXPECT_EQ(row.Status, jrDeleted);
    EXPECT_EQ(row.Info, "Deleted");
    EXPECT_TRUE(row.Deleted);
    EXPECT_TRUE(AllLogRowsDeleted(archiveID));
    // The finish row must be the archive's last log row, so nothing may be logged for the archive
    // after it.
    EXPECT_EQ(ArchiveRows(archiveID).back(), (TLogRow{archiveID, lpFinish, jrOK, llJob, "Deleted"}));
  }
  void ExpectFailed(int32_t archiveID, const std::string& info = "Errors while Deleting") const {
    const TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(archiveID);
    EXPECT_EQ(row.Status, jrFailed);
    EXPECT_EQ(row.Info, info);
    EXPECT_FALSE(row.Deleted);
    EXPECT_TRUE(NoLogRowDeleted(archiveID));
    EXPECT_EQ(ArchiveRows(archiveID).back(), (TLogRow{archiveID, lpFinish, jrFailed, llJob, info}));
  }
};

// Cold and hot backups run in the same fixture. Each gets its own folder, and after each delete
// only the OnDemand folder, the metadata and the hint file remain in the machine folder.
TEST_F(DeleteJobTest, RemovesABackupFileByFileWithItsFolderAndMarksItsRows) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "hot backup" : "cold backup");
    const TBackupArchiveRecord archive = Backup(running);
    const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(archive.ID);
    ASSERT_FALSE(details.empty());
    std::vector<std::pair<int32_t, std::string>> expectedRows;
    uint64_t bytes = 0;
    for (const TBackupArchiveDetailRecord& d : details) {
      expectedRows.emplace_back(jrOK, d.FileName);
      // ProcessedSize after the delete must equal the summed sizes of the detail files, so the
      // sizes are read while the files still exist.
      bytes += FileSize(ArchivedFilePath(archive.TargetPath, d.FileName));
    }
    ASSERT_GT(bytes, 0u);
    // Only a hot backup leaves a snapshot folder; the log line at the end of the loop follows the
    // same split.
    EXPECT_EQ(DirectoryExists(archive.TargetPath + BackupSnapshotFolder), running);

    RunDelete(archive.ID);

    EXPECT_FALSE(DirectoryExists(archive.TargetPath));
    EXPECT_EQ(ListFolder(MachineFolder()), (Names{"OnDemand", "vminfo.metadata", "Win10.hint"}));
    ExpectDeleted(archive.ID);
    EXPECT_EQ(DetailsDeleted(archive.ID), std::vector<bool>(details.size(), true));
    EXPECT_EQ(DeleteRows(archive.ID), expectedRows);
    EXPECT_EQ(TAppDB::BARecordforArchiveID(archive.ID).ProcessedSize, bytes);
    const std::vector<TLogRow> rows = ArchiveRows(archive.ID);
    // After the "Delete" job row come one lpDelete row per detail and then the finish row. With 5
    // details and 10 rows, the job row is at 10 - 5 - 2 = 3.
    EXPECT_EQ(rows[rows.size() - details.size() - 2], (TLogRow{archive.ID, lpJob, jrOK, llJob, "Delete"}));
    EXPECT_EQ(Logged("Snapshot folder " + archive.TargetPath + "backupSnapshot/ exists, removing files."), running);
  }
}

// The originals are removed by hand, and a 1000-byte zip is registered as the archive's only
// content. The unlocked pass runs first, so a skip in the locked pass still leaves the zip case
// checked.
TEST_F(DeleteJobTest, CompressedBackupLosesItsZipOrFailsWhileTheZipStays) {
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "zip that stays" : "zip");
    const TBackupArchiveRecord archive = Backup();
    for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(archive.ID))
      DeleteFile(ArchivedFilePath(archive.TargetPath, d.FileName));
    const std::string zip = archive.TargetPath + "Win10.zip";
    WriteFileBytes(zip, std::string(1000, 'z'));
    TAppDB::updateBackupArchiveCompressState(archive.ID, "Win10.zip", true, 1000);
    // Counted after the compress-state update, so the expectations use the line count the delete
    // job works with.
    const size_t lines = TAppDB::BackupArchiveDetailsList(archive.ID).size();

    if (locked) {
      // The folder becomes writable again when this scope ends, before the expectations run.
      TReadOnlyFolder readOnly(archive.TargetPath);
      if (!readOnly.Active) GTEST_SKIP() << "the folder cannot be made read-only: " << readOnly.Why;
      RunDelete(archive.ID);
    } else {
      RunDelete(archive.ID);
    }

    if (locked) {
      ExpectFailed(archive.ID);
      EXPECT_TRUE(FileExists(zip));
      EXPECT_EQ(DetailsDeleted(archive.ID), std::vector<bool>(lines, false));
      // The only file row is the failed zip; the details whose files were removed by hand get no
      // row.
      EXPECT_EQ(DeleteRows(archive.ID), (std::vector<std::pair<int32_t, std::string>>{{jrFailed, "Win10.zip"}}));
      EXPECT_TRUE(Logged("Error: Unable to delete compressed file " + zip));
    } else {
      ExpectDeleted(archive.ID);
      EXPECT_FALSE(DirectoryExists(archive.TargetPath));
      EXPECT_EQ(DetailsDeleted(archive.ID), std::vector<bool>(lines, true));
      // A zip deleted without error logs no file row.
      EXPECT_TRUE(DeleteRows(archive.ID).empty());
    }
  }
}

TEST_F(DeleteJobTest, FileThatStaysStopsTheJobAndAMissingFileIsPassedOver) {
  // A hot backup gives at least three details, including files in the snapshot folder, so both
  // details[0] and details[1] are top-level files.
  const TBackupArchiveRecord archive = Backup(true);
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(archive.ID);
  ASSERT_GE(details.size(), 3u);
  {
    TReadOnlyFolder readOnly(archive.TargetPath);
    if (!readOnly.Active) GTEST_SKIP() << "the folder cannot be made read-only: " << readOnly.Why;
    RunDelete(archive.ID);
  }
  // The job stops at the first file it cannot delete, so there is one failed row and no detail is
  // marked.
  ExpectFailed(archive.ID);
  EXPECT_EQ(DeleteRows(archive.ID),
            (std::vector<std::pair<int32_t, std::string>>{{jrFailed, details[0].FileName}}));
  EXPECT_TRUE(Logged("Error: Unable to delete file " + ArchivedFilePath(archive.TargetPath, details[0].FileName)));
  EXPECT_EQ(DetailsDeleted(archive.ID), std::vector<bool>(details.size(), false));
  // The snapshot folder is removed after a failure too; the other files stay.
  for (const TBackupArchiveDetailRecord& d : details)
    if (ExtractFilePath(NormalizeArchiveName(d.FileName)).empty()) {
      EXPECT_TRUE(FileExists(ArchivedFilePath(archive.TargetPath, d.FileName))) << d.FileName;
    }

  // Once the folder can be changed again, a file removed meanwhile by hand is
  // passed over: no row, and its line stays as it is.
  DeleteFile(ArchivedFilePath(archive.TargetPath, details[1].FileName));
  // The folder is writable again here, because readOnly went out of scope.
  RunDelete(archive.ID);
  ExpectDeleted(archive.ID);
  EXPECT_FALSE(DirectoryExists(archive.TargetPath));
  std::vector<bool> expected(details.size(), true);
  expected[1] = false;
  EXPECT_EQ(DetailsDeleted(archive.ID), expected);
  const auto rows = DeleteRows(archive.ID);
  // The failed row from the first run is among the rows, so the OK rows are counted rather than
  // compared as a list.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), std::make_pair(int32_t(jrOK), details[1].FileName)), 0);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.first == jrOK; }),
            int(details.size()) - 1);
}

// A share target: the delete connects it when it is not, deletes nothing
// while it cannot, and disconnects what it connected itself.
TEST_F(DeleteJobTest, ShareTargetMustBeConnectedBeforeAnythingIsDeleted) {
  // The fake connector mounts the share only with the password "secret". The backup disconnects
  // afterwards, so the share is unmounted before the deletes.
  auto share = std::make_shared<TFakeShareConnector>();
  const std::string folder = CanonicalVolume(install.Root + "share");
  TMountRecord target = AddShareTarget(share, folder, "secret");
  const TBackupArchiveRecord archive = Backup(false, folder);
  ASSERT_FALSE(share->Mounted(folder));
  const Names files = ListFolder(archive.TargetPath);

  // Saving the target again with a wrong password makes the delete's connection attempt fail.
  target.Password = "wrong";
  TAppDB::addBackupTarget(target);
  RunDelete(archive.ID);
  ExpectFailed(archive.ID, "Unable to connect to Volume " + folder);
  EXPECT_EQ(ListFolder(archive.TargetPath), files);
  // One entry in the folder has no detail line, hence files.size() - 1.
  EXPECT_EQ(DetailsDeleted(archive.ID), std::vector<bool>(files.size() - 1, false));
  EXPECT_TRUE(Logged("Could not connect to " + folder));

  target.Password = "secret";
  TAppDB::addBackupTarget(target);
  // The delete connected the share itself, so it must disconnect it exactly once.
  const int disconnects = share->DisconnectCalls;
  RunDelete(archive.ID);
  ExpectDeleted(archive.ID);
  EXPECT_FALSE(DirectoryExists(archive.TargetPath));
  EXPECT_EQ(share->DisconnectCalls, disconnects + 1);
  EXPECT_FALSE(share->Mounted(folder));
}

// Rows of an imported archive can name anything; only the archive's own
// files are deleted, and a row that leads elsewhere fails the job.
TEST_F(DeleteJobTest, NamesAndFoldersThatLeadOutOfTheArchiveAreLeftAlone) {
  // Two files outside the volume must come through every case unchanged. The hostile name climbs
  // up and back down into the outside folder.
  const std::string outside = install.Root + "outside/";
  const std::string kept = install.Write("outside/Win10.vmdk", "keep");
  install.Write("outside/secret.txt", "keep");
  struct Case {
    const char* name;
    std::string folder;
    Names details;
    std::function<void(const std::string& folder)> prepare;
    bool writeFiles;     // false: the folder's files are the ones outside
    std::string logged;  // the text-log line of the refusal
  };
  const std::string demand = MachineFolder() + "OnDemand/";
  const std::string hostile = "../../../../../../../outside/secret.txt";
  const std::vector<Case> cases = {
      {"name leaving the folder", demand + "20240101000001/", {"Win10.vmdk", hostile}, [](const std::string&) {},
       true,
       "Error: Unable to delete file " + demand + "20240101000001/" + hostile + ", it is not a file of the archive."},
      {"snapshot folder that is a link", demand + "20240101000002/", {"Win10.vmdk", "backupSnapshot/secret.txt"},
       [&](const std::string& folder) { std::filesystem::create_directory_symlink(outside, folder + "backupSnapshot"); },
       true,
       "Error: Unable to delete file " + demand + "20240101000002/backupSnapshot/secret.txt" +
           ", it is not a file of the archive."},
      {"archive folder that is a link", demand + "20240101000003/", {"Win10.vmdk", "secret.txt"},
       [&](const std::string& folder) {
         // The archive folder itself becomes a link to the outside folder, so its Win10.vmdk is
         // the kept file.
         std::filesystem::create_directory_symlink(outside, ExcludeTrailingPathDelimiter(folder));
       },
       false,
       "Error: Unable to delete backup at " + demand + "20240101000003/, it is not a backup folder of volume " +
           volume},
      {"archive folder outside the volume's archive", outside, {"Win10.vmdk", "secret.txt"},
       [](const std::string&) {}, false,
       "Error: Unable to delete backup at " + outside + ", it is not a backup folder of volume " + volume},
  };
  std::vector<int32_t> IDs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateFolderPath(demand);
    // The link cases need the folder to be missing so the symlink can be created in its place.
    if (c.writeFiles) CreateFolderPath(c.folder);
    c.prepare(c.folder);
    IDs.push_back(AddArchive(c.folder, c.details, c.writeFiles));
    RunDelete(IDs.back());
    ExpectFailed(IDs.back());
    EXPECT_EQ(TTestInstall::Read(kept), "keep");
    EXPECT_EQ(TTestInstall::Read(outside + "secret.txt"), "keep");
    // The last detail is the refused one in every case and stays unmarked.
    EXPECT_FALSE(TAppDB::BackupArchiveDetailsList(IDs.back()).back().Deleted);
    EXPECT_TRUE(Logged(c.logged));
  }
  // The refused name has its own row; the archive's own file before it went.
  EXPECT_EQ(DeleteRows(IDs[0]), (std::vector<std::pair<int32_t, std::string>>{{jrOK, "Win10.vmdk"},
                                                                              {jrFailed, hostile}}));
  // The first case deleted the archive's own file before reaching the hostile name; the outside
  // folder gained and lost nothing.
  EXPECT_FALSE(FileExists(demand + "20240101000001/Win10.vmdk"));
  EXPECT_EQ(ListFolder(outside), (Names{"secret.txt", "Win10.vmdk"}));
}

// An archive with no details always ends as Deleted. Its folder is removed only when it is empty
// and lies below the volume's archive folder; a stray file, or a folder elsewhere, keeps it, with
// an error only for the stray file.
TEST_F(DeleteJobTest, ArchiveWithoutFilesLosesOnlyItsOwnEmptyFolder) {
  struct Case {
    const char* name;
    std::string folder;
    std::string stray;  // a file left in the folder
    bool folderStays;
  };
  const std::string demand = MachineFolder() + "OnDemand/";
  const std::vector<Case> cases = {
      {"empty archive folder", demand + "20240101000001/", "", false},
      {"archive folder with a stray file", demand + "20240101000002/", "notes.txt", true},
      {"folder outside the volume's archive", install.Root + "elsewhere/", "", true},
      {"archive folder of another volume", install.Root + "other/Brevane/Archive/pc/", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateFolderPath(c.folder);
    if (!c.stray.empty()) WriteFileBytes(c.folder + c.stray, "x");
    // With no names, AddArchive writes no metadata file, so the stray file is the only content.
    const int32_t ID = AddArchive(c.folder, {});
    RunDelete(ID);
    ExpectDeleted(ID);
    EXPECT_EQ(DirectoryExists(c.folder), c.folderStays);
  }
  EXPECT_TRUE(Logged("Error: Unable to delete folder " + demand + "20240101000002/"));
  EXPECT_TRUE(Logged("Warning: Deleting a job that has no files."));
}

TEST_F(DeleteJobTest, MissingArchiveRowEndsTheJobAsFailed) {
  // No archive row has this ID, so the job logs its job row and a failed finish row and nothing
  // else.
  RunDelete(4711);
  const std::vector<TLogRow> rows = ArchiveRows(4711);
  EXPECT_EQ(rows, (std::vector<TLogRow>{{4711, lpJob, jrOK, llJob, "Delete"},
                                        {4711, lpFinish, jrFailed, llJob, "Error: archive not found."}}));
  EXPECT_TRUE(Logged("Job for " + machine.Vmx + " Error: archive not found."));
}

// A folder qualifies only strictly below volume + "/Brevane/Archive/": the match is
// case-sensitive, and ".", ".." and empty segments are refused. The volume must be absolute and
// non-empty, and the root volume "/" gives "/Brevane/Archive/" with no doubled slash.
TEST(ArchiveFolderTest, OnlyFoldersBelowTheVolumesArchiveQualify) {
  struct Case {
    std::string volume, folder;
    bool archive;
  };
  const std::vector<Case> cases = {
      {"/mnt/t", "/mnt/t/Brevane/Archive/pc/001/OnDemand/20240101000000/", true},
      {"/", "/Brevane/Archive/pc/001/Date/03/01", true},
      {"/mnt/t", "/mnt/t/Brevane/Archive/", false},
      {"/mnt/t", "/mnt/t/Brevane/Archive", false},
      {"/mnt/t", "/mnt/u/Brevane/Archive/pc/", false},
      {"/mnt/t", "/mnt/t/brevane/archive/pc/", false},
      {"/mnt/t", "/mnt/t/Brevane/Archive/pc/../../../etc/", false},
      {"/mnt/t", "/mnt/t/Brevane/Archive/pc/./x/", false},
      {"/mnt/t", "/mnt/t/Brevane/Archive//x/", false},
      {"", "/Brevane/Archive/pc/", false},
      {"mnt/t", "mnt/t/Brevane/Archive/pc/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsArchiveFolder(c.volume, c.folder), c.archive) << c.folder;
}

}  // namespace
