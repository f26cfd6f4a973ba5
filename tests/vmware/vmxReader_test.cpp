/*
 * Exercises TvmxHardware's reader of .vmx files and its disk and size checks, using machine
 * folders built by TMachineFixtures and short texts written on the spot. Read turns one file into
 * a TvmxHardwareData record. That record's diskSystem then feeds HasRawDisk, HasNonLocalDisk and
 * FirstNonLocalDisk, and the last two also take the .vmx path to judge which disks lie in the
 * machine's folder. The tests fix the reader's rules: the first matching key wins, keys compare
 * without regard to case, adapters and devices are filled in up to the highest number used, and a
 * fully encrypted file yields only its identity fields.
 */
#include "vmware/vmxReader.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestInstall.h"

namespace {

class VmxReaderTest : public InstallTest {
 protected:
  // Root of the machine folders the fixtures create; it ends in a slash, so fixture and file names
  // can be appended directly.
  std::string vms() const { return install.Root + "vms/"; }
  // A .vmx made of the given lines.
  TvmxHardwareData ReadLines(const std::string& text) {
    // Every call writes to the same path, so each call replaces the text of the one before; the
    // record comes from the file just written.
    return TvmxHardware::Read(install.Write("vms/T/T.vmx", text));
  }
};

TEST_F(VmxReaderTest, PlainMachineGivesEveryKey) {
  TFixtureMachine m = TMachineFixtures::Plain(vms());
  TvmxHardwareData vmx = TvmxHardware::Read(m.Vmx);
  EXPECT_TRUE(vmx.FileExists);
  EXPECT_EQ(vmx.Encoding, "UTF-8");
  EXPECT_EQ(vmx.Config, m.Vmx);
  EXPECT_EQ(vmx.ConfigVersion, 8);
  EXPECT_EQ(vmx.VirtualHWVersion, 19);
  EXPECT_EQ(vmx.VirtualHWproductCompatibility, "hosted");
  EXPECT_EQ(vmx.deploymentPlatform, "");
  EXPECT_EQ(vmx.DisplayName, "Win10");
  EXPECT_EQ(vmx.nvRAM, "Win10.nvram");
  EXPECT_EQ(vmx.memSize, 4096);
  EXPECT_EQ(vmx.numvcpus, 2);
  EXPECT_EQ(vmx.guestOS.description, "Windows 10 x64");
  EXPECT_EQ(vmx.extendedConfigFile, "Win10.vmxf");
  EXPECT_EQ(vmx.checkpointvmState, "");
  EXPECT_TRUE(vmx.cleanShutdown);
  // The "|0A" sequence comes back as written; the reader does not turn it into a line break.
  EXPECT_EQ(vmx.annotation, "Line one|0ALine two");
  EXPECT_EQ(vmx.UUIDBios, "56 4d 3c 5e 2a 1b 9f 07-8c 44 a1 b2 c3 d4 e5 f6");
  EXPECT_FALSE(vmx.encrypted);
  EXPECT_EQ(vmx.encryptionType, TEncryptionType::none);
  EXPECT_EQ(vmx.encryptedVMGuid, "");
  EXPECT_FALSE(vmx.autoProtect);
  EXPECT_EQ(vmx.powerType.powerOn, vmxSoft);

  // sata0 holds the CD drive at number 1, nvme0 the disk: SATA before NVMe.
  ASSERT_EQ(vmx.diskSystem.size(), 2u);
  // The SATA adapter comes first although the file may list NVMe keys earlier: adapters are
  // ordered by family, not by their place in the file.
  const TStorageAdapter& sata = vmx.diskSystem[0];
  EXPECT_EQ(sata.adapterType, atSATA);
  EXPECT_EQ(sata.virtualDev, "ahci");
  EXPECT_TRUE(sata.present);
  ASSERT_EQ(sata.Device.size(), 2u);
  // Device 0 exists only because the CD drive sits at number 1; a gap is filled with an absent
  // device.
  EXPECT_FALSE(sata.Device[0].present);
  EXPECT_EQ(sata.Device[1].ID, 1);
  EXPECT_EQ(sata.Device[1].deviceType, bdtCdrom);
  EXPECT_FALSE(sata.Device[1].startConnected);
  EXPECT_EQ(sata.Device[1].fileName, "/iso/win10.iso");
  const TStorageAdapter& nvme = vmx.diskSystem[1];
  EXPECT_EQ(nvme.adapterType, atNVMe);
  EXPECT_EQ(nvme.virtualDev, "nvme");
  ASSERT_EQ(nvme.Device.size(), 1u);
  EXPECT_EQ(nvme.Device[0].deviceType, bdtDisk);
  EXPECT_TRUE(nvme.Device[0].startConnected);
  EXPECT_EQ(nvme.Device[0].fileName, "Win10.vmdk");

  // The ISO image lies outside the folder, but only disks count.
  EXPECT_FALSE(TvmxHardware::HasNonLocalDisk(m.Vmx, vmx.diskSystem));
  EXPECT_FALSE(TvmxHardware::HasRawDisk(vmx.diskSystem));
}

// Each fixture leaves its own trace in the folder: a running machine has no clean-shutdown flag, a
// suspended one names its .vmss, and one with snapshots points its disk at the newest delta file.
TEST_F(VmxReaderTest, MachineStatesFromTheirFolders) {
  TvmxHardwareData running = TvmxHardware::Read(TMachineFixtures::Running(vms(), "R").Vmx);
  EXPECT_FALSE(running.cleanShutdown);
  TvmxHardwareData suspended = TvmxHardware::Read(TMachineFixtures::Suspended(vms(), "S").Vmx);
  EXPECT_EQ(suspended.checkpointvmState, "S-3f2a9c1d.vmss");
  TvmxHardwareData snapshots = TvmxHardware::Read(TMachineFixtures::WithSnapshots(vms(), "P").Vmx);
  // back() is the last adapter in family order, the one that holds the machine's disk.
  EXPECT_EQ(snapshots.diskSystem.back().Device[0].fileName, "P-000002.vmdk");
}

TEST_F(VmxReaderTest, PartlyEncryptedMachineIsReadInFull) {
  TFixtureMachine m = TMachineFixtures::PartlyEncrypted(vms());
  TvmxHardwareData vmx = TvmxHardware::Read(m.Vmx);
  EXPECT_TRUE(vmx.encrypted);
  // Partial encryption still lets the reader take every clear key, as the memory, disk and guest
  // checks below show.
  EXPECT_EQ(vmx.encryptionType, TEncryptionType::partial);
  EXPECT_EQ(vmx.encryptedVMGuid, "{6a1f0c3e-2b4d-4e5f-8a9b-0c1d2e3f4a5b}");
  EXPECT_EQ(vmx.memSize, 4096);
  EXPECT_EQ(vmx.diskSystem.size(), 2u);
  EXPECT_EQ(vmx.guestOS.code, "windows9-64");
}

TEST_F(VmxReaderTest, FullyEncryptedMachineKeepsOnlyItsIdentity) {
  TFixtureMachine m = TMachineFixtures::FullyEncrypted(vms());
  TvmxHardwareData vmx = TvmxHardware::Read(m.Vmx);
  EXPECT_TRUE(vmx.FileExists);
  EXPECT_EQ(vmx.Encoding, "UTF-8");
  EXPECT_EQ(vmx.Config, m.Vmx);
  EXPECT_EQ(vmx.DisplayName, "Win10");
  EXPECT_EQ(vmx.encryptedVMGuid, "{6a1f0c3e-2b4d-4e5f-8a9b-0c1d2e3f4a5b}");
  EXPECT_TRUE(vmx.encrypted);
  EXPECT_EQ(vmx.encryptionType, TEncryptionType::full);
  // A fully encrypted record still fills the guest code with "unknown", unlike a missing file,
  // which leaves it empty.
  EXPECT_EQ(vmx.guestOS.code, "unknown");
  EXPECT_EQ(vmx.guestOS.Release, osrUnknown);
  EXPECT_TRUE(vmx.diskSystem.empty());
  EXPECT_TRUE(vmx.cleanShutdown);
  EXPECT_EQ(vmx.memSize, 0);

  // Clear keys beside a key safe with another encryption type are ignored.
  TvmxHardwareData other = ReadLines(
      "encryption.keySafe = \"vmware:key\"\nvmx.encryptionType = \"Partial\"\nmemsize = \"2048\"\n"
      "nvme0:0.fileName = \"T.vmdk\"\nrollingTier0.live = \"TRUE\"\n");
  // The key safe decides: even with "Partial" written beside it, the record is treated as fully
  // encrypted and the clear memsize, disk and rollingTier0 keys are dropped.
  EXPECT_EQ(other.encryptionType, TEncryptionType::full);
  EXPECT_EQ(other.memSize, 0);
  EXPECT_TRUE(other.diskSystem.empty());
  EXPECT_FALSE(other.autoProtect);
}

TEST_F(VmxReaderTest, ScalarKeysFollowTheLookupRules) {
  // Lines starting with "#" are skipped, and space around keys, the equals sign and quoted values
  // is trimmed.
  TvmxHardwareData vmx = ReadLines(
      "# comment\n"
      "  MEMSIZE   =   \"1024\"  \n"
      "memsize = \"4096\"\n"
      "numvcpus = \"two\"\n"
      "rollingTier0.live = \"yes\"\n"
      "deploymentPlatform = \"windows\"\n"
      "cleanShutdown = \"on\"\n");
  EXPECT_EQ(vmx.memSize, 1024);  // the first line wins, keys without regard to case
  // "two" is no number, so the field stays at 0 rather than failing the read.
  EXPECT_EQ(vmx.numvcpus, 0);
  // rollingTier0.live set to "yes" turns autoProtect on; without that key it stays off, as the
  // last check shows.
  EXPECT_TRUE(vmx.autoProtect);
  EXPECT_EQ(vmx.deploymentPlatform, "windows");
  EXPECT_FALSE(vmx.cleanShutdown);  // only "true" and "yes" are on
  EXPECT_FALSE(ReadLines("memsize = \"1\"\n").autoProtect);
}

TEST_F(VmxReaderTest, MissingFileGivesAnEmptyRecord) {
  TvmxHardwareData vmx = TvmxHardware::Read(vms() + "none/none.vmx");
  // A missing file gives no partial data: Config stays empty instead of holding the asked-for
  // path.
  EXPECT_FALSE(vmx.FileExists);
  EXPECT_EQ(vmx.Config, "");
  EXPECT_TRUE(vmx.diskSystem.empty());
  EXPECT_EQ(vmx.guestOS.code, "");
}

TEST_F(VmxReaderTest, AdaptersAndDevicesFollowTheNumberedKeys) {
  // ide1:0 alone: two IDE adapters, both present, channel 0 without devices.
  TvmxHardwareData ide = ReadLines(
      "ide0.present = \"FALSE\"\nide1:0.present = \"TRUE\"\nide1:0.fileName = \"a.vmdk\"\n");
  // Numbering fills lower adapters: ide1:0 alone also creates ide0. Both IDE adapters come out
  // present with virtualDev "ATAPI", even though ide0.present says FALSE.
  ASSERT_EQ(ide.diskSystem.size(), 2u);
  EXPECT_TRUE(ide.diskSystem[0].present);
  EXPECT_EQ(ide.diskSystem[0].virtualDev, "ATAPI");
  EXPECT_EQ(ide.diskSystem[0].channel, 0);
  EXPECT_TRUE(ide.diskSystem[0].Device.empty());
  EXPECT_TRUE(ide.diskSystem[1].present);
  EXPECT_EQ(ide.diskSystem[1].channel, 1);
  ASSERT_EQ(ide.diskSystem[1].Device.size(), 1u);
  EXPECT_EQ(ide.diskSystem[1].Device[0].fileName, "a.vmdk");

  // Adapter keys alone make no adapter.
  EXPECT_TRUE(ReadLines("scsi0.present = \"TRUE\"\nscsi0.virtualDev = \"lsilogic\"\n").diskSystem.empty());

  // sata0:2 alone: three devices, the first two absent disks.
  TvmxHardwareData sata = ReadLines("sata0.present = \"TRUE\"\nsata0:2.present = \"TRUE\"\n");
  ASSERT_EQ(sata.diskSystem.size(), 1u);
  ASSERT_EQ(sata.diskSystem[0].Device.size(), 3u);
  // The filled-in devices 0 and 1 are absent disks whose ID equals their index.
  for (int i : {0, 1}) {
    EXPECT_FALSE(sata.diskSystem[0].Device[i].present);
    EXPECT_EQ(sata.diskSystem[0].Device[i].deviceType, bdtDisk);
    EXPECT_EQ(sata.diskSystem[0].Device[i].ID, i);
  }
  EXPECT_TRUE(sata.diskSystem[0].Device[2].present);

  // Gaps in adapter numbers and the family order IDE, SCSI, SATA, NVMe.
  TvmxHardwareData mixed = ReadLines(
      "nvme1:0.present = \"TRUE\"\nscsi2:0.present = \"TRUE\"\nscsi2.present = \"TRUE\"\n"
      "scsi2.virtualDev = \"pvscsi\"\nsata0:0.present = \"TRUE\"\n");
  std::vector<std::pair<TAdapterType, int>> order;
  for (const TStorageAdapter& a : mixed.diskSystem) order.push_back({a.adapterType, a.channel});
  // scsi2 brings scsi0 and scsi1 with it, and nvme1 brings nvme0; across families the order is
  // SCSI, SATA, then NVMe, whatever the order of the lines.
  EXPECT_EQ(order, (std::vector<std::pair<TAdapterType, int>>{
                       {atSCSI, 0}, {atSCSI, 1}, {atSCSI, 2}, {atSATA, 0}, {atNVMe, 0}, {atNVMe, 1}}));
  EXPECT_FALSE(mixed.diskSystem[0].present);
  EXPECT_TRUE(mixed.diskSystem[2].present);
  EXPECT_EQ(mixed.diskSystem[2].virtualDev, "pvscsi");
  EXPECT_FALSE(mixed.diskSystem[4].present);  // nvme0 has no present key
}

TEST_F(VmxReaderTest, DeviceTypes) {
  // Device type names are matched without regard to case. The four CD kinds start disconnected
  // unless startConnected is "TRUE" or "yes", while disks and raw disks always count as connected,
  // even against a FALSE key; no deviceType at all means a disk.
  struct TCase {
    const char* lines;
    TBlockDeviceType type;
    bool startConnected;
  } cases[] = {
      {"sata0:0.deviceType = \"CDROM-Image\"\nSATA0:0.StartConnected = \"TRUE\"\n", bdtCdrom, true},
      {"sata0:0.deviceType = \"cdrom-raw\"\n", bdtCdrom, false},
      {"sata0:0.deviceType = \"atapi-cdrom\"\nsata0:0.startConnected = \"FALSE\"\n", bdtCdrom, false},
      {"sata0:0.deviceType = \"scsi-cdrom\"\nsata0:0.startConnected = \"yes\"\n", bdtCdrom, true},
      {"sata0:0.deviceType = \"RawDisk\"\n", bdtRawDisk, true},
      {"sata0:0.deviceType = \"scsi-hardDisk\"\nsata0:0.startConnected = \"FALSE\"\n", bdtDisk, true},
      {"sata0:0.fileName = \"a.vmdk\"\n", bdtDisk, true},
  };
  // Each case writes its text to the same file, so no case sees the keys of another.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.lines);
    TvmxHardwareData vmx = ReadLines(c.lines);
    ASSERT_EQ(vmx.diskSystem.size(), 1u);
    ASSERT_EQ(vmx.diskSystem[0].Device.size(), 1u);
    EXPECT_EQ(vmx.diskSystem[0].Device[0].deviceType, c.type);
    EXPECT_EQ(vmx.diskSystem[0].Device[0].startConnected, c.startConnected);
  }
}

