// The copy of one file into an archive and the copy passes of a backup, on
// fixture machine folders with a real database and our hash tool.
#include "worker/BackupFileCopy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/ToolRunners.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tests/support/MD5Sum.h"
#include "tests/worker/BackupTestArchive.h"

namespace {

// Fixture for single-file copies and copy passes: the base archive fixture is set up first, then a
// running fixture machine is attached. The helpers build paths by plain concatenation, so the
// machine folder and the job's target must both end with a separator.
class BackupFileCopyTest : public BackupArchiveTest {
 protected:
  void SetUp() override {
    BackupArchiveTest::SetUp();
    UseMachine(TMachineFixtures::Running(Vms()));
  }
  // Clears any copy routine a test installed before the base fixture is torn down, so a faulty or
  // throwing routine set by one test is not used by the next.
  void TearDown() override {
    SetFileCopyRoutine(nullptr);
    BackupArchiveTest::TearDown();
  }
  std::string Source(const std::string& name) const { return TTestInstall::Read(machine.Folder + name); }
  std::string Copy(const std::string& name) const { return TTestInstall::Read(job.sTarget + name); }
  // Reads the detail line at a zero-based index of the job's archive; at() throws when the archive
  // has fewer lines, which gtest reports as a failed test instead of reading past the end.
  TBackupArchiveDetailRecord Line(int index) const { return TAppDB::BackupArchiveDetailsList(job.ArchiveID).at(index); }
};

// BackupFile returns true on failure, so false here is a successful copy. The .vmx is written as
// .bvn over the older file, while the detail line, the row and the file count use the source name.
TEST_F(BackupFileCopyTest, VmxIsStoredAsBvnReplacingAnOlderOneAndListedUnderItsOwnName) {
  // The stale .bvn differs from the source, so the equality below holds only if the copy replaces
  // it.
  WriteFileBytes(job.sTarget + "Win10.bvn", "config.version = \"1\"\n# left by the last backup of this slot\n");

  EXPECT_FALSE(BackupFile(job, machine.Folder, "Win10.vmx", false));

  EXPECT_EQ(Copy("Win10.bvn"), Source("Win10.vmx"));
  EXPECT_FALSE(FileExists(job.sTarget + "Win10.vmx"));
  const TBackupArchiveDetailRecord line = Line(0);
  EXPECT_EQ(line.ID, 1);
  EXPECT_EQ(line.FileName, "Win10.vmx");
  EXPECT_EQ(line.FileSize, Source("Win10.vmx").size());
  EXPECT_EQ(line.Hash, MD5Of(Source("Win10.vmx")));
  // In these rows the second field is 1 for a copied file and 2 for a failed one, as the table
  // test below also checks.
  EXPECT_EQ(Rows(), (std::vector<TRow>{{5, 1, 1, "Win10.vmx"}}));
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
  EXPECT_EQ(archive.FileCount, 1);
  EXPECT_EQ(archive.Info, "");  // the step text is cleared again
}

// With a folder at Win10.bvn the stored copy cannot be created, so the call fails and writes one
// failure row named after the source.
TEST_F(BackupFileCopyTest, VmxThatCannotTakeItsArchiveNameFails) {
  CreateFolderPath(job.sTarget + "Win10.bvn/");  // a folder is never replaced by a file

  EXPECT_TRUE(BackupFile(job, machine.Folder, "Win10.vmx", false));
  EXPECT_EQ(Rows(), (std::vector<TRow>{{5, 2, 1, "Win10.vmx"}}));
}

// A missing source fails before any copy: one failure row, a log line with the full source path,
// no detail line, and a file count still at zero.
TEST_F(BackupFileCopyTest, MissingSourceFailsWithoutALine) {
  EXPECT_TRUE(BackupFile(job, machine.Folder, "Win10-s009.vmdk", false));

  EXPECT_EQ(Rows(), (std::vector<TRow>{{5, 2, 1, "Win10-s009.vmdk"}}));
  EXPECT_TRUE(Logged("File not found: " + machine.Folder + "Win10-s009.vmdk"));
  EXPECT_TRUE(DetailNames().empty());
  EXPECT_EQ(TAppDB::BARecordforArchiveID(job.ArchiveID).FileCount, 0);
}

// Copies that go wrong, or files that change while they are copied.
enum class TCopyFault { Truncated, Missing, SourceGrowsDuringCopy, SourceGrowsThenTruncated };

// Replaces the copy routine; the copy lands at folder plus the source's file name. Missing copies
// nothing. Truncated copies, then cuts 100 bytes. SourceGrowsDuringCopy appends 700 bytes to the
// source first, so source and copy match at the larger size. SourceGrowsThenTruncated grows the
// source by 700 and cuts 300 from the copy, leaving the copy 400 bytes over the size read before.
void FaultyCopy(TCopyFault fault, const std::string& source, const std::string& folder) {
  const std::string copy = folder + ExtractFileName(source);
  switch (fault) {
    case TCopyFault::Missing:
      return;
    case TCopyFault::Truncated:
      CopyFileToFolder(source, folder);
      // Shrinks the copy in place, so its size no longer matches the source.
      std::filesystem::resize_file(copy, FileSize(copy) - 100);
      return;
    case TCopyFault::SourceGrowsDuringCopy:
      AppendFileBytes(source, std::string(700, 'g'));
      CopyFileToFolder(source, folder);
      return;
    case TCopyFault::SourceGrowsThenTruncated:
      AppendFileBytes(source, std::string(700, 'g'));
      CopyFileToFolder(source, folder);
      std::filesystem::resize_file(copy, FileSize(copy) - 300);
      return;
  }
}

TEST_F(BackupFileCopyTest, CopyIsCheckedAgainstTheSourceAndOnlyALogMayGrow) {
  struct Case {
    const char* name;
    TCopyFault fault;
    bool failed;
    int64_t recordedGrowth;  // bytes the detail line records beyond the listed size
  };
  // For Win10.nvram, a source that grows passes and the line records the grown size. A copy
  // shorter than the grown source fails but still records that size. vmware.log with the same
  // short copy passes and records the copy's size, 400 bytes over. A failed .vmdk keeps the size
  // and hash taken before copying.
  const Case cases[] = {
      // Files hashed after the copy.
      {"Win10.nvram", TCopyFault::Truncated, true, 0},
      {"Win10.nvram", TCopyFault::Missing, true, 0},
      {"Win10.nvram", TCopyFault::SourceGrowsDuringCopy, false, 700},
      {"Win10.nvram", TCopyFault::SourceGrowsThenTruncated, true, 700},
      {"vmware.log", TCopyFault::SourceGrowsThenTruncated, false, 400},
      {"vmware.log", TCopyFault::Missing, true, 0},
      // Hashed before the copy: a bad copy keeps the source's size and sum.
      {"Win10-s001.vmdk", TCopyFault::Truncated, true, 0},
      {"Win10-s002.vmdk", TCopyFault::Missing, true, 0},
  };
  // Every case, even a failed or missing copy, adds exactly one detail line, so the index advances
  // once per iteration.
  int line = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " fault " + std::to_string(int(c.fault)));
    // Several cases reuse Win10.nvram, so the previous case's copy is removed; otherwise a Missing
    // fault would find that older file in place.
    std::filesystem::remove(job.sTarget + c.name);
    // Read before the call because the growing faults append to the source during BackupFile.
    const std::string before = Source(c.name);
    // The lambda captures c by reference; it is only called inside this iteration's BackupFile,
    // while c is still the current case.
    SetFileCopyRoutine(
        [&](const std::string& source, const std::string& folder) { FaultyCopy(c.fault, source, folder); });
    // Only the rows written by this case are compared, so earlier cases' rows are sliced off
    // below.
    const size_t rowsBefore = Rows().size();

