/*
 * Tests the volume helpers against mountinfo-format text, fstab text, statvfs and child processes.
 * kMountInfo feeds the table tests: ParseMountInfo turns it into a mount table, StorageVolumes
 * filters that table, and DrivePartIn searches it. The InstallTest cases work differently. They
 * point IsMountPoint at a mountinfo file in the temporary installation, compare ReadVolumeSpace
 * with statvfs, or swap in a blocking space reader to check the time limit.
 */
#include "platform/Volumes.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/Mount.h"
#include "tests/support/TestInstall.h"

namespace {

// A desktop with a btrfs disk, a USB stick, shares, an automount, binds and
// the usual pseudo file systems.
const char* const kMountInfo =
    "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "22 21 0:5 / /proc rw,nosuid,nodev,noexec shared:12 - proc proc rw\n"
    "23 21 0:21 / /sys rw,nosuid shared:2 - sysfs sysfs rw\n"
    "24 21 0:6 / /dev rw,nosuid shared:3 - devtmpfs udev rw,size=8000000k\n"
    "25 21 0:25 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,mode=755\n"
    "26 21 0:26 / /tmp rw shared:6 - tmpfs tmpfs rw\n"
    "27 21 259:1 / /boot/efi rw shared:7 - vfat /dev/nvme0n1p1 rw\n"
    "28 21 7:3 / /snap/core22/1033 ro shared:8 - squashfs /dev/loop3 ro\n"
    "29 21 8:17 / /media/bob/USB\\040STICK rw,nosuid shared:9 - vfat /dev/sdb1 rw,uid=1000\n"
    "30 21 0:45 / /mnt/nas rw shared:10 - cifs //nas/backup rw,vers=3.0\n"
    "31 21 0:46 / /mnt/nfs rw shared:11 - nfs4 nas:/export/vm rw\n"
    "32 21 259:2 /srv/vms /data/vms rw shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "33 25 0:50 / /run/user/1000 rw shared:13 - tmpfs tmpfs rw\n"
    "34 25 8:33 / /run/media/bob/Backup\\134Disk rw shared:14 - ext4 /dev/sdc1 rw\n"
    "35 21 0:51 / /mnt/auto rw shared:15 - autofs systemd-1 rw,fd=44\n"
    "36 35 0:52 / /mnt/auto rw shared:16 master:15 - nfs nas:/auto rw\n"
    "37 21 0:53 / /home/bob/remote rw - fuse.sshfs bob@host:/backup rw\n"
    "38 21 0:54 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "39 21 8:49 / /mnt/usb rw - ext4 /dev/sdd1 rw\n"
    "40 39 0:55 / /mnt/usb rw - tmpfs tmpfs rw\n"
    "41 21 0:60 /@data /data2 rw - btrfs /dev/sde1 rw,subvol=/@data\n"
    "42 21 0:60 /@vm /vm rw - btrfs /dev/sde1 rw,subvol=/@vm\n"
    "43 21 0:60 /@vm/iso /srv/iso rw - btrfs /dev/sde1 rw,subvol=/@vm\n"
    "44 21 8:49 / /mnt/usb2 rw - ext4 /dev/sdd1 rw\n"  // the disk hidden at /mnt/usb
    "not a mount line\n";

}  // namespace

// Repeated and trailing slashes, '.' and '..' are folded, and '..' at the root stays at '/'. An
// empty path stays empty instead of becoming '/'.
TEST(Volumes, CanonicalVolumeText) {
  struct Case {
    const char* path;
    const char* canonical;
  } cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"", ""},
      {"/mnt/nas/", "/mnt/nas"},
      {"/mnt//nas///", "/mnt/nas"},
      {"/mnt/./nas", "/mnt/nas"},
      {"/mnt/x/../nas", "/mnt/nas"},
      {"/..", "/"},
      {"/media/bob/USB STICK/", "/media/bob/USB STICK"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalVolume(c.path), c.canonical) << c.path;
}

