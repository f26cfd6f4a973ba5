// The restore job in-process on a real database: archives made by the
// backup job from fixture machines and the simulators, restored shut down and
// in their saved state, damaged, hostile and refused.
#include "worker/RestoreJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "core/AppDB.h"
#include "core/JobMetaDataReader.h"
#include "core/StartupChecks.h"
#include "core/ToolRunners.h"
#include "core/WinNetAPI.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "tests/support/FakeShareConnector.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/BackupJob.h"
#include "worker/JobWorker.h"
#include "worker/WorkerProcess.h"

namespace {

using Names = std::vector<std::string>;
using Contents = std::map<std::string, std::string>;

// Every file under the folder by its relative name, with its bytes.
Contents FolderContents(const std::string& folder) {
  // Keys are paths with the folder prefix cut off, so the folder must end with a separator; an
  // unreadable file maps to an empty string.
  Contents files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().string().substr(folder.size())] = ReadFileBytes(entry.path().string()).value_or("");
  return files;
}

// Replaces the first occurrence only; a missing piece of text fails the test and leaves the text
// unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class RestoreJobTest : public WorkerDatabaseTest {
 protected:
  // The simulator is built on the fixture's install.
  TVMwareSimulator sim{install};
  std::string volume;
  TFixtureMachine machine;
  // Feeds the fake space reader; the "no room" case lowers it, and each refused case resets it.
  uint64_t freeMB = 500000;

  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    // Registering the simulator in the settings lets BackupJob and RestoreJob reach it.
    sim.UseInSettings();
    // The MD5 tool used during restores is a program built for the tests.
    EnvironmentSettings.windows_md5 = BuiltProgram("CertUtil");
    // The canonical form is used so that paths compared later match what the jobs store.
    volume = CanonicalVolume(install.Root + "target");
    CreateFolderPath(volume + "/Brevane/Archive/");
    TAppDB::setDefaultTarget(volume);
    machine = TMachineFixtures::Plain(install.Root + "vms/", "Win10");
    AddMachine(machine.Vmx, "Win10");
    // With 1 MiB blocks, the free block count is exactly freeMB megabytes; for example 6144 blocks
    // show as "6144 MB" in the no-room row.
    SetVolumeSpaceReader([this](const std::string&, TVolumeSpace& space) {
      space.BlockSize = 1 << 20;
      space.Blocks = 1 << 24;
      space.FreeBlocks = space.AvailableBlocks = freeMB;
      return 0;
    });
  }

  // The restore path that the user chose; it does not exist yet.
  std::string Into(const std::string& sub = "") const { return install.Root + "restored/" + sub; }

  // Runs the real on-demand backup; BackupJob sets the job's ArchiveID, which is then read back.
  TBackupArchiveRecord Backup() const {
    TjobWorker job;
    job.sVmx = machine.Vmx;
    job.JobType = jtOnDemand;
    job.ScheduleType = stOnDemand;
    BackupJob(job);
    const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
    EXPECT_EQ(archive.Status, jrOK) << archive.Info;
    return archive;
  }

  // The job as the intake hands a queued restore to the worker.
  TjobWorker RestoreJobFor(int32_t archiveID, TJobType type, const std::string& into) const {
    TjobWorker job;
    job.sVmx = machine.Vmx;
    job.JobType = type;
    job.ArchiveID = archiveID;
    job.sTarget = into;
    job.dtStart = now;
    return job;
  }

  // The archive row is returned because the restore records its result in that row's Status and
  // Info.
  TBackupArchiveRecord Restore(int32_t archiveID, TJobType type, const std::string& into) const {
    TjobWorker job = RestoreJobFor(archiveID, type, into);
    RestoreJob(job);
    return TAppDB::BARecordforArchiveID(archiveID);
  }

  // The Log rows of the last restore, from its start row on.
  std::vector<TLogRow> RestoreRows() const {
    // Scans for the last "Restore" start row; if there is none, start stays at end and the result
    // is empty.
    const std::vector<TLogRow> rows = LogRows(machine.Vmx);
    auto start = rows.end();
    for (auto r = rows.begin(); r != rows.end(); ++r)
      if (r->Process == lpJob && r->Description == "Restore") start = r;
    return std::vector<TLogRow>(start, rows.end());
  }

  // The rows that a restore of every detail line without a fault writes.
  static std::vector<TLogRow> CleanRestoreRows(int32_t archiveID, const TBackupArchiveDetailList& restored) {
    std::vector<TLogRow> rows = {{archiveID, lpJob, jrOK, llJob, "Restore"}};
    for (const TBackupArchiveDetailRecord& d : restored)
      rows.push_back({archiveID, lpRestore, jrOK, llDetail, d.FileName});
    rows.push_back({archiveID, lpFinish, jrOK, llJob, "Restored"});
    return rows;
  }

  // Drops every snapshot-folder line, leaving the files of a shut-down restore.
  static TBackupArchiveDetailList MachineLines(int32_t archiveID) {
    TBackupArchiveDetailList lines = TAppDB::BackupArchiveDetailsList(archiveID);
    std::erase_if(lines, [](const TBackupArchiveDetailRecord& d) { return d.FileName.starts_with("backupSnapshot/"); });
    return lines;
  }

  // Adds an archived file with its detail line; hash "" = its true sum.
  static void AddArchivedFile(const TBackupArchiveRecord& archive, const std::string& name, const std::string& bytes,
                              std::string hash = "") {
    // The line number is the current count plus one, and the recorded size is the length of the
    // bytes.
    const std::string path = archive.TargetPath + name;
    WriteFileBytes(path, bytes);
    if (hash.empty()) hash = FileMD5Hash(path);
    const int32_t line = int32_t(TAppDB::BackupArchiveDetailsList(archive.ID).size()) + 1;
    TAppDB::AddFileToArchiveDetails(archive.ID, line, name, bytes.size(), hash);
  }

  // The archived .vmx as the restore must leave it: its display name with the suffix.
  std::string RestoredVmx(const TBackupArchiveRecord& archive, const std::string& suffix) const {
    // The .bvn is the archived .vmx; only its display name line is expected to change.
    return Replaced(TTestInstall::Read(archive.TargetPath + "Win10.bvn"), "displayName = \"Win10\"",
                    "displayName = \"Win10" + suffix + "\"");
  }

  // The archive's machine files as a shut-down restore gives them back.
  static Contents ExpectedMachineFiles(const TBackupArchiveRecord& archive, const std::string& vmx) {
    // Win10.vmx gets the supplied text; every other machine file must match the archive's bytes
    // exactly.
    Contents expected;
    for (const TBackupArchiveDetailRecord& d : MachineLines(archive.ID))
      expected[d.FileName] = d.FileName == "Win10.vmx" ? vmx : TTestInstall::Read(archive.TargetPath + d.FileName);
    return expected;
  }
};

