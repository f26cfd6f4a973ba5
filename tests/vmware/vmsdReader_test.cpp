/*
 * Tests reading a VMware snapshot descriptor (.vmsd) into TSnapshotDescriptor, and the cleanup of
 * the lock folder VMware leaves beside it. Machine fixtures and raw descriptor text are written
 * into a scratch install and read back, showing how numbered keys and counts shape the lists.
 * LockFolderTest records sleeps instead of waiting and reads the program log back. This checks the
 * order of the cleanup steps: wait, back up the descriptor to .bak, delete the lock folder,
 * report.
 */
#include "vmware/vmsdReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestInstall.h"

namespace {

class VmsdReaderTest : public InstallTest {
 protected:
  std::string vms() const { return install.Root + "vms/"; }
  // Writes the text as vms/T/T.vmsd and reads it back, so key-level cases need no fixture machine.
  TSnapshotDescriptor ReadLines(const std::string& text) {
    return TvmsdReader::Read(install.Write("vms/T/T.vmsd", text));
  }
};

TEST_F(VmsdReaderTest, SnapshotChainOfAMachine) {
  TFixtureMachine m = TMachineFixtures::WithSnapshots(vms());
  const std::string path = m.Folder + "Win10.vmsd";
  TSnapshotDescriptor vmsd = TvmsdReader::Read(path);
  EXPECT_TRUE(vmsd.FileExists);
  EXPECT_EQ(vmsd.Encoding, "UTF-8");
  EXPECT_EQ(vmsd.Config, path);
  EXPECT_EQ(vmsd.lastUID, 2);
  EXPECT_EQ(vmsd.current, 2);
  EXPECT_EQ(vmsd.numSnapshots, 2);
  ASSERT_EQ(vmsd.Snapshot.size(), 2u);

  const TSnapshotData& first = vmsd.Snapshot[0];
  EXPECT_EQ(first.uid, 1);
  EXPECT_EQ(first.filename, "Win10-Snapshot1.vmsn");
  EXPECT_EQ(first.parent, 0);
  EXPECT_EQ(first.displayName, "Before update");
  EXPECT_EQ(first.description, "Clean install");
  // The creation time halves are kept as the text found, the low half negative as written.
  EXPECT_EQ(first.createTimeHigh, "394003");
  EXPECT_EQ(first.createTimeLow, "-1561349312");
  EXPECT_EQ(first.numDisks, 1);
  ASSERT_EQ(first.disk.size(), 1u);
  EXPECT_EQ(first.disk[0].fileName, "Win10.vmdk");
  EXPECT_EQ(first.disk[0].node, "nvme0:0");
  EXPECT_EQ(first.numClones, 0);
  EXPECT_TRUE(first.Clones.empty());

  const TSnapshotData& second = vmsd.Snapshot[1];
  EXPECT_EQ(second.uid, 2);
  EXPECT_EQ(second.parent, 1);
  EXPECT_EQ(second.displayName, "After update");
  ASSERT_EQ(second.disk.size(), 1u);
  EXPECT_EQ(second.disk[0].fileName, "Win10-000001.vmdk");

  EXPECT_EQ(vmsd.numCloneOf, 0);
  EXPECT_TRUE(vmsd.Clones.empty());
  EXPECT_TRUE(vmsd.Sentinels.empty());
}

TEST_F(VmsdReaderTest, LinkedCloneNamesItsParentAndTheParentItsClone) {
  TFixtureMachine parent = TMachineFixtures::WithSnapshots(vms());
  TFixtureMachine clone = TMachineFixtures::LinkedClone(vms(), parent);
  TSnapshotDescriptor cloneVmsd = TvmsdReader::Read(TvmsdReader::vmsdFileName(clone.Vmx));
  EXPECT_EQ(cloneVmsd.numSnapshots, 0);
  EXPECT_TRUE(cloneVmsd.Snapshot.empty());
  EXPECT_EQ(cloneVmsd.Clones, TCloneOfChain{parent.Vmx});
  // The clone names its parent's .vmx and its own sentinel disk. The parent's second snapshot
  // names the clone back.
  EXPECT_EQ(cloneVmsd.Sentinels, TSentinelChain{"Clone-cl1.vmdk"});

  TSnapshotDescriptor parentVmsd = TvmsdReader::Read(TvmsdReader::vmsdFileName(parent.Vmx));
  ASSERT_EQ(parentVmsd.Snapshot.size(), 2u);
  EXPECT_EQ(parentVmsd.Snapshot[1].numClones, 1);
  EXPECT_EQ(parentVmsd.Snapshot[1].Clones, TCloneList{clone.Vmx});
}

TEST_F(VmsdReaderTest, ListsFollowTheNumberedKeysAndTheCounts) {
  // No snapshot is counted: the numbered keys are not read.
  EXPECT_TRUE(ReadLines("snapshot.numSnapshots = \"0\"\nsnapshot0.uid = \"1\"\n").Snapshot.empty());

  // The chain runs to the highest numbered key; the gap is an empty entry.
  TSnapshotDescriptor gap = ReadLines(
      "snapshot.lastUID = \"7\"\nsnapshot.mru0.uid = \"7\"\nsnapshot.numSnapshots = \"1\"\n"
      "snapshot0.uid = \"3\"\nsnapshot2.uid = \"7\"\nsnapshot2.displayName = \"Late\"\n"
      "snapshot2.disk1.FILENAME = \"b.vmdk\"\nsnapshot2.disk1.node = \"scsi0:1\"\n");
  // Entries run to the highest numbered key, not to numSnapshots (1): snapshot0 and snapshot2 give
  // three entries. The gap is a default entry with uid 0, and disk1 likewise makes disk0 an empty
  // entry.
  ASSERT_EQ(gap.Snapshot.size(), 3u);
  EXPECT_EQ(gap.Snapshot[0].uid, 3);
  EXPECT_EQ(gap.Snapshot[1].uid, 0);
  EXPECT_EQ(gap.Snapshot[1].displayName, "");
  EXPECT_TRUE(gap.Snapshot[1].disk.empty());
  EXPECT_EQ(gap.Snapshot[2].displayName, "Late");
  ASSERT_EQ(gap.Snapshot[2].disk.size(), 2u);
  EXPECT_EQ(gap.Snapshot[2].disk[0].fileName, "");
  EXPECT_EQ(gap.Snapshot[2].disk[1].fileName, "b.vmdk");
  EXPECT_EQ(gap.Snapshot[2].disk[1].node, "scsi0:1");

  // Two-digit numbers count whole.
  EXPECT_EQ(ReadLines("snapshot.numSnapshots = \"1\"\nsnapshot10.uid = \"11\"\n").Snapshot.size(), 11u);

  // Counted lists take their length from the count.
  TSnapshotDescriptor counted = ReadLines(
      "numCloneOf = \"2\"\ncloneOf0 = \"/vms/P/P.vmx\"\nnumSentinels = \"-1\"\nsentinel0 = \"x\"\n"
      "snapshot.numSnapshots = \"1\"\nsnapshot0.numClones = \"2\"\nsnapshot0.clone1 = \"/vms/C/C.vmx\"\n");
  // numCloneOf 2 with only cloneOf0 pads the list with an empty entry. numSentinels -1 gives an
  // empty list despite sentinel0, and numClones 2 with only clone1 leaves the first clone empty.
  EXPECT_EQ(counted.Clones, (TCloneOfChain{"/vms/P/P.vmx", ""}));
  EXPECT_TRUE(counted.Sentinels.empty());
  ASSERT_EQ(counted.Snapshot.size(), 1u);
  EXPECT_EQ(counted.Snapshot[0].Clones, (TCloneList{"", "/vms/C/C.vmx"}));
}

TEST_F(VmsdReaderTest, MissingDescriptorGivesAnEmptyRecord) {
  TSnapshotDescriptor vmsd = TvmsdReader::Read(vms() + "none/none.vmsd");
  EXPECT_FALSE(vmsd.FileExists);
  // A missing file also leaves Config empty, while a read one sets it to the path.
  EXPECT_EQ(vmsd.Config, "");
  // A powered-off machine's descriptor is empty but read.
  TFixtureMachine m = TMachineFixtures::Plain(vms());
  TSnapshotDescriptor empty = TvmsdReader::Read(m.Folder + "Win10.vmsd");
  EXPECT_TRUE(empty.FileExists);
  EXPECT_EQ(empty.numSnapshots, 0);
}

TEST(VmsdFileName, SitsBesideTheVmx) {
  const std::pair<const char*, const char*> cases[] = {
      {"/vms/A/A.vmx", "/vms/A/A.vmsd"},
      {"/vms/A/A.b.vmx", "/vms/A/A.b.vmsd"},
      {"/vms/A/A", "/vms/A/A.vmsd"},
      {"vms/A/A.vmx", "vms/A/A.vmsd"},
      {"/vms/A/", ""},
      {"/vms/A/.vmx", ""},
      {"A.vmx", ""},  // no folder: never the working folder nor "/"
      {"", ""},
  };
  // Only the last extension is replaced (A.b.vmx gives A.b.vmsd), and a missing one is added. A
  // path with no folder, or with no name before the extension, gives an empty string.
  for (const auto& [vmx, vmsd] : cases) EXPECT_EQ(TvmsdReader::vmsdFileName(vmx), vmsd) << vmx;
}

// The lock folder as VMware leaves it beside the descriptor.
class LockFolderTest : public VmsdReaderTest {
 protected:
  void SetUp() override {
    // Logging goes to locktest.log, which LogLines reads back.
    install.UseAsProgram("locktest");
    SetSleeper([this](int64_t ms) { sleeps.push_back(ms); });
    machine = TMachineFixtures::WithSnapshots(vms());
    vmsd = machine.Folder + "Win10.vmsd";
    lockFolder = vmsd + ".lck";
  }
  void MakeLockFolder() {
    CreateFolderPath(lockFolder);
    WriteFileBytes(lockFolder + "/M31337.lck", "lock");
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> texts;
    // Drops the log's own "Creating new log" lines and a fixed 25-character prefix from every
    // other line.
    for (const std::string& line : SplitLines(TTestInstall::Read(install.LogFolder + "locktest.log")))
      if (line.find("Creating new log") == std::string::npos) texts.push_back(line.substr(25));
    return texts;
  }