// The expected order is the input order. Pseudo and in-memory file systems, the /boot/efi
// partition, the bind of /srv/vms, the subvolume subfolder /srv/iso, the autofs placeholder under
// its real mount and the disk hidden under /mnt/usb are all absent. The same disk stays at
// /mnt/usb2, and the escapes \040 and \134 become a space and a backslash.
TEST(Volumes, StorageVolumesOfAMountTable) {
  struct Expected {
    const char* mountPoint;
    const char* source;
    const char* fileSystem;
  } expected[] = {
      {"/", "/dev/nvme0n1p2", "ext4"},
      {"/media/bob/USB STICK", "/dev/sdb1", "vfat"},
      {"/mnt/nas", "//nas/backup", "cifs"},
      {"/mnt/nfs", "nas:/export/vm", "nfs4"},
      {"/run/media/bob/Backup\\Disk", "/dev/sdc1", "ext4"},
      {"/mnt/auto", "nas:/auto", "nfs"},
      {"/home/bob/remote", "bob@host:/backup", "fuse.sshfs"},
      {"/data2", "/dev/sde1", "btrfs"},
      {"/vm", "/dev/sde1", "btrfs"},
      {"/mnt/usb2", "/dev/sdd1", "ext4"},
  };
  // The line that is not a mount line yields no volume, as the exact size check shows.
  TMountTable volumes = StorageVolumes(ParseMountInfo(kMountInfo));
  ASSERT_EQ(volumes.size(), std::size(expected));
  for (size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_EQ(volumes[i].MountPoint, expected[i].mountPoint);
    EXPECT_EQ(volumes[i].Source, expected[i].source) << expected[i].mountPoint;
    EXPECT_EQ(volumes[i].FileSystem, expected[i].fileSystem) << expected[i].mountPoint;
  }
}