TEST_F(RestoreJobTest, ShutDownBackupIsRestoredIntoANewFolderEachTime) {
  const TBackupArchiveRecord archive = Backup();
  const Contents archived = FolderContents(archive.TargetPath);

  // Into() does not exist yet, so the restore has to create it.
  const TBackupArchiveRecord row = Restore(archive.ID, jtRestore, Into());
  EXPECT_EQ(row.Status, jrRestored);
  EXPECT_EQ(row.Info, "Restored");
  // The restore leaves its folder suffix in the global RestoreNameSuffix.
  EXPECT_EQ(RestoreNameSuffix, " - backup 2024-03-05");
  const std::string first = Into("Win10 - backup 2024-03-05/");
  EXPECT_EQ(FolderContents(first), ExpectedMachineFiles(archive, RestoredVmx(archive, " - backup 2024-03-05")));
  // Every file of the machine came back, the .vmx under its own name.
  Names machineFiles;
  // FileExists filters out folders, since ListFolder lists them too.
  for (const std::string& name : ListFolder(machine.Folder))
    if (FileExists(machine.Folder + name)) machineFiles.push_back(name);
  EXPECT_EQ(ListFolder(first), machineFiles);
  EXPECT_EQ(RestoreRows(), CleanRestoreRows(archive.ID, TAppDB::BackupArchiveDetailsList(archive.ID)));
  // A restore must not change the archive.
  EXPECT_EQ(FolderContents(archive.TargetPath), archived);
  EXPECT_FALSE(TAppDB::readCurrentJob().JobActive);

  // The first copy, meanwhile used, is never written to: the next restore
  // (to the running state, of a cold backup: a plain restore) takes " (1)".
  WriteFileBytes(first + "Win10.nvram", "changed since");
  EXPECT_EQ(Restore(archive.ID, jtRestoreRunning, Into()).Info, "Restored");
  // The folder name is taken, so " (1)" is appended instead of writing into it.
  const std::string second = Into("Win10 - backup 2024-03-05 (1)/");
  EXPECT_EQ(FolderContents(second), ExpectedMachineFiles(archive, RestoredVmx(archive, " - backup 2024-03-05 (1)")));
  // The earlier copy keeps its changed file.
  EXPECT_EQ(TTestInstall::Read(first + "Win10.nvram"), "changed since");
  EXPECT_EQ(ListFolder(Into()), (Names{"Win10 - backup 2024-03-05", "Win10 - backup 2024-03-05 (1)"}));
  EXPECT_EQ(FolderContents(archive.TargetPath), archived);
}

