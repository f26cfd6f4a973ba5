// A machine's file set and the check whether a machine can be backed up, over
// machine folders as VMware leaves them.
#include "vmware/BackupFileset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/StartupChecks.h"
#include "platform/Files.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestInstall.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

using Names = std::vector<std::string>;

// Fixture whose machines are written under the install root. AppendToVmx adds raw lines to an
// already written .vmx, so a case can give a plain machine one more setting without a fixture of
// its own.
class BackupFilesetTest : public InstallTest {
 protected:
  void SetUp() override { install.UseAsProgram("brevaneWorker"); }
  std::string vms() const { return install.Root + "vms/"; }
  static void AppendToVmx(const TFixtureMachine& m, const std::string& lines) { AppendFileBytes(m.Vmx, lines); }
};

TEST_F(BackupFilesetTest, ValidateBackupJobRefusesWhatCannotBeBackedUp) {
  const std::string outside = install.Root + "data/disks/";
  const std::string autoProtect = "rollingTier0.live = \"TRUE\"\n";
  const std::string outsideText = "VM has a disk outside of the current VM folder, unable to backup.";
  const std::string rawText = "VM has raw disk support, unable to backup.";
  const std::string autoText = "VM has auto protect snapshots enabled, unable to backup.";
  struct TCase {
    const char* name;
    std::function<std::string()> machine;  // answers the .vmx
    bool checkLocalDisk;
    bool expected;
    std::string error;
  };
  // Each call of folder gives a new numbered folder, vms/1/ then vms/2/ and so on, so no two cases
  // share files. It is called inside the case lambdas, so the number follows the order in which
  // the loop runs them.
  int n = 0;
  auto folder = [&] { return vms() + std::to_string(++n) + "/"; };
  // The no .vmx case names a file that is never written, yet it still expects acceptance with no
  // error text. Where several refusals apply, their texts are joined with no separator in the
  // order auto protect, raw disk, outside disk.
  const std::vector<TCase> cases = {
      {"a plain machine", [&] { return TMachineFixtures::Plain(folder()).Vmx; }, true, true, ""},
      {"with snapshots", [&] { return TMachineFixtures::WithSnapshots(folder()).Vmx; }, true, true, ""},
      {"fully encrypted", [&] { return TMachineFixtures::FullyEncrypted(folder()).Vmx; }, true, true, ""},
      {"no .vmx", [&] { return folder() + "Gone/Gone.vmx"; }, true, true, ""},
      {"auto protect",
       [&] {
         TFixtureMachine m = TMachineFixtures::Plain(folder());
         AppendToVmx(m, autoProtect);
         return m.Vmx;
       },
       true, false, autoText},
      {"a raw disk", [&] { return TMachineFixtures::WithRawDisk(folder()).Vmx; }, true, false, rawText},
      {"auto protect and a raw disk",
       [&] {
         TFixtureMachine m = TMachineFixtures::WithRawDisk(folder());
         AppendToVmx(m, autoProtect);
         return m.Vmx;
       },
       true, false, autoText + rawText},
      {"a disk outside, check on", [&] { return TMachineFixtures::WithOutsideDisk(folder(), outside).Vmx; }, true,
       false, outsideText},
      {"a disk outside, check off", [&] { return TMachineFixtures::WithOutsideDisk(folder(), outside).Vmx; }, false,
       true, ""},
      {"a raw disk and a disk outside",
       [&] {
         TFixtureMachine m = TMachineFixtures::Plain(folder());
         AppendToVmx(m, "sata0:2.present = \"TRUE\"\nsata0:2.deviceType = \"rawDisk\"\n"
                        "sata0:2.fileName = \"Win10-pt.vmdk\"\n"
                        "sata0:3.present = \"TRUE\"\nsata0:3.fileName = \"" + outside + "big.vmdk\"\n");
         return m.Vmx;
       },
       true, false, rawText + outsideText},
  };
  for (const TCase& c : cases) {
    // check_localdisk is a global setting, set before the machine is built and validated so that
    // each case sees its own value. Only the outside disk cases differ by it.
    EnvironmentSettings.check_localdisk = c.checkLocalDisk;
    const std::string vmx = c.machine();
    // The error starts with text of its own, so the check below proves that ValidateBackupJob
    // appends its reasons and keeps what the caller already had. An accepted machine leaves it as
    // Earlier. alone.
    std::string error = "Earlier.";
    EXPECT_EQ(TVMConfig::ValidateBackupJob(vmx, error), c.expected) << c.name;
    EXPECT_EQ(error, "Earlier." + c.error) << c.name;
  }
}

