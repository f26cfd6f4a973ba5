/*
 * Tests TDiskFree, which turns mount information and per-volume space figures into items measured
 * in 512-byte blocks. Most tests replace the mountinfo file through SetMountInfoPath, the statvfs
 * call through a TFakeSpaces reader passed to SetVolumeSpaceReader, and the network places through
 * SetNetworkPlacesSource. They then call Read, dfMountItem or FreeSpaceMB and compare the numbers.
 * The failure of a single volume goes to the worker's log as an error item, while errors from the
 * network places propagate out of Read. Two tests use the real disk: a folder of the test install,
 * and a tmpfs that is mounted only when running as root.
 */
#include "core/DiskFree.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <map>

#include "core/ShellCommands.h"
#include "core/WinShortcut.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Mount.h"
#include "platform/Rights.h"
#include "platform/Volumes.h"
#include "tests/support/TestInstall.h"

namespace {

// One GiB in bytes; each expected block count is a multiple of it divided by 512.
constexpr uint64_t GiB = 1024ull * 1024 * 1024;

// statvfs answers per volume in 4 KiB fragments; a missing path fails.
struct TFakeSpaces {
  // Keyed by path; the reader looks each request up under CanonicalVolume of the requested path.
  std::map<std::string, TVolumeSpace> spaces;
  void Add(const std::string& path, uint64_t totalBytes, uint64_t freeBytes, uint64_t availableBytes) {
    // Byte counts become whole 4096-byte fragments. For example, 100 GiB becomes 26214400
    // fragments, which the code under test must turn back into 100 GiB / 512 = 209715200 blocks.
    spaces[path] = TVolumeSpace{4096, totalBytes / 4096, freeBytes / 4096, availableBytes / 4096};
  }
  TVolumeSpaceReader Reader() const {
    // The lambda captures a copy of the map, so the reader keeps working after the TFakeSpaces
    // object is gone. A path that is not in the map returns ENOENT, as a failing statvfs would.
    return [spaces = spaces](const std::string& path, TVolumeSpace& space) {
      auto found = spaces.find(CanonicalVolume(path));
      if (found == spaces.end()) return ENOENT;
      space = found->second;
      return 0;
    };
  }
};

class DiskFreeTest : public InstallTest {
 protected:
  // Runs as brevaneWorker so that log lines land in brevaneWorker.log, the file that Log reads.
  void SetUp() override { install.UseAsProgram("brevaneWorker"); }
  std::string Log() const { return TTestInstall::Read(install.LogFolder + "brevaneWorker.log"); }
};

}  // namespace