  TFixtureMachine machine;
  std::string vmsd;
  std::string lockFolder;
  std::vector<int64_t> sleeps;
};

TEST_F(LockFolderTest, WaitsEvenWithoutALockFolder) {
  EXPECT_FALSE(TvmsdReader::HasvmsdLockFolder(machine.Vmx));
  TvmsdReader::CleanupIfExistsvmsdLockFolder(machine.Vmx, 3);
  // The wait is taken even with no lock folder: 3 seconds gives one 3000 ms sleep, and no backup
  // is made.
  EXPECT_EQ(sleeps, std::vector<int64_t>{3000});
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Waiting 3 seconds for the vmsd lock file to resolve itself."});
  EXPECT_FALSE(FileExists(vmsd + ".bak"));
}

TEST_F(LockFolderTest, RemovesTheLockFolderAfterSavingTheDescriptor) {
  MakeLockFolder();
  WriteFileBytes(vmsd + ".bak", "an older copy");
  const std::string original = TTestInstall::Read(vmsd);
  EXPECT_TRUE(TvmsdReader::HasvmsdLockFolder(machine.Vmx));
  // A wait of 0 sleeps not at all. An existing .bak is overwritten with the current descriptor,
  // which itself is left unchanged.
  TvmsdReader::CleanupIfExistsvmsdLockFolder(machine.Vmx, 0);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_FALSE(DirectoryExists(lockFolder));
  EXPECT_EQ(TTestInstall::Read(vmsd + ".bak"), original);
  EXPECT_EQ(TTestInstall::Read(vmsd), original);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "A vmsd lock file was found.",
                            "creating backup of vmsd file as \"" + vmsd + ".bak\"",
                            "Deleting vmsd lock folder " + lockFolder,
                            "Lock file removed OK.",
                        }));
}