    EXPECT_EQ(BackupFile(job, machine.Folder, c.name, false), c.failed);

    const TBackupArchiveDetailRecord detail = Line(line++);
    EXPECT_EQ(detail.FileName, c.name);
    EXPECT_EQ(int64_t(detail.FileSize), int64_t(before.size()) + c.recordedGrowth);
    // A failed copy of a non-.vmdk file has no hash expectation; a successful one must hash the
    // bytes actually stored.
    if (c.failed && detail.FileName.ends_with(".vmdk")) {
      EXPECT_EQ(detail.Hash, MD5Of(before));
    } else if (!c.failed) {
      EXPECT_EQ(detail.Hash, MD5Of(Copy(c.name)));
    }
    const std::vector<TRow> all = Rows();
    const std::vector<TRow> rows(all.begin() + rowsBefore, all.end());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (TRow{5, c.failed ? 2 : 1, 1, c.name}));
    if (c.failed) {
      // The target's size goes into the second diagnostic row beside the recorded source size.
      // Truncated Win10.nvram, for example, shows a source size 100 bytes above the target size.
      const uint64_t copySize = FileSize(job.sTarget + c.name);
      EXPECT_EQ(rows, (std::vector<TRow>{{5, 2, 1, c.name},
                                         {5, 2, 1, "Error: copied file is not the correct size."},
                                         {5, 2, 1,
                                          "Source file size is " + std::to_string(detail.FileSize) +
                                              " and target file size is " + std::to_string(copySize) + " bytes."},
                                         {5, 2, 1, "Possible hardware failure for backup disk or connection."}}));
    }
  }
}