TEST_F(RestoreJobTest, HotBackupIsRestoredShutDownOrInItsSavedState) {
  sim.PowerOn(machine.Vmx);
  sim.SetToolsState(machine.Vmx, "running");
  TBackupArchiveRecord archive = Backup();
  // The Info "Finished." marks a backup made while the machine ran.
  ASSERT_EQ(archive.Info, "Finished.");
  const std::string state = "Win10-Snapshot1.vmsn";
  ASSERT_TRUE(FileExists(archive.TargetPath + "backupSnapshot/" + state));
  ASSERT_TRUE(FileExists(archive.TargetPath + "backupSnapshot/Win10-Snapshot1.vmem"));
  // A second saved state listed after the first: the .vmx points at the last one.
  AddArchivedFile(archive, "backupSnapshot/Win10-Snapshot7.vmsn", "later saved state");
  const Contents archived = FolderContents(archive.TargetPath);

  // A shut-down restore leaves out every snapshot-folder file.
  EXPECT_EQ(Restore(archive.ID, jtRestore, Into("cold/")).Info, "Restored");
  const std::string cold = Into("cold/Win10 - backup 2024-03-05/");
  const std::string vmx = RestoredVmx(archive, " - backup 2024-03-05");
  EXPECT_EQ(FolderContents(cold), ExpectedMachineFiles(archive, vmx));
  EXPECT_EQ(RestoreRows(), CleanRestoreRows(archive.ID, MachineLines(archive.ID)));
  // The descriptor was copied before the temporary snapshot was taken.
  EXPECT_EQ(TTestInstall::Read(cold + "Win10.vmsd").find(TemporarySnapshotName), std::string::npos);

  EXPECT_EQ(Restore(archive.ID, jtRestoreRunning, Into("running/")).Info, "Restored");
  const std::string running = Into("running/Win10 - backup 2024-03-05/");
  // The checkpoint line goes after the rest of the .vmx and names Snapshot7, the last state
  // listed.
  Contents expected = ExpectedMachineFiles(archive, vmx + "checkpoint.vmState = \"Win10-Snapshot7.vmsn\"\n");
  // Saved-state files land flat, under their bare names.
  for (const char* name : {"Win10-Snapshot1.vmsn", "Win10-Snapshot1.vmem", "Win10-Snapshot7.vmsn"})
    expected[name] = archived.at(std::string("backupSnapshot/") + name);
  EXPECT_EQ(FolderContents(running), expected);
  // Machine lines first, then the state files in detail order, the order in which the restore
  // writes its rows.
  TBackupArchiveDetailList restored = MachineLines(archive.ID);
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(archive.ID))
    if (d.FileName.starts_with("backupSnapshot/") &&
        (d.FileName.ends_with(".vmsn") || d.FileName.ends_with(".vmem")))
      restored.push_back(d);
  EXPECT_EQ(RestoreRows(), CleanRestoreRows(archive.ID, restored));
  EXPECT_EQ(FolderContents(archive.TargetPath), archived);
}