TEST_F(VmxReaderTest, RawDiskCountsOnlyOnAPresentAdapter) {
  TFixtureMachine m = TMachineFixtures::WithRawDisk(vms());
  TvmxHardwareData vmx = TvmxHardware::Read(m.Vmx);
  EXPECT_TRUE(TvmxHardware::HasRawDisk(vmx.diskSystem));
  // A raw disk is no disk outside the folder.
  EXPECT_FALSE(TvmxHardware::HasNonLocalDisk(m.Vmx, vmx.diskSystem));

  // Neither entry counts: the SCSI raw disk is present on an absent adapter, and the SATA raw disk
  // is absent on a present adapter.
  TvmxHardwareData hidden = ReadLines(
      "scsi0.present = \"FALSE\"\nscsi0:0.present = \"TRUE\"\nscsi0:0.deviceType = \"rawDisk\"\n"
      "sata0.present = \"TRUE\"\nsata0:0.present = \"FALSE\"\nsata0:0.deviceType = \"rawDisk\"\n");
  EXPECT_FALSE(TvmxHardware::HasRawDisk(hidden.diskSystem));
}

TEST_F(VmxReaderTest, DiskOutsideTheMachineFolder) {
  const std::string outside = install.Root + "data/disks/";
  TFixtureMachine m = TMachineFixtures::WithOutsideDisk(vms(), outside);
  TvmxHardwareData vmx = TvmxHardware::Read(m.Vmx);
  EXPECT_TRUE(TvmxHardware::HasNonLocalDisk(m.Vmx, vmx.diskSystem));
  // The name comes back as written in the .vmx, here the absolute path in the outside folder.
  EXPECT_EQ(TvmxHardware::FirstNonLocalDisk(m.Vmx, vmx.diskSystem), outside + "big.vmdk");
}