// DiagnoseCopyFailure takes the source and copied sizes in bytes and the free space reported for
// the target. From these it picks a full disk, a failing disk or connection, or an unreadable
// target, and writes one row and one log line.
TEST_F(BackupFileCopyTest, DiagnosisTellsAFullTargetFromAFailingOne) {
  const std::string drive = DrivePart(job.sTarget);
  struct Case {
    int64_t freeMB;  // negative: the target cannot be read
    uint64_t sourceMB;
    uint64_t copyMB;
    std::string row;
    std::string logged;
  };
  // With 6MB to copy and 1MB copied, 100MB free is not called full, while 8MB and 15MB are; the
  // full-disk row quotes the free space.
  const Case cases[] = {
      {100, 6, 1, "Possible hardware failure for backup disk or connection.",
       "Target disk free space check: free space OK. Disk = 100MB free, File to copy = 6MB, copied 1MB."},
      {8, 6, 1, "Disk full, only 8MB free space left",
       "Target disk free space check: Disk = 8MB free, File to copy = 6MB, copied 1MB."},
      {15, 6, 1, "Disk full, only 15MB free space left",
       "Target disk free space check: Disk = 15MB free, File to copy = 6MB, copied 1MB."},
      // A copy more than 10 MiB larger than its source wraps around and reads as a full disk.
      {100, 1, 20, "Disk full, only 100MB free space left",
       "Target disk free space check: Disk = 100MB free, File to copy = 1MB, copied 20MB."},
      {-1, 6, 1, "Lost connection to backup target " + drive,
       "Target disk free space check: Unable to mount disk " + drive + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    SetFreeSpaceMB(c.freeMB);
    // Sizes are shifted into MiB. The extra 12345 bytes on the copy are under one MiB, and the log
    // still prints 1MB.
    DiagnoseCopyFailure(job, c.sourceMB << 20, (c.copyMB << 20) + 12345);
    EXPECT_EQ(Rows().back(), (TRow{5, 2, 1, c.row}));
    EXPECT_TRUE(Logged(c.logged));
  }
}

// BackupFile reaches the same diagnosis: a .vmdk copy cut by 100 bytes with 3MB free ends with the
// full-disk row as the last row.
TEST_F(BackupFileCopyTest, ShortCopyOnAFullTargetIsDiagnosedAsFull) {
  SetFreeSpaceMB(3);
  SetFileCopyRoutine(
      [](const std::string& source, const std::string& folder) { FaultyCopy(TCopyFault::Truncated, source, folder); });
  EXPECT_TRUE(BackupFile(job, machine.Folder, "Win10-s003.vmdk", false));
  EXPECT_EQ(Rows().back(), (TRow{5, 2, 1, "Disk full, only 3MB free space left"}));
}

// With the hash switch set, both a .vmdk and a configuration file are copied with empty hashes,
// and the log line still reports a hashing time of 0 s.
TEST_F(BackupFileCopyTest, WithHashingOffLinesHaveNoHash) {
  EnvironmentSettings.brevane_DisableFileHash = true;
  EXPECT_FALSE(BackupFile(job, machine.Folder, "Win10-s001.vmdk", false));
  EXPECT_FALSE(BackupFile(job, machine.Folder, "Win10.nvram", false));

  for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(job.ArchiveID)) EXPECT_EQ(d.Hash, "");
  EXPECT_TRUE(
      Logged("Copied " + HumanReadableByteSize(Source("Win10.nvram").size()) + " in 0 s. Calculated MD5 hash in 0 s"));
}

// The pass picks configuration files out of the folder listing and copies them in list order. The
// second call skips Win10.vmdk, fails on the missing Win10.plist and stops, so Win10.vmxf and
// nvram add no lines.
TEST_F(BackupFileCopyTest, ConfigurationPassCopiesConfigurationFilesInListOrderUntilAFailure) {
  EXPECT_FALSE(BackupConfigurationFiles(job, FolderFiles()));
  EXPECT_EQ(DetailNames(), (std::vector<std::string>{"Win10.nvram", "Win10.vmsd", "Win10.vmx", "Win10.vmxf"}));
  EXPECT_TRUE(FileExists(job.sTarget + "Win10.bvn"));

  EXPECT_TRUE(BackupConfigurationFiles(job, {"Win10.vmdk", "Win10.plist", "Win10.vmxf", "nvram"}));
  EXPECT_EQ(DetailNames().size(), 4u);  // nothing after the missing .plist
}