TEST_F(DiskFreeTest, ReadListsTheVolumesThenTheNetworkPlaces) {
  // The proc and tmpfs lines are expected to be left out of the result. The \040 escape in the
  // vfat mount point must be read as a space.
  SetMountInfoPath(install.Write("mountinfo",
                                 "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                 "22 21 0:5 / /proc rw - proc proc rw\n"
                                 "26 21 0:26 / /tmp rw - tmpfs tmpfs rw\n"
                                 "29 21 8:17 / /media/bob/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
                                 "30 21 0:45 / /mnt/nas rw - cifs //nas/backup rw\n"));
  TFakeSpaces fake;
  // Used is total minus free (100 - 40 = 60 GiB), while Available is the 35 GiB left to the
  // caller; the 5 GiB between them counts as neither.
  fake.Add("/", 100 * GiB, 40 * GiB, 35 * GiB);
  fake.Add("/media/bob/USB STICK", 8 * GiB, 8 * GiB, 8 * GiB);
  fake.Add("/mnt/places/office", 2 * GiB, 1 * GiB, 1 * GiB);
  SetVolumeSpaceReader(fake.Reader());
  TDiskFree::SetNetworkPlacesSource([] {
    return std::vector<TNetworkPlace>{{"Office", "/mnt/places/office/"}};
  });

  // The expected order is the volumes in mountinfo order, then each network place, named by the
  // place's name. /mnt/nas has no fake space, so it appears as an error item with zero sizes.
  TDiskFreeData data = TDiskFree::Read();
  EXPECT_TRUE(data.bReadSuccess);
  struct Expected {
    const char* node;
    const char* mountPoint;
    uint64_t size, used, available;
    bool error;
  } expected[] = {
      {"/dev/sda2", "/", 100 * GiB / 512, 60 * GiB / 512, 35 * GiB / 512, false},
      {"/dev/sdb1", "/media/bob/USB STICK", 8 * GiB / 512, 0, 8 * GiB / 512, false},
      {"//nas/backup", "/mnt/nas", 0, 0, 0, true},
      {"Office", "/mnt/places/office", 2 * GiB / 512, 1 * GiB / 512, 1 * GiB / 512, false},
  };
  ASSERT_EQ(data.mounts.size(), std::size(expected));
  for (size_t i = 0; i < data.mounts.size(); ++i) {
    const TDiskFreeItem& item = data.mounts[i];
    EXPECT_EQ(item.NodeName, expected[i].node);
    EXPECT_EQ(item.mountPoint, expected[i].mountPoint);
    EXPECT_EQ(item.Size, expected[i].size) << item.mountPoint;
    EXPECT_EQ(item.Used, expected[i].used) << item.mountPoint;
    EXPECT_EQ(item.Available, expected[i].available) << item.mountPoint;
    EXPECT_EQ(item.bError, expected[i].error) << item.mountPoint;
    // No inode counts are filled in for any item.
    EXPECT_EQ(item.iNodeUsed + item.iNodeFree, 0u);
  }
  EXPECT_NE(Log().find("No such file or directory \"/mnt/nas\" (dfMountItem)"), std::string::npos) << Log();
}

TEST_F(DiskFreeTest, WithoutAnyVolumeTheRootIsListed) {
  // With only /proc listed there is no real volume, so the result falls back to a single item for
  // "/" whose node name is also "/".
  SetMountInfoPath(install.Write("mountinfo", "22 1 0:5 / /proc rw - proc proc rw\n"));
  TFakeSpaces fake;
  fake.Add("/", 10 * GiB, 5 * GiB, 5 * GiB);
  SetVolumeSpaceReader(fake.Reader());
  TDiskFreeData data = TDiskFree::Read();
  ASSERT_EQ(data.mounts.size(), 1u);
  EXPECT_EQ(data.mounts[0].NodeName, "/");
  EXPECT_EQ(data.mounts[0].mountPoint, "/");
  EXPECT_EQ(data.mounts[0].Size, 10 * GiB / 512);
}

TEST_F(DiskFreeTest, SpaceOfOnePath) {
  TFakeSpaces fake;
  // The blocks kept for root are not free to the worker.
  fake.Add("/backup", 100 * GiB, 20 * GiB, 5 * GiB);
  fake.Add("/full", 100 * GiB, 5 * GiB, 0);
  SetVolumeSpaceReader(fake.Reader());

  TDiskFreeItem item = TDiskFree::dfMountItem("/backup/", "Backup");
  EXPECT_EQ(item.NodeName, "Backup");
  EXPECT_EQ(item.mountPoint, "/backup");
  EXPECT_EQ(item.Size, 100 * GiB / 512);
  EXPECT_EQ(item.Available, 5 * GiB / 512);
  // Used is 100 - 20 = 80 GiB of blocks, independent of the 5 GiB that is available.
  EXPECT_EQ(item.Used, 80 * GiB / 512);
  EXPECT_FALSE(item.bError);

  TMbFree free = TDiskFree::FreeSpaceMB("/backup");
  // FreeSpaceMB counts the available space, not the free space: 5 GiB gives 5120 MB.
  EXPECT_EQ(free.iFreeSpace, 5120u);
  EXPECT_FALSE(free.bError);

  // Full for the caller: nothing counts as used.
  item = TDiskFree::dfMountItem("/full", "/full");
  // With nothing available, Used is also expected to be 0, while Size still reports the full 100
  // GiB.
  EXPECT_EQ(item.Used, 0u);
  EXPECT_EQ(item.Available, 0u);
  EXPECT_EQ(item.Size, 100 * GiB / 512);

  // A path with no fake entry gives an error result with 0 MB, and a log line naming dfMountItem
  // and the path, ending in CRLF.
  free = TDiskFree::FreeSpaceMB("/gone/Brevane");
  EXPECT_TRUE(free.bError);
  EXPECT_EQ(free.iFreeSpace, 0u);
  EXPECT_NE(Log().find(" No such file or directory \"/gone/Brevane\" (dfMountItem)\r\n"), std::string::npos)
      << Log();
}