TEST_F(RestoreJobTest, OldHotArchiveGetsTheTemporarySnapshotTakenOutOfItsDescriptor) {
  sim.PowerOn(machine.Vmx);
  const TBackupArchiveRecord archive = Backup();
  // Archives of format 1.0 kept the descriptor that lists the temporary
  // snapshot, and a memory file copied while it changed.
  const std::string metadata = archive.TargetPath + JobMetaDataFileName;
  // Marking the metadata as format 1.0 is what lets the memory-file mismatch be tolerated.
  WriteFileBytes(metadata, Replaced(TTestInstall::Read(metadata), "config.version=1.3", "config.version=1.0"));
  const std::string vmsd = archive.TargetPath + "Win10.vmsd";
  // The descriptor is swapped for the snapshot-folder copy, which lists the temporary snapshot,
  // and its detail line is updated so that the size and hash checks still pass.
  WriteFileBytes(vmsd, TTestInstall::Read(archive.TargetPath + "backupSnapshot/Win10.vmsd"));
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(archive.ID))
    if (d.FileName == "Win10.vmsd") {
      TAppDB::UpdateArchiveDetailsFileSize(archive.ID, d.ID, FileSize(vmsd));
      TAppDB::UpdateArchiveDetailsHash(archive.ID, d.ID, FileMD5Hash(vmsd));
    }
  // A hash of 32 zeros does not match these bytes, so the MD5 check fails on this file.
  AddArchivedFile(archive, "Win10-live.vmem", "memory as it was copied", std::string(32, '0'));
  ASSERT_NE(TTestInstall::Read(vmsd).find(TemporarySnapshotName), std::string::npos);

  EXPECT_EQ(Restore(archive.ID, jtRestore, Into()).Info, "Restored");
  const std::string folder = Into("Win10 - backup 2024-03-05/");
  const std::string restored = TTestInstall::Read(folder + "Win10.vmsd");
  EXPECT_EQ(restored.find(TemporarySnapshotName), std::string::npos) << restored;
  EXPECT_NE(restored.find("snapshot.numSnapshots = \"0\""), std::string::npos) << restored;
  // The original descriptor is kept beside the rewritten one as .vmsd.bak.
  EXPECT_EQ(TTestInstall::Read(folder + "Win10.vmsd.bak"), TTestInstall::Read(vmsd));
  const std::vector<TLogRow> rows = RestoreRows();
  // The failed row is still written even though the restore as a whole reports "Restored".
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      TLogRow{archive.ID, lpRestore, jrFailed, llDetail, "Win10-live.vmem md5 sum failed comparison."}),
            rows.end());
  const Names logged = LoggedLines();
  // The warning is logged once for the restore.
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "Restoring backup with broken vmsd file, ignoring md5sum error on memory backed file as it is "
                       "expected."),
            1);

  // The same memory file in an archive of the current format fails the restore.
  WriteFileBytes(metadata, Replaced(TTestInstall::Read(metadata), "config.version=1.0", "config.version=1.3"));
  // Under the current format the same mismatch fails the restore.
  EXPECT_EQ(Restore(archive.ID, jtRestore, Into()).Info, "Restore failed tests.");
}

