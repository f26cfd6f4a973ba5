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
  Contents files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().string().substr(folder.size())] = ReadFileBytes(entry.path().string()).value_or("");
  return files;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class RestoreJobTest : public WorkerDatabaseTest {
 protected:
  TVMwareSimulator sim{install};
  std::string volume;
  TFixtureMachine machine;
  uint64_t freeMB = 500000;

  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    sim.UseInSettings();
    EnvironmentSettings.windows_md5 = BuiltProgram("CertUtil");
    volume = CanonicalVolume(install.Root + "target");
    CreateFolderPath(volume + "/Brevane/Archive/");
    TAppDB::setDefaultTarget(volume);
    machine = TMachineFixtures::Plain(install.Root + "vms/", "Win10");
    AddMachine(machine.Vmx, "Win10");
    SetVolumeSpaceReader([this](const std::string&, TVolumeSpace& space) {
      space.BlockSize = 1 << 20;
      space.Blocks = 1 << 24;
      space.FreeBlocks = space.AvailableBlocks = freeMB;
      return 0;
    });
  }

  // The restore path that the user chose; it does not exist yet.
  std::string Into(const std::string& sub = "") const { return install.Root + "restored/" + sub; }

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

  TBackupArchiveRecord Restore(int32_t archiveID, TJobType type, const std::string& into) const {
    TjobWorker job = RestoreJobFor(archiveID, type, into);
    RestoreJob(job);
    return TAppDB::BARecordforArchiveID(archiveID);
  }

  // The Log rows of the last restore, from its start row on.
  std::vector<TLogRow> RestoreRows() const {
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

  static TBackupArchiveDetailList MachineLines(int32_t archiveID) {
    TBackupArchiveDetailList lines = TAppDB::BackupArchiveDetailsList(archiveID);
    std::erase_if(lines, [](const TBackupArchiveDetailRecord& d) { return d.FileName.starts_with("backupSnapshot/"); });
    return lines;
  }

  // Adds an archived file with its detail line; hash "" = its true sum.
  static void AddArchivedFile(const TBackupArchiveRecord& archive, const std::string& name, const std::string& bytes,
                              std::string hash = "") {
    const std::string path = archive.TargetPath + name;
    WriteFileBytes(path, bytes);
    if (hash.empty()) hash = FileMD5Hash(path);
    const int32_t line = int32_t(TAppDB::BackupArchiveDetailsList(archive.ID).size()) + 1;
    TAppDB::AddFileToArchiveDetails(archive.ID, line, name, bytes.size(), hash);
  }

  // The archived .vmx as the restore must leave it: its display name with the suffix.
  std::string RestoredVmx(const TBackupArchiveRecord& archive, const std::string& suffix) const {
    return Replaced(TTestInstall::Read(archive.TargetPath + "Win10.bvn"), "displayName = \"Win10\"",
                    "displayName = \"Win10" + suffix + "\"");
  }

  // The archive's machine files as a shut-down restore gives them back.
  static Contents ExpectedMachineFiles(const TBackupArchiveRecord& archive, const std::string& vmx) {
    Contents expected;
    for (const TBackupArchiveDetailRecord& d : MachineLines(archive.ID))
      expected[d.FileName] = d.FileName == "Win10.vmx" ? vmx : TTestInstall::Read(archive.TargetPath + d.FileName);
    return expected;
  }
};