TEST_F(LockFolderTest, ALockThatStaysAfterTheWaitIsRemoved) {
  MakeLockFolder();
  TvmsdReader::CleanupIfExistsvmsdLockFolder(machine.Vmx, 60);
  EXPECT_EQ(sleeps, std::vector<int64_t>{60000});
  EXPECT_FALSE(DirectoryExists(lockFolder));
  std::vector<std::string> lines = LogLines();
  // Five lines, with the "still there" line second because the folder survived the 60 s wait.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "The vmsd lock file is still there. Onwards trying to remove the lock.");
  EXPECT_EQ(lines[4], "Lock file removed OK.");
}

TEST_F(LockFolderTest, WithoutTheDescriptorTheLockFolderStays) {
  MakeLockFolder();
  DeleteFile(vmsd);
  EXPECT_FALSE(TvmsdReader::HasvmsdLockFolder(machine.Vmx));
  // Without the descriptor nothing counts as a lock folder, and the folder is left as it is.
  EXPECT_FALSE(TvmsdReader::RemovevmsdLockFolder(machine.Vmx));
  TvmsdReader::CleanupIfExistsvmsdLockFolder(machine.Vmx, 0);
  EXPECT_TRUE(DirectoryExists(lockFolder));
}

// A bare .vmx name has no folder to look in: nothing in the working folder
// (or any other) is touched.
TEST_F(LockFolderTest, BareNameTouchesNoFolder) {
  const std::string work = install.Root + "cwd/";
  CreateFolderPath(work + "A.vmsd.lck");
  WriteFileBytes(work + "A.vmsd", "snapshot.numSnapshots = \"0\"\n");
  const std::filesystem::path saved = std::filesystem::current_path();
  // The working folder holds A.vmsd and its lock, so any lookup of a bare name there would find
  // them; it is restored before the checks.
  std::filesystem::current_path(work);
  const bool has = TvmsdReader::HasvmsdLockFolder("A.vmx");
  const bool stays = TvmsdReader::RemovevmsdLockFolder("A.vmx");
  TvmsdReader::CleanupIfExistsvmsdLockFolder("A.vmx", 0);
  std::filesystem::current_path(saved);
  EXPECT_FALSE(has);
  EXPECT_FALSE(stays);
  EXPECT_TRUE(DirectoryExists(work + "A.vmsd.lck"));
  EXPECT_FALSE(FileExists(work + "A.vmsd.bak"));
}