TEST_F(RestoreJobTest, DamagedArchiveFilesFailTheRestoreAndTheRestGoesOn) {
  const TBackupArchiveRecord archive = Backup();
  const std::string disk = "Win10-s002.vmdk";
  const std::string path = archive.TargetPath + disk;
  const std::string good = TTestInstall::Read(path);
  std::string flipped = good;
  // Flipping bit 0x20 of byte 10 changes the content but not the size.
  flipped[10] ^= 0x20;
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool hashingOff;
    std::string info;
    Names rows;  // the Log rows of the damaged file
  } cases[] = {
      {"grown", [&] { WriteFileBytes(path, good + "x"); }, false, "Restore failed tests.",
       {disk + " file size differs from original.", disk + " md5 sum failed comparison."}},
      {"changed", [&] { WriteFileBytes(path, flipped); }, false, "Restore failed tests.",
       {disk + " md5 sum failed comparison."}},
      {"missing", [&] { DeleteFile(path); }, false, "Restore failed tests.",
       {disk + " backup source file not found."}},
      {"grown, hashing off", [&] { WriteFileBytes(path, good + "x"); }, true, "Restore failed tests.",
       {disk + " file size differs from original."}},
      {"changed, hashing off", [&] { WriteFileBytes(path, flipped); }, true, "Restored", {disk}},
  };
  // Each case damages the file, restores into its own folder, and then puts the good file back at
  // the end of the pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // The hash setting is set on every pass, so a case cannot inherit it from the one before.
    EnvironmentSettings.brevane_DisableFileHash = c.hashingOff;
    const std::string into = Into(std::string(c.name) + "/");
    const TBackupArchiveRecord row = Restore(archive.ID, jtRestore, into);
    EXPECT_EQ(row.Info, c.info);
    EXPECT_EQ(row.Status, c.info == "Restored" ? jrRestored : jrFailed);
    Names rows;
    for (const TLogRow& r : RestoreRows())
      if (r.Description.starts_with(disk)) rows.push_back(r.Description);
    EXPECT_EQ(rows, c.rows);
    // Every other file still came back, and what was restored stays.
    const Names restored = ListFolder(into + "Win10 - backup 2024-03-05/");
    // Only the missing file is absent from the restored folder; size and hash failures still leave
    // a copy.
    const size_t lost = std::string(c.name) == "missing" ? 1 : 0;
    EXPECT_EQ(restored.size(), TAppDB::BackupArchiveDetailsList(archive.ID).size() - lost);
    // The finish row carries jrFailed only when the archive row failed, with the same text as
    // Info.
    EXPECT_EQ(RestoreRows().back(), (TLogRow{archive.ID, lpFinish, row.Status == jrFailed ? jrFailed : jrOK, llJob,
                                             c.info}));
    WriteFileBytes(path, good);
  }
}

TEST_F(RestoreJobTest, NamesFromTheArchiveNeverReachOutsideItsFolders) {
  const TBackupArchiveRecord archive = Backup();
  // An imported archive can name anything: files beside the archive...
  WriteFileBytes(archive.TargetPath + "../secret.vmsn", "not part of the archive");
  // (the saved state of the snapshot folder is restored after the machine's files)
  const Names hostile = {"../secret.vmsn", "/etc/hostname", "sub/inner.vmdk", "backupSnapshot/../../secret.vmsn"};
  // The extra detail lines each claim 23 bytes and carry an empty hash.
  for (const std::string& name : hostile)
    TAppDB::AddFileToArchiveDetails(archive.ID, int32_t(TAppDB::BackupArchiveDetailsList(archive.ID).size()) + 1,
                                    name, 23, "");
  // A running-state restore also handles snapshot-folder names, which covers the last name in the
  // list.
  EXPECT_EQ(Restore(archive.ID, jtRestoreRunning, Into()).Info, "Restore failed tests.");
  Names rows;
  for (const TLogRow& r : RestoreRows())
    if (r.Status == jrFailed && r.Process == lpRestore) rows.push_back(r.Description);
  Names expected;
  for (const std::string& name : hostile) expected.push_back(name + " backup source file not found.");
  EXPECT_EQ(rows, expected);
  const std::string folder = Into("Win10 - backup 2024-03-05/");
  // Nothing is created outside the restore path.
  EXPECT_EQ(ListFolder(Into()), Names{"Win10 - backup 2024-03-05"});
  EXPECT_EQ(ListFolder(folder).size(), TAppDB::BackupArchiveDetailsList(archive.ID).size() - hostile.size());
  // ...and a saved state outside the folder is never named in the .vmx.
  EXPECT_EQ(TTestInstall::Read(folder + "Win10.vmx").find("checkpoint.vmState"), std::string::npos);

  // ...or a restore folder elsewhere, through the backup's date.
  for (const char* date : {"../../etc/passwd", "..\\..\\x\\y"}) {
    SCOPED_TRACE(date);
    const char* update = R"(UPDATE "BackupArchive" SET "BackupDateTime"=? WHERE "ID"=?)";
    // The stored backup date is overwritten with path-like text, and the original value is written
    // back at the end of each pass.
    TDBQuery(update, std::string(date), archive.ID).Execute();
    EXPECT_EQ(Restore(archive.ID, jtRestore, Into("deeper/")).Info,
              "Error: Restore folder not found or could not be created.");
    // A refused restore leaves the suffix empty.
    EXPECT_EQ(RestoreNameSuffix, "");
    TDBQuery(update, archive.BackupDateTime, archive.ID).Execute();
  }
  EXPECT_EQ(ListFolder(Into()), Names{"Win10 - backup 2024-03-05"});
}