TEST_F(RestoreJobTest, ShutDownBackupIsRestoredIntoANewFolderEachTime) {
  const TBackupArchiveRecord archive = Backup();
  const Contents archived = FolderContents(archive.TargetPath);

  const TBackupArchiveRecord row = Restore(archive.ID, jtRestore, Into());
  EXPECT_EQ(row.Status, jrRestored);
  EXPECT_EQ(row.Info, "Restored");
  EXPECT_EQ(RestoreNameSuffix, " - backup 2024-03-05");
  const std::string first = Into("Win10 - backup 2024-03-05/");
  EXPECT_EQ(FolderContents(first), ExpectedMachineFiles(archive, RestoredVmx(archive, " - backup 2024-03-05")));
  // Every file of the machine came back, the .vmx under its own name.
  Names machineFiles;
  for (const std::string& name : ListFolder(machine.Folder))
    if (FileExists(machine.Folder + name)) machineFiles.push_back(name);
  EXPECT_EQ(ListFolder(first), machineFiles);
  EXPECT_EQ(RestoreRows(), CleanRestoreRows(archive.ID, TAppDB::BackupArchiveDetailsList(archive.ID)));
  EXPECT_EQ(FolderContents(archive.TargetPath), archived);
  EXPECT_FALSE(TAppDB::readCurrentJob().JobActive);

  // The first copy, meanwhile used, is never written to: the next restore
  // (to the running state, of a cold backup: a plain restore) takes " (1)".
  WriteFileBytes(first + "Win10.nvram", "changed since");
  EXPECT_EQ(Restore(archive.ID, jtRestoreRunning, Into()).Info, "Restored");
  const std::string second = Into("Win10 - backup 2024-03-05 (1)/");
  EXPECT_EQ(FolderContents(second), ExpectedMachineFiles(archive, RestoredVmx(archive, " - backup 2024-03-05 (1)")));
  EXPECT_EQ(TTestInstall::Read(first + "Win10.nvram"), "changed since");
  EXPECT_EQ(ListFolder(Into()), (Names{"Win10 - backup 2024-03-05", "Win10 - backup 2024-03-05 (1)"}));
  EXPECT_EQ(FolderContents(archive.TargetPath), archived);
}

TEST_F(RestoreJobTest, HotBackupIsRestoredShutDownOrInItsSavedState) {
  sim.PowerOn(machine.Vmx);
  sim.SetToolsState(machine.Vmx, "running");
  TBackupArchiveRecord archive = Backup();
  ASSERT_EQ(archive.Info, "Finished.");
  const std::string state = "Win10-Snapshot1.vmsn";
  ASSERT_TRUE(FileExists(archive.TargetPath + "backupSnapshot/" + state));
  ASSERT_TRUE(FileExists(archive.TargetPath + "backupSnapshot/Win10-Snapshot1.vmem"));
  // A second saved state listed after the first: the .vmx points at the last one.
  AddArchivedFile(archive, "backupSnapshot/Win10-Snapshot7.vmsn", "later saved state");
  const Contents archived = FolderContents(archive.TargetPath);

  EXPECT_EQ(Restore(archive.ID, jtRestore, Into("cold/")).Info, "Restored");
  const std::string cold = Into("cold/Win10 - backup 2024-03-05/");
  const std::string vmx = RestoredVmx(archive, " - backup 2024-03-05");
  EXPECT_EQ(FolderContents(cold), ExpectedMachineFiles(archive, vmx));
  EXPECT_EQ(RestoreRows(), CleanRestoreRows(archive.ID, MachineLines(archive.ID)));
  // The descriptor was copied before the temporary snapshot was taken.
  EXPECT_EQ(TTestInstall::Read(cold + "Win10.vmsd").find(TemporarySnapshotName), std::string::npos);

  EXPECT_EQ(Restore(archive.ID, jtRestoreRunning, Into("running/")).Info, "Restored");
  const std::string running = Into("running/Win10 - backup 2024-03-05/");
  Contents expected = ExpectedMachineFiles(archive, vmx + "checkpoint.vmState = \"Win10-Snapshot7.vmsn\"\n");
  for (const char* name : {"Win10-Snapshot1.vmsn", "Win10-Snapshot1.vmem", "Win10-Snapshot7.vmsn"})
    expected[name] = archived.at(std::string("backupSnapshot/") + name);
  EXPECT_EQ(FolderContents(running), expected);
  TBackupArchiveDetailList restored = MachineLines(archive.ID);
  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(archive.ID))
    if (d.FileName.starts_with("backupSnapshot/") &&
        (d.FileName.ends_with(".vmsn") || d.FileName.ends_with(".vmem")))
      restored.push_back(d);
  EXPECT_EQ(RestoreRows(), CleanRestoreRows(archive.ID, restored));
  EXPECT_EQ(FolderContents(archive.TargetPath), archived);
}

}  // namespace