TEST_F(DiskFreeTest, ErrorsOfTheNetworkPlacesReachTheCaller) {
  // Read does not catch the exception thrown by the network places source.
  TDiskFree::SetNetworkPlacesSource([]() -> std::vector<TNetworkPlace> { throw EFOpenError("target.lnk"); });
  EXPECT_THROW(TDiskFree::Read(), EFOpenError);
}

// The network locations lie in the test's own data folder (XDG_DATA_HOME).
TEST_F(DiskFreeTest, NetworkPlacesComeFromTheShortcutsOfTheNetworkLocationsFolder) {
  SetMountInfoPath(install.Write("mountinfo", "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"));
  TFakeSpaces fake;
  fake.Add("/", 100 * GiB, 40 * GiB, 35 * GiB);
  fake.Add("/mnt/office share", 2 * GiB, 1 * GiB, 1 * GiB);
  SetVolumeSpaceReader(fake.Reader());
  std::string places = TShell::GetShellFolder(CSIDL_NETHOOD);
  // The shell folder must lie under the install root, so the shortcut written below stays inside
  // the test install.
  ASSERT_EQ(places.rfind(install.Root, 0), 0u) << places;
  TWinShortcut link;
  link.SetShortcutPath(places + "Office");
  link.SetShortcutFileName("target.lnk");
  // The target's trailing slash is expected to be dropped in the item's mount point.
  link.Target = "/mnt/office share/";
  CreateFolderPath(link.ShortcutPath());
  link.SaveShortcut();

  TDiskFreeData data = TDiskFree::Read();
  ASSERT_EQ(data.mounts.size(), 2u);
  EXPECT_EQ(data.mounts[1].NodeName, "Office");
  EXPECT_EQ(data.mounts[1].mountPoint, "/mnt/office share");
  EXPECT_EQ(data.mounts[1].Size, 2 * GiB / 512);
  EXPECT_FALSE(data.mounts[1].bError);

  // A location whose shortcut is missing is an error of Read, not an empty volume.
  CreateFolderPath(places + "Broken");
  EXPECT_THROW(TDiskFree::Read(), EFOpenError);
}

TEST(DiskFree, HumanReadableDiskSizeCountsBlocksOf512Bytes) {
  struct Case {
    uint64_t blocks;
    const char* text;
  } cases[] = {{0, "0 kB"}, {2047, "1023 kB"}, {2048, "1 MB"}, {3 * 2048 * 1024 + 2048 * 1024 / 5, "3.2 GB"}};
  for (const auto& c : cases) EXPECT_EQ(TDiskFree::humanReadableDiskSize(c.blocks), c.text) << c.blocks;
}