TEST_F(RestoreJobTest, RefusedRestoresEndBeforeAnyFileIsCopied) {
  const TBackupArchiveRecord archive = Backup();
  // The fake connector offers one share that takes the password "secret".
  auto share = std::make_shared<TFakeShareConnector>();
  const std::string shareFolder = CanonicalVolume(install.Root + "share");
  share->AddShare(shareFolder, "secret");
  SetShareConnector(share);
  struct Case {
    const char* name;
    std::function<TjobWorker(const std::string& into)> job;
    std::string info;
    std::string row;  // a row between the start and the end, if any
    Names made;       // what the restore path holds afterwards
  } cases[] = {
      {"unknown archive", [&](const std::string& into) { return RestoreJobFor(999, jtRestore, into); },
       "Error: Virtual Machine ID was not found for the archive.", "", {}},
      {"share not connected",
       [&](const std::string& into) {
         // This archive lives on the share, which has not been connected.
         const int32_t ID = TAppDB::AddBackupArchive(machine.Vmx, 0, jrOK, shareFolder, archive.TargetPath,
                                                     stOnDemand, 0, now);
         return RestoreJobFor(ID, jtRestore, into);
       },
       "Unable to connect to Volume " + shareFolder, "", {}},
      {"no room",
       [&](const std::string& into) {
         // With exactly 6144 MB free against a need of 6144 MB, the restore is refused.
         freeMB = 6144;
         return RestoreJobFor(archive.ID, jtRestore, into);
       },
       "Not enough free space at selected path to restore the backup.",
       "Disk free space = 6144 MB, VM Backup needs 6144 MB", {}},
      {"relative path", [&](const std::string&) { return RestoreJobFor(archive.ID, jtRestore, "restored/"); },
       "Error: Restore folder not found or could not be created.", "", {}},
      {"no files",
       [&](const std::string& into) {
         // An empty target path gives no files; the dated folder is already made before the
         // refusal, but it stays empty.
         const int32_t ID = TAppDB::AddBackupArchive(machine.Vmx, 0, jrOK, volume, "", stOnDemand, 0, now);
         return RestoreJobFor(ID, jtRestore, into);
       },
       "Error: No files to restore have been found.", "", {"Win10 - backup 2024-03-05"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string into = Into(std::string(c.name) + "/");
    // The path is created in advance, so made lists only what the restore itself added.
    CreateFolderPath(into);
    freeMB = 500000;
    TjobWorker job = c.job(into);
    RestoreJob(job);
    const TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(job.ArchiveID);
    // The unknown archive has no row to read, so Info is only checked when a row exists.
    if (row.ID > 0) {
      EXPECT_EQ(row.Info, c.info);
    }
    std::vector<TLogRow> expected = {{job.ArchiveID, lpJob, jrOK, llJob, "Restore"}};
    // The optional row is the copy step's failure detail.
    if (!c.row.empty()) expected.push_back({job.ArchiveID, lpCopy, jrFailed, llDetail, c.row});
    expected.push_back({job.ArchiveID, lpFinish, jrFailed, llJob, c.info});
    EXPECT_EQ(RestoreRows(), expected);
    EXPECT_EQ(ListFolder(into), c.made);
    for (const std::string& folder : c.made) EXPECT_EQ(ListFolder(into + folder), Names{});
    EXPECT_FALSE(TAppDB::readCurrentJob().JobActive);
  }
  // The restore must leave the share unmounted afterwards.
  EXPECT_FALSE(share->Mounted(shareFolder));
  // The relative path was not resolved against the install folder.
  EXPECT_FALSE(DirectoryExists(install.Root + "restored/restored"));
}

// The texts and machine files that a restore rewrites.
class RestoreFilesTest : public InstallTest {
 protected:
  // These tests use no database, only the install's folders.
  void SetUp() override { install.UseAsProgram("brevaneWorker"); }
  // The suffix is global, so it is cleared to keep it from reaching later tests.
  void TearDown() override { RestoreNameSuffix.clear(); }
};

// Either separator style works, the bundle ending is stripped only in lower case, trailing spaces
// are trimmed, and a bare name is returned unchanged.
TEST_F(RestoreFilesTest, PackageNameIsTheMachineFolderWithoutItsBundleEnding) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/vms/Win10/", "Win10"},         {"C:\\VMs\\Win10\\", "Win10"},  {"/vms/Mac.vmwarevm/", "Mac"},
      {"/vms/Mac.VMWAREVM/", "Mac.VMWAREVM"}, {"/vms/Old Box  /", "Old Box"}, {"Win10", "Win10"},
  };
  for (const auto& c : cases) EXPECT_EQ(VMPackageName(c.path), c.name) << c.path;
}