// A lock folder that cannot be deleted: the failure is logged and answered.
TEST_F(LockFolderTest, AnUndeletableLockFolderIsReported) {
  MakeLockFolder();
  const std::string pinned = lockFolder + "/M31337.lck";
  // An immutable file keeps the folder from being deleted. chattr needs a file system and rights
  // that allow it, otherwise the test skips.
  if (std::system(("chattr +i '" + pinned + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system cannot pin a file (chattr +i)";
  struct TUnpin {
    std::string path;
    // Unpins in a destructor, so the scratch folder can be removed even when an assertion stops
    // the test early.
    ~TUnpin() { (void)std::system(("chattr -i '" + path + "'").c_str()); }
  } unpin{pinned};

  // Returns true here, where the folder exists beside a descriptor but cannot be deleted.
  EXPECT_TRUE(TvmsdReader::RemovevmsdLockFolder(machine.Vmx));
  TvmsdReader::CleanupIfExistsvmsdLockFolder(machine.Vmx, 0);
  std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  // The third line, after the found and backup lines; the descriptor backup is made before the
  // failed delete.
  EXPECT_EQ(lines[2], "Exception trigggered on deleting vmsd lock folder " + lockFolder);
  EXPECT_EQ(lines.back(), "Unable to delete lock file.");
  EXPECT_TRUE(FileExists(vmsd + ".bak"));
}

}  // namespace