TEST_F(BackupFilesetTest, DiskOutsideTheFolderIsLoggedWhetherOrNotItIsRefused) {
  const std::string outside = install.Root + "data/disks/";
  const std::string vmx = TMachineFixtures::WithOutsideDisk(vms(), outside).Vmx;
  std::string error;
  EnvironmentSettings.check_localdisk = false;
  ASSERT_TRUE(TVMConfig::ValidateBackupJob(vmx, error));
  // With the check off, the outside disk is accepted but still logged, first the warning and then
  // the disk path.
  EXPECT_THAT(LoggedLines(), ElementsAre("VM has non local virtual disk, but localdisk check is disabled.",
                                         "The non local disk is " + outside + "big.vmdk"));
  EnvironmentSettings.check_localdisk = true;
  ASSERT_FALSE(TVMConfig::ValidateBackupJob(vmx, error));
  // LoggedLines holds every line since the test began: two from the first call plus one from the
  // refused call, which logs the disk path but not the disabled-check warning.
  EXPECT_EQ(LoggedLines().size(), 3u);
  EXPECT_EQ(LoggedLines().back(), "The non local disk is " + outside + "big.vmdk");
}

TEST_F(BackupFilesetTest, ReadCollectsLogsSnapshotStatesAndDisks) {
  TFixtureMachine m = TMachineFixtures::WithSnapshots(vms());
  WriteFileBytes(m.Folder + "Win10-Snapshot1.vmem", "memory");
  // old.LOG is a folder, yet it is listed with the logs below.
  CreateFolderPath(m.Folder + "old.LOG/");
  // Neither a state of this machine nor a log.
  WriteFileBytes(m.Folder + "Other-Snapshot1.vmsn", "x");
  WriteFileBytes(m.Folder + "vmware.log.gz", "x");
  // A second disk whose flag says absent, and one on an absent adapter.
  AppendFileBytes(m.Vmx, "nvme0:1.present = \"FALSE\"\nnvme0:1.fileName = \"Absent.vmdk\"\n"
                         "scsi0.present = \"FALSE\"\nscsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"Off.vmdk\"\n");

  // Read works from the hardware that TvmxHardware::Read parsed out of the .vmx, and from it finds
  // the folder, machine name, logs, snapshot files and disks.
  TVMBackupFileset fileset = TVMConfig::Read(TvmxHardware::Read(m.Vmx));
  EXPECT_EQ(fileset.VM.Config, m.Vmx);
  EXPECT_EQ(fileset.path, m.Folder);
  EXPECT_EQ(fileset.vmname, "Win10");
  EXPECT_EQ(fileset.log, (Names{"old.LOG", "vmware-0.log", "vmware-1.log", "vmware.log"}));

  EXPECT_EQ(fileset.snapmeta.vmsd, "Win10.vmsd");
  // Other-Snapshot1.vmsn is not counted, since its name does not start with the machine name
  // Win10. Of the two states only the first has a .vmem, so the second one's stays empty.
  ASSERT_EQ(fileset.snapmeta.state.size(), 2u);
  EXPECT_EQ(fileset.snapmeta.state[0].vmsn, "Win10-Snapshot1.vmsn");
  EXPECT_EQ(fileset.snapmeta.state[0].vmem, "Win10-Snapshot1.vmem");
  EXPECT_EQ(fileset.snapmeta.state[1].vmsn, "Win10-Snapshot2.vmsn");
  EXPECT_EQ(fileset.snapmeta.state[1].vmem, "");
  EXPECT_EQ(fileset.snapmeta.descriptor.numSnapshots, 2);
  EXPECT_FALSE(TVMConfig::IsLinkedClone(fileset));

  // The CD and the absent disks are no disks of the machine.
  ASSERT_EQ(fileset.disk.size(), 1u);
  // Only the current delta Win10-000002.vmdk is listed, and its descriptor is read, so the chain
  // to Win10-000001.vmdk shows through parentFileNameHint. The scsi0:0 disk is dropped although
  // its own flag is TRUE, because scsi0 itself is absent.
  EXPECT_EQ(fileset.disk[0].fileName, "Win10-000002.vmdk");
  EXPECT_TRUE(fileset.disk[0].descriptor.FileExists);
  EXPECT_EQ(fileset.disk[0].descriptor.parentFileNameHint, "Win10-000001.vmdk");
}