TEST_F(RestoreFilesTest, DisplayNameGetsTheSuffixInTheFilesOwnForm) {
  RestoreNameSuffix = " - backup 2024-03-05";
  const struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"quoted, CR LF", "memsize = \"4096\"\r\ndisplayName = \"My VM\"\r\n",
       "memsize = \"4096\"\r\ndisplayName = \"My VM - backup 2024-03-05\"\r\n"},
      {"the last of two, any case", "displayname = \"A\"\n  DisplayName=\"B\"\n",
       "displayname = \"A\"\ndisplayName = \"B - backup 2024-03-05\"\n"},
      {"byte-order mark", "\xEF\xBB\xBF" "displayName = \"B\xC3\xBCro\"\n",
       "\xEF\xBB\xBF" "displayName = \"B\xC3\xBCro - backup 2024-03-05\"\n"},
      {"none", "memsize = \"4096\"\n", "memsize = \"4096\"\n"},
  };
  // Each case writes the file, lets the rewrite change it in place, and reads it back.
  for (const auto& c : cases) {
    const std::string vmx = install.Write("vm/My VM.vmx", c.before);
    restoreChangeVMName(vmx);
    EXPECT_EQ(TTestInstall::Read(vmx), c.after) << c.name;
  }
}

// An existing line is replaced and a missing one appended; either separator after backupSnapshot
// works, and a state outside that folder leaves the file unchanged.
TEST_F(RestoreFilesTest, CheckpointPointsAtTheRestoredStateFile) {
  const struct {
    const char* name;
    const char* state;
    std::string before, after;
  } cases[] = {
      {"replaced", "backupSnapshot/Win10-Snapshot2.vmsn",
       "checkpoint.vmState = \"old.vmss\"\r\ncheckpoint.vmState.readOnly = \"FALSE\"\r\n",
       "checkpoint.vmState = \"Win10-Snapshot2.vmsn\"\r\ncheckpoint.vmState.readOnly = \"FALSE\"\r\n"},
      {"appended", "backupSnapshot\\Win10-Snapshot2.vmsn", "memsize = \"4096\"\n",
       "memsize = \"4096\"\ncheckpoint.vmState = \"Win10-Snapshot2.vmsn\"\n"},
      {"not from the snapshot folder", "Win10-Snapshot2.vmsn", "memsize = \"4096\"\n", "memsize = \"4096\"\n"},
  };
  for (const auto& c : cases) {
    const std::string vmx = install.Write("restored/Win10.vmx", c.before);
    // The arguments are the restored folder, the original .vmx path and the state file's detail
    // name.
    RewriteCheckpointFile(install.Root + "restored", "/vms/Win10/Win10.vmx", c.state);
    EXPECT_EQ(TTestInstall::Read(vmx), c.after) << c.name;
  }
}

}  // namespace