TEST(DiskFree, ItemForMountPointMatchesExactlyAndTakesTheLast) {
  TDiskFreeList list(3);
  list[0].mountPoint = "/media/bob/USB";
  list[0].Size = 1;
  list[1].mountPoint = "/mnt/nas";
  list[2].mountPoint = "/media/bob/USB";
  list[2].Size = 2;
  // Two items share this mount point, and the later one (Size 2) is the one returned.
  EXPECT_EQ(TDiskFree::ItemForMountPoint("/media/bob/USB", list).Size, 2u);
  EXPECT_FALSE(TDiskFree::ItemForMountPoint("/mnt/nas", list).bError);
  // Matching is exact, so a different case, a trailing slash or an empty name all miss. A miss
  // returns an empty item with bError set.
  for (const char* missing : {"/media/bob/usb", "/mnt/nas/", ""}) {
    TDiskFreeItem item = TDiskFree::ItemForMountPoint(missing, list);
    EXPECT_TRUE(item.bError) << missing;
    EXPECT_EQ(item.mountPoint, "") << missing;
    EXPECT_EQ(item.Size, 0u) << missing;
  }
  TDiskFreeItem empty = TDiskFree::CreateEmptyDfItem();
  // The empty item differs from a miss only in that bError is false.
  EXPECT_FALSE(empty.bError);
  EXPECT_EQ(empty.NodeName + empty.mountPoint, "");
  EXPECT_EQ(empty.Size + empty.Used + empty.Available, 0u);
}

TEST_F(DiskFreeTest, FreeSpaceOfARealFolder) {
  struct statvfs expected;
  ASSERT_EQ(::statvfs(install.Root.c_str(), &expected), 0);
  TDiskFreeItem item = TDiskFree::dfMountItem(install.Root, "");
  ASSERT_FALSE(item.bError);
  // Size must match statvfs exactly: f_blocks times f_frsize bytes, divided by 512.
  EXPECT_EQ(item.Size, uint64_t(expected.f_blocks) * expected.f_frsize / 512);
  // Others write to the same disk meanwhile; root's reserve would be far off.
  uint64_t available = uint64_t(expected.f_bavail) * expected.f_frsize / 512;
  // 2048 blocks are 1 MiB, so the tolerance is 512 MiB either way.
  uint64_t tolerance = 512 * 2048;
  EXPECT_LT(item.Available, available + tolerance);
  EXPECT_GT(item.Available + tolerance, available);
  // A subfolder that does not exist yet resolves to the same volume as its existing parent.
  EXPECT_EQ(DrivePart(install.Root + "not/yet/made"), DrivePart(install.Root));
}

// As root, a tmpfs of 8 MiB gives a volume whose numbers are known exactly.
TEST_F(DiskFreeTest, FreeSpaceOfAMountedVolume) {
  std::string folder = install.Root + "volume";
  CreateFolderPath(folder);
  std::string output;
  // The test is skipped unless it runs as root and the mount succeeds; the output carries the
  // reason.
  if (!RunsAsRoot() || RunAndWait({"/bin/mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", folder}, output) != 0)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << output;
  // The destructor unmounts the tmpfs when the test ends, whether it passes, fails or throws.
  struct TUnmount {
    std::string folder;
    ~TUnmount() {
      std::string ignored;
      RunAndWait({"/bin/umount", folder}, ignored);
    }
  } unmount{folder};
  EXPECT_EQ(DrivePart(folder + "/Brevane/Archive"), folder);
  TDiskFreeItem item = TDiskFree::dfMountItem(folder, folder);
  // 8 MiB is 16384 blocks of 512 bytes, and the empty tmpfs has all of them available.
  EXPECT_EQ(item.Size, 16384u);
  EXPECT_EQ(item.Available, 16384u);
  // A trailing slash is accepted, and the 8 MiB volume reports 8 MB free.
  EXPECT_EQ(TDiskFree::FreeSpaceMB(folder + "/").iFreeSpace, 8u);

  WriteFileBytes(folder + "/part", std::string(3 * 1024 * 1024, 'x'));
  // Writing 3 MiB leaves 8 - 3 = 5 MB free.
  EXPECT_EQ(TDiskFree::FreeSpaceMB(folder).iFreeSpace, 5u);
  try {
    WriteFileBytes(folder + "/rest", std::string(5 * 1024 * 1024, 'x'));
  } catch (const EInOutError&) {
    // a full volume may refuse the last bytes
  }
  item = TDiskFree::dfMountItem(folder, folder);
  EXPECT_EQ(item.Available, 0u);
  // Once the volume is full, Used is also expected to be 0, as with /full above.
  EXPECT_EQ(item.Used, 0u);
}