TEST_F(BackupFilesetTest, SnapshotDescriptorDecidesSnapshotStatesAndLinkedClones) {
  TFixtureMachine parent = TMachineFixtures::WithSnapshots(vms(), "Parent");
  TFixtureMachine clone = TMachineFixtures::LinkedClone(vms(), parent);
  EXPECT_TRUE(TVMConfig::IsLinkedClone(TVMConfig::Read(TvmxHardware::Read(clone.Vmx))));

  // Without its .vmsd a machine lists no snapshot states, even with .vmsn files.
  DeleteFile(parent.Folder + "Parent.vmsd");
  TVMBackupFileset fileset = TVMConfig::Read(TvmxHardware::Read(parent.Vmx));
  // Deleting the .vmsd clears the descriptor, the state list and the .vmsd name together, though
  // the .vmsn files remain in the folder.
  EXPECT_EQ(fileset.snapmeta.vmsd, "");
  EXPECT_TRUE(fileset.snapmeta.state.empty());
  EXPECT_FALSE(fileset.snapmeta.descriptor.FileExists);
  EXPECT_FALSE(TVMConfig::IsLinkedClone(fileset));

  // A disk named by an absolute path is looked for inside the folder. SCSI
  // adapters come before NVMe ones.
  TFixtureMachine outside = TMachineFixtures::WithOutsideDisk(vms(), install.Root + "data/disks/", "Out");
  fileset = TVMConfig::Read(TvmxHardware::Read(outside.Vmx));
  ASSERT_EQ(fileset.disk.size(), 2u);
  // disk[0] is the SCSI disk with the outside path, kept absolute as its fileName; disk[1] is the
  // folder's own disk Out.vmdk.
  EXPECT_EQ(fileset.disk[0].fileName, install.Root + "data/disks/big.vmdk");
  EXPECT_FALSE(fileset.disk[0].descriptor.FileExists);
  EXPECT_EQ(fileset.disk[1].fileName, "Out.vmdk");

  TvmxHardwareData missing = TvmxHardware::Read(vms() + "Gone/Gone.vmx");
  // A .vmx that does not exist still reads into a file set, with an empty folder path and no logs.
  fileset = TVMConfig::Read(missing);
  EXPECT_EQ(fileset.path, "");
  EXPECT_TRUE(fileset.log.empty());
}

TEST(BaseFileName, IsTheNameBeforeItsLastDot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Win10-Snapshot1.vmsn", "Win10-Snapshot1"}, {"a.b.vmx", "a.b"}, {"/vms/A/A.vmx", "/vms/A/A"},
      {"noextension", ""},                          {".hidden", ""},   {"dir.d/name", ""},
      {"", ""}};
  // BaseFileName gives the text before the last dot only when that dot lies in the last path part.
  // So a.b.vmx gives a.b and a leading folder is kept, but a name with no dot, or whose only dot
  // is in a folder name, gives the empty string.
  for (const auto& [name, base] : cases) EXPECT_EQ(TVMConfig::BaseFileName(name), base) << name;
}

}  // namespace