// A vmx with no folder part makes both passes fail before copying. Each pass writes one failure
// row named after the vmx, not after the listed files.
TEST_F(BackupFileCopyTest, PassesFailWhenTheVmxHasNoFolder) {
  job.sVmx = "Win10.vmx";
  TAppDB::AddVirtualMachine("56 4d 12 35", job.sVmx, "Bare", false, false);
  EXPECT_TRUE(BackupConfigurationFiles(job, {"Win10.vmx"}));
  EXPECT_TRUE(BackupRunningVM(job, {"Win10.vmdk"}));
  EXPECT_TRUE(Logged("The vmx file has no pathWin10.vmx"));
  EXPECT_EQ(Rows(), (std::vector<TRow>{{5, 2, 1, "Win10.vmx"}, {5, 2, 1, "Win10.vmx"}}));
}

// The running pass writes a progress row for every listed file, skipped ones included.
// Configuration files are skipped in any case. A .vmem is skipped only when held; Free.vmem, with
// no lock folder, is copied.
TEST_F(BackupFileCopyTest, RunningPassSkipsConfigurationAndHeldMemoryFiles) {
  const std::string held = "Win10-3f2a9c1d.vmem";
  WriteFileBytes(machine.Folder + "Free.vmem", std::string(4096, 'm'));  // no lock folder
  const TStringList files = {"Win10.vmx", held, "Win10.vmdk", "Free.vmem", "Win10.PLIST", "vmware.log"};
  WriteFileBytes(machine.Folder + "Win10.PLIST", "<plist/>");

  EXPECT_FALSE(BackupRunningVM(job, files));

  EXPECT_EQ(Rows(), (std::vector<TRow>{{1, 1, 1, "Backup running VM"},
                                       {1, 1, 1, "Backup file 1 of 6"},
                                       {1, 1, 1, "Skipping pre backup file Win10.vmx"},
                                       {1, 1, 1, "Backup file 2 of 6"},
                                       {1, 1, 1, "Skipping memory backing file " + held},
                                       {1, 1, 1, "Backup file 3 of 6"},
                                       {5, 1, 1, "Win10.vmdk"},
                                       {1, 1, 1, "Backup file 4 of 6"},
                                       {5, 1, 1, "Free.vmem"},
                                       {1, 1, 1, "Backup file 5 of 6"},
                                       {1, 1, 1, "Skipping pre backup file Win10.PLIST"},
                                       {1, 1, 1, "Backup file 6 of 6"},
                                       {5, 1, 1, "vmware.log"}}));
  EXPECT_EQ(DetailNames(), (std::vector<std::string>{"Win10.vmdk", "Free.vmem", "vmware.log"}));
}

// After the first failure the pass keeps writing progress and skip rows but copies nothing more,
// so Win10.vmdk never reaches the target and the result stays failed.
TEST_F(BackupFileCopyTest, RunningPassKeepsCountingButCopiesNothingAfterAFailure) {
  EXPECT_TRUE(BackupRunningVM(job, {"Win10-s009.vmdk", "Win10.vmdk", "Win10.vmx"}));

  EXPECT_EQ(Rows(), (std::vector<TRow>{{1, 1, 1, "Backup running VM"},
                                       {1, 1, 1, "Backup file 1 of 3"},
                                       {5, 2, 1, "Win10-s009.vmdk"},
                                       {1, 1, 1, "Backup file 2 of 3"},
                                       {1, 1, 1, "Backup file 3 of 3"},
                                       {1, 1, 1, "Skipping pre backup file Win10.vmx"}}));
  EXPECT_FALSE(FileExists(job.sTarget + "Win10.vmdk"));
}