// This uses the full table, binds and tmpfs included. The path is canonicalised first, so '..'
// resolves before matching. The longest mount point equal to the path, or a parent of it at a
// slash boundary, wins, so /mnt/nasty falls back to '/'. A relative path has no drive.
TEST(Volumes, DrivePartIsTheLongestMountPointHoldingThePath) {
  TMountTable table = ParseMountInfo(kMountInfo);
  struct Case {
    const char* path;
    const char* drive;
  } cases[] = {
      {"/media/bob/USB STICK/vms/w10.vmx", "/media/bob/USB STICK"},
      {"/mnt/nas", "/mnt/nas"},
      {"/mnt/nas/", "/mnt/nas"},
      {"/mnt/nasty/w10.vmx", "/"},
      {"/tmp/x", "/tmp"},
      {"/data/vms/w10/w10.vmx", "/data/vms"},
      {"/home/bob/../bob/remote/a", "/home/bob/remote"},
      {"/", "/"},
      {"relative/w10.vmx", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DrivePartIn(c.path, table), c.drive) << c.path;
}

// IsMountPoint reads the table named by SetMountInfoPath. An autofs entry counts only when
// something is mounted over it. A trailing slash is ignored, and a subfolder of a mount is not a
// mount point.
TEST_F(InstallTest, MountPointsAreTheVisibleMountsButAutomountPlaceholders) {
  SetMountInfoPath(install.Write("mountinfo",
                                 "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "35 21 0:51 / /mnt/auto rw - autofs systemd-1 rw\n"
                                 "36 21 0:52 / /mnt/auto2 rw - autofs systemd-1 rw\n"
                                 "37 36 0:53 / /mnt/auto2 rw - nfs nas:/auto rw\n"
                                 "38 21 0:54 / /mnt/nas rw - cifs //nas/backup rw\n"));
  EXPECT_TRUE(IsMountPoint("/mnt/nas/"));
  EXPECT_TRUE(IsMountPoint("/mnt/auto2"));
  EXPECT_FALSE(IsMountPoint("/mnt/auto"));
  EXPECT_FALSE(IsMountPoint("/mnt"));
  EXPECT_FALSE(IsMountPoint("/mnt/nas/sub"));
}

// Comment lines, blank lines and the swap entry are skipped, so three entries remain. Fields split
// on spaces or tabs, \040 becomes a space, a trailing slash leaves the mount point, and missing
// options become "defaults".
TEST(Volumes, FstabEntries) {
  std::vector<TFstabEntry> entries = ParseFstab(
      "# <file system> <mount point> <type> <options> <dump> <pass>\n"
      "UUID=1234 / ext4 errors=remount-ro 0 1\n"
      "UUID=5678 none swap sw 0 0\n"
      "\n"
      "//nas/vm\\040backup\t/mnt/vm\\040backup/  cifs  noauto,user,vers=3.0  0  0\n"
      "nas:/export /mnt/nfs nfs4\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].Source, "//nas/vm backup");
  EXPECT_EQ(entries[1].MountPoint, "/mnt/vm backup");
  EXPECT_EQ(entries[1].FileSystem, "cifs");
  EXPECT_EQ(entries[1].Options, "noauto,user,vers=3.0");
  EXPECT_EQ(entries[2].MountPoint, "/mnt/nfs");
  EXPECT_EQ(entries[2].Options, "defaults");
}

// Block size is compared with f_frsize rather than f_bsize because statvfs counts f_blocks in
// f_frsize units.
TEST_F(InstallTest, VolumeSpaceIsWhatStatvfsAnswers) {
  struct statvfs expected;
  ASSERT_EQ(::statvfs(install.Root.c_str(), &expected), 0);
  TVolumeSpace space;
  std::string message;
  ASSERT_TRUE(ReadVolumeSpace(install.Root, space, message)) << message;
  EXPECT_EQ(space.BlockSize, expected.f_frsize);
  EXPECT_EQ(space.Blocks, expected.f_blocks);

  // A failed call answers false and puts the system error text in message.
  EXPECT_FALSE(ReadVolumeSpace(install.Root + "missing/folder", space, message));
  EXPECT_EQ(message, "No such file or directory");
}

// The reader replaces the statvfs call and blocks until the gate opens. Only the 100 ms limit can
// therefore end ReadVolumeSpace, and it must do so well within five seconds with the timeout text.
TEST_F(InstallTest, AVolumeThatDoesNotAnswerInTimeIsAFailure) {
  // The reader stands for a statvfs blocked on a dead share. Its thread
  // outlives the call, so it shares the gate rather than borrowing it.
  struct TGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<TGate>();
  SetVolumeSpaceReader([gate](const std::string&, TVolumeSpace&) {
    std::unique_lock<std::mutex> hold(gate->lock);
    gate->opened.wait(hold, [&] { return gate->open; });
    return 0;
  });
  SetVolumeSpaceTimeLimit(100);
  TVolumeSpace space;
  std::string message;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadVolumeSpace("/mnt/dead", space, message));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(message, "Connection timed out");
  {
    // Opening the gate after the checks lets the abandoned reader thread finish instead of waiting
    // forever.
    std::lock_guard<std::mutex> hold(gate->lock);
    gate->open = true;
  }
  gate->opened.notify_all();
}

// Each argument reaches the program as one argv item, unquoted and unexpanded, so the space,
// quotes, $ and ; come back literally. Standard error is merged into output after standard output,
// and the exit code is returned.
TEST_F(InstallTest, RunAndWaitPassesArgumentsAsTheyStand) {
  std::string output;
  EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "printf '[%s]' \"$@\"; echo oops >&2; exit 3", "sh", "a b", "\"q\"", "$HOME;"},
                       output),
            3);
  EXPECT_EQ(output, "[a b][\"q\"][$HOME;]oops\n");
  // A program that cannot be started gives -1, with the system error text in output.
  EXPECT_EQ(RunAndWait({install.Root + "no-such-program"}, output), -1);
  EXPECT_NE(output.find("No such file or directory"), std::string::npos) << output;
}