TEST_F(VmxReaderTest, LocalAndNonLocalDiskNames) {
  const std::string vmxPath = "/vms/A/A.vmx";
  struct TCase {
    const char* fileName;
    bool nonLocal;
  } cases[] = {
      {"A.vmdk", false},
      {"/vms/A/A.vmdk", false},
      {"/vms/a/A.vmdk", true},       // differs in case only
      {"/data/disks/A.vmdk", true},
      {"disks/A.vmdk", true},        // a sub-folder of the machine's folder
      {"C:\\VMs\\A\\A.vmdk", true},  // written on Windows
      {"disks\\A.vmdk", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fileName);
    // One present NVMe adapter holding one present, connected disk named by the case; the last two
    // device fields stay at 0 and false.
    TDiskSystem disks = {{true, "nvme", atNVMe, 0, {{0, true, true, bdtDisk, c.fileName, 0, false}}}};
    EXPECT_EQ(TvmxHardware::HasNonLocalDisk(vmxPath, disks), c.nonLocal);
    EXPECT_EQ(TvmxHardware::FirstNonLocalDisk(vmxPath, disks), c.nonLocal ? c.fileName : "");
  }

  // Absent devices, CD drives and absent adapters do not count; the first one
  // found follows the adapter order.
  TDiskSystem disks = {
      {true, "ATAPI", atIDE, 0, {{0, false, true, bdtDisk, "/x/absent.vmdk", 0, false},
                                 {1, true, false, bdtCdrom, "/iso/a.iso", 0, false}}},
      {false, "lsilogic", atSCSI, 0, {{0, true, true, bdtDisk, "/x/hidden.vmdk", 0, false}}},
      {true, "lsilogic", atSCSI, 1, {{0, true, true, bdtDisk, "A.vmdk", 0, false},
                                     {1, true, true, bdtDisk, "/x/first.vmdk", 0, false}}},
      {true, "nvme", atNVMe, 0, {{0, true, true, bdtDisk, "/x/second.vmdk", 0, false}}},
  };
  // The absent device, the CD image and the disk on the absent adapter are skipped, and A.vmdk is
  // local. "/x/first.vmdk" wins over "/x/second.vmdk" because SCSI comes before NVMe in the list.
  EXPECT_EQ(TvmxHardware::FirstNonLocalDisk(vmxPath, disks), "/x/first.vmdk");
}

TEST_F(VmxReaderTest, PackageSizeAddsTheFilesOfTheFolder) {
  TFixtureMachine m = TMachineFixtures::Running(vms());
  uint64_t expected = 0;
  // The expected size is the sum of the fixture's listed files, so the lock folders it also makes
  // must contribute nothing.
  for (const std::string& file : m.Files) expected += FileSize(file);
  // Lock folders and their contents add nothing.
  ASSERT_FALSE(m.LockFolders.empty());
  EXPECT_EQ(TvmxHardware::VMPackageSize(m.Vmx), expected);
  // A .vmx that does not exist still gives the size of its folder, so the size depends on the
  // folder, not on the file.
  EXPECT_EQ(TvmxHardware::VMPackageSize(m.Folder + "gone.vmx"), expected);
  // A bare name with no folder part gives 0.
  EXPECT_EQ(TvmxHardware::VMPackageSize("Win10.vmx"), 0u);
}

}  // namespace