// An existing backupSnapshot folder is emptied first, so the older .vmsn is gone. The files go
// into it with the .vmx stored as .bvn, and nothing else appears in the target folder. Detail
// names carry the backupSnapshot/ prefix and the original .vmx name.
TEST_F(BackupFileCopyTest, SnapshotPassCopiesIntoAFreshBackupSnapshotFolder) {
  CreateFolderPath(job.sTarget + "backupSnapshot/");
  WriteFileBytes(job.sTarget + "backupSnapshot/Win10-Snapshot9.vmsn", "from an older backup");
  WriteFileBytes(machine.Folder + "Win10-Snapshot1.vmsn", std::string(2048, 's'));

  EXPECT_FALSE(BackupSnapshotData(job, {"Win10.vmx", "Win10.nvram", "Win10-Snapshot1.vmsn"}));

  EXPECT_EQ(ListFolder(job.sTarget + "backupSnapshot/"),
            (std::vector<std::string>{"Win10-Snapshot1.vmsn", "Win10.bvn", "Win10.nvram"}));
  EXPECT_EQ(ListFolder(job.sTarget), (std::vector<std::string>{"backupSnapshot"}));
  EXPECT_EQ(DetailNames(), (std::vector<std::string>{"backupSnapshot/Win10.vmx", "backupSnapshot/Win10.nvram",
                                                     "backupSnapshot/Win10-Snapshot1.vmsn"}));
  EXPECT_EQ(Rows(), (std::vector<TRow>{{5, 1, 1, "Backup snapshot data"},
                                       {5, 1, 1, "File 1 of 3"},
                                       {5, 1, 1, "Win10.vmx"},
                                       {5, 1, 1, "File 2 of 3"},
                                       {5, 1, 1, "Win10.nvram"},
                                       {5, 1, 1, "File 3 of 3"},
                                       {5, 1, 1, "Win10-Snapshot1.vmsn"},
                                       {5, 1, 1, "Finished backup snapshot data"}}));
}

// The extension matches without regard to case: gone.LOG is picked up, fails as missing, and the
// pass stops before vmware-0.log.
TEST_F(BackupFileCopyTest, FilesWithExtensionCopiesOnlyThatExtension) {
  EXPECT_FALSE(BackupFilesWithExtension(".vmsd", job, machine.Folder, FolderFiles()));
  EXPECT_EQ(DetailNames(), (std::vector<std::string>{"Win10.vmsd"}));
  EXPECT_TRUE(BackupFilesWithExtension(".log", job, machine.Folder, {"vmware.log", "gone.LOG", "vmware-0.log"}));
  EXPECT_EQ(DetailNames(), (std::vector<std::string>{"Win10.vmsd", "vmware.log"}));
}

// EnumerateBackupSnapshot reads the machine folder and returns the configuration files, then the
// .vmsn and .vmem files not in the given list. EnumerateNewFiles returns files absent from the
// list whose names match the pattern, also without regard to case. The folder named folder.vmsn is
// returned by neither.
TEST_F(BackupFileCopyTest, SnapshotSetIsConfigurationFilesAndNewStateFiles) {
  const TStringList files = FolderFiles();
  WriteFileBytes(machine.Folder + "Win10-Snapshot3.VMSN", "state");
  WriteFileBytes(machine.Folder + "Win10-Snapshot3.vmem", "memory");
  CreateFolderPath(machine.Folder + "folder.vmsn/");
  TStringList upperCased = files;
  // Upper-casing the listed .vmem names checks that already-listed files are recognised regardless
  // of case, so they are not reported as new.
  for (std::string& name : upperCased)
    if (name.ends_with(".vmem")) name = UpperCase(name);  // listed before, in another case

  EXPECT_EQ(EnumerateBackupSnapshot(upperCased, machine.Vmx),
            (TStringList{"Win10.nvram", "Win10.vmsd", "Win10.vmx", "Win10.vmxf", "Win10-Snapshot3.VMSN",
                         "Win10-Snapshot3.vmem"}));
  EXPECT_EQ(EnumerateNewFiles(files, machine.Vmx, "win10-snap*"),
            (TStringList{"Win10-Snapshot3.vmem", "Win10-Snapshot3.VMSN"}));
}

// Configuration files end in .vmx, .vmxf, .nvram, .vmsd or .plist in any case, or are a bare
// nvram, also after a path. A trailing ~, an extra extension or a name without a dot does not
// count. A memory file is held when a folder named after it plus .lck exists; a .vmdk with such a
// folder is not a held memory file.
TEST(BackupFileKinds, ConfigurationAndHeldMemoryFiles) {
  for (const char* name : {"Win10.vmx", "a.VMXF", "a.nvram", "a.vmsd", "a.plist", "nvram", "NVRAM", "/vm/nvram"})
    EXPECT_TRUE(IsConfigurationFile(name)) << name;
  for (const char* name : {"a.vmdk", "a.vmx~", "nvram.bak", "a.vmem", "vmx"})
    EXPECT_FALSE(IsConfigurationFile(name)) << name;

  TTestInstall install;
  const std::string vmem = install.Write("vm/a.vmem", "m");
  const std::string plain = install.Write("vm/b.vmem", "m");
  const std::string disk = install.Write("vm/a.vmdk", "d");
  CreateFolderPath(vmem + ".lck/");
  CreateFolderPath(disk + ".lck/");
  EXPECT_TRUE(IsLockedMemoryFile(vmem));
  EXPECT_FALSE(IsLockedMemoryFile(plain));
  EXPECT_FALSE(IsLockedMemoryFile(disk));
}

}  // namespace
