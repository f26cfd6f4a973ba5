/*
 * Checks how TvmdkHeader::Read turns a VMware disk file into a TvmdkDiskDescriptor, whether the
 * file is a text descriptor, a sparse disk with its descriptor embedded, a legacy disk, a missing
 * file, an oversize file or one with a damaged sparse header. The fixture collects every
 * message-box text, so tests can check when a message is raised. Fixture machines supply realistic
 * disks. ReadBytes writes hand-made bytes to one path for the line-level cases: extent lines,
 * create types and disk database keys.
 */
#include "vmware/vmdkReader.h"

#include <gtest/gtest.h>

#include "core/MessageHook.h"
#include "platform/Files.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestInstall.h"

namespace {

class VmdkReaderTest : public InstallTest {
 protected:
  // Message-box texts are collected for the test. The handler is cleared in TearDown because its
  // lambda captures this, and a later call would otherwise reach a destroyed fixture.
  void SetUp() override {
    SetMessageBoxHandler([this](const std::string& text) { messages.push_back(text); });
  }
  void TearDown() override { SetMessageBoxHandler(nullptr); }
  std::string vms() const { return install.Root + "vms/"; }
  // Writes the bytes to vms/T/T.vmdk and reads them back. Each call overwrites the same file, so
  // loops reuse one path.
  TvmdkDiskDescriptor ReadBytes(const std::string& bytes) {
    return TvmdkHeader::Read(install.Write("vms/T/T.vmdk", bytes));
  }
  std::vector<std::string> messages;
};

TEST_F(VmdkReaderTest, SplitSparseTextDescriptor) {
  TFixtureMachine m = TMachineFixtures::Plain(vms());
  TvmdkDiskDescriptor vmdk = TvmdkHeader::Read(m.Folder + "Win10.vmdk");
  // FileExists is true only when a descriptor was found: the extent file checked at the end exists
  // on disk yet reads false.
  EXPECT_TRUE(vmdk.FileExists);
  EXPECT_EQ(vmdk.version, 1);
  EXPECT_EQ(vmdk.encoding, "UTF-8");
  EXPECT_EQ(vmdk.CID, "5e2f6a11");
  EXPECT_EQ(vmdk.ParentCID, "ffffffff");
  EXPECT_EQ(vmdk.createType, dt2GbMaxExtentSparse);
  EXPECT_EQ(vmdk.parentFileNameHint, "");
  EXPECT_FALSE(vmdk.isNativeSnapshot);
  ASSERT_EQ(vmdk.Extent.size(), 3u);
  const char* names[] = {"Win10-s001.vmdk", "Win10-s002.vmdk", "Win10-s003.vmdk"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vmdk.Extent[i].accessType, wmReadWrite);
    EXPECT_EQ(vmdk.Extent[i].formatType, ftSparse);
    EXPECT_EQ(vmdk.Extent[i].fileName, names[i]);
    // SPARSE extents here give no offset, so it stays empty. Sizes and offsets are kept as text,
    // just as read.
    EXPECT_EQ(vmdk.Extent[i].offset, "");
  }
  EXPECT_EQ(vmdk.Extent[0].size, "8323072");
  EXPECT_EQ(vmdk.Extent[2].size, "2048");
  EXPECT_EQ(vmdk.ddb.virtualHWVersion, 19);
  EXPECT_EQ(vmdk.ddb.adapterType, "lsilogic");
  EXPECT_EQ(vmdk.ddb.geometry.cylinders, 2610);
  EXPECT_EQ(vmdk.ddb.geometry.heads, 255);
  EXPECT_EQ(vmdk.ddb.geometry.sectors, 63);
  // The uuid is kept as written, blanks and the dash included.
  EXPECT_EQ(vmdk.ddb.uuid, "60 00 C2 9a 1b 2c 3d 4e-5f 60 71 82 93 a4 b5 c6");
  EXPECT_EQ(vmdk.ddb.longContentID, "2b5c1f0e8d9a4b7c6e5f4a3b5e2f6a11");
  EXPECT_TRUE(vmdk.ddb.deletable);
  EXPECT_EQ(vmdk.ddb.thinProvisioned, 0);

  // An extent file of the split disk has a sparse header but no descriptor.
  EXPECT_FALSE(TvmdkHeader::Read(m.Folder + "Win10-s001.vmdk").FileExists);
  EXPECT_TRUE(messages.empty());
}

TEST_F(VmdkReaderTest, ExtentLineForms) {
  struct TCase {
    const char* line;
    TAccessMode access;
    const char* size;
    TformatType format;
    const char* fileName;
    const char* offset;
  } cases[] = {
      {"RW 8323072 SPARSE \"My Disk - s001.vmdk\"", wmReadWrite, "8323072", ftSparse, "My Disk - s001.vmdk", ""},
      {"RDONLY 41943040 FLAT \"base-flat.vmdk\" 0", wmReadOnly, "41943040", ftFlat, "base-flat.vmdk", "0"},
      {"  NOACCESS 2048 vmfsSparse \"d.vmdk\"  128 ", wmNoAccess, "2048", ftVmfsSparse, "d.vmdk", "128"},
      {"RW 1953525168 FLAT \"/dev/sdb\" 0", wmReadWrite, "1953525168", ftFlat, "/dev/sdb", "0"},
      {"RW 100 V2I \"a.vmdk\"", wmReadWrite, "100", ftV2I, "a.vmdk", ""},
      {"RW 100 VMFSRDM \"a.vmdk\"", wmReadWrite, "100", ftVmfsRDM, "a.vmdk", ""},
      {"RW 100 SEsparse \"a.vmdk\"", wmReadWrite, "100", ftUnknown, "a.vmdk", ""},
      // A zero extent names no file: its format word is taken for the name.
      {"RW 4096 ZERO", wmReadWrite, "4096", ftUnknown, "ZERO", ""},
  };
  // The quoted name may hold blanks, and blanks around the line and before the offset are dropped.
  // A device path is kept as a name. Only the listed format words are known, so SEsparse gives
  // ftUnknown.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line sits between a version line and a createType line, showing that those are still
    // read around it.
    TvmdkDiskDescriptor vmdk = ReadBytes(std::string("version=1\n") + c.line + "\ncreateType=\"custom\"\n");
    ASSERT_EQ(vmdk.Extent.size(), 1u);
    EXPECT_EQ(vmdk.Extent[0].accessType, c.access);
    EXPECT_EQ(vmdk.Extent[0].size, c.size);
    EXPECT_EQ(vmdk.Extent[0].formatType, c.format);
    EXPECT_EQ(vmdk.Extent[0].fileName, c.fileName);
    EXPECT_EQ(vmdk.Extent[0].offset, c.offset);
    EXPECT_EQ(vmdk.createType, dtcustom);
  }
  // Access words are matched with case and need their blank.
  EXPECT_TRUE(ReadBytes("rw 100 FLAT \"a.vmdk\" 0\nRW\n").Extent.empty());
}

TEST_F(VmdkReaderTest, CreateTypes) {
  const std::pair<const char*, TDiskCreateType> cases[] = {
      {"  twoGbMaxExtentSparse  ", dt2GbMaxExtentSparse},
      {"2GbMaxExtentFlat", dt2GbMaxExtentFlat},
      {"monolithicFlat", dtmonolithicFlat},
      {"fullDevice", dtfullDevice},
      {"partitionedDevice", dtpartitionedDevice},
      {"streamOptimized", dtstreamOptimized},
      {"vmfsPassthroughRawDeviceMap", dtvmfsPassthroughRawDeviceMap},
      {"vmfsSeSparse", dtvmfsSeSparse},
      {"VMFS", dtvmfs},
      {"seSparse", dtUnknown},
      {"", dtUnknown},
  };
  // Values lose their quotes and surrounding blanks. twoGbMaxExtentSparse maps to the 2Gb type,
  // and seSparse is unknown though vmfsSeSparse is known.
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text);
    // The key has blanks around its equals sign and is still read.
    EXPECT_EQ(ReadBytes(std::string("createType = \"") + text + "\"\n").createType, type);
  }
}

TEST_F(VmdkReaderTest, DiskDataBaseKeys) {
  // Keys are matched ignoring case, as DDB.Geometry.BiosSectors shows, and isNativeSnapshot takes
  // yes as true.
  TvmdkDiskDescriptor vmdk = ReadBytes(
      "ddb.deletable = \"false\"\nddb.thinProvisioned = \"1\"\nDDB.Geometry.BiosSectors = \"63\"\n"
      "ddb.geometry.biosHeads = \"16\"\nddb.geometry.biosCylinders = \"1024\"\nisNativeSnapshot = \"yes\"\n");
  EXPECT_FALSE(vmdk.ddb.deletable);
  EXPECT_EQ(vmdk.ddb.thinProvisioned, 1);
  EXPECT_EQ(vmdk.ddb.geometry.biosSectors, 63);
  EXPECT_EQ(vmdk.ddb.geometry.biosHeads, 16);
  EXPECT_EQ(vmdk.ddb.geometry.biosCylinders, 1024);
  EXPECT_TRUE(vmdk.isNativeSnapshot);
  // An empty deletable value leaves the flag true, while false clears it, as above.
  EXPECT_TRUE(ReadBytes("ddb.deletable = \"\"\n").ddb.deletable);
}

TEST_F(VmdkReaderTest, EmbeddedDescriptorOfAMonolithicSparseDisk) {
  TFixtureMachine m = TMachineFixtures::MonolithicSparse(vms());
  TvmdkDiskDescriptor vmdk = TvmdkHeader::Read(m.Folder + "Win10.vmdk");
  EXPECT_TRUE(vmdk.FileExists);
  // The descriptor is embedded in the sparse disk file, and its one extent names that same file.
  EXPECT_EQ(vmdk.createType, dtmonolithicSparse);
  EXPECT_EQ(vmdk.CID, "5e2f6a11");
  ASSERT_EQ(vmdk.Extent.size(), 1u);
  EXPECT_EQ(vmdk.Extent[0].fileName, "Win10.vmdk");
  EXPECT_EQ(vmdk.Extent[0].size, "41943040");
  EXPECT_EQ(vmdk.ddb.virtualHWVersion, 19);

  // Delta disks of snapshots and clones name their parent.
  TFixtureMachine s = TMachineFixtures::WithSnapshots(vms(), "S");
  TvmdkDiskDescriptor delta = TvmdkHeader::Read(s.Folder + "S-000002.vmdk");
  // ParentCID and parentFileNameHint point from the delta S-000002 to S-000001.
  EXPECT_EQ(delta.ParentCID, "5e2f6a11");
  EXPECT_EQ(delta.parentFileNameHint, "S-000001.vmdk");
  EXPECT_TRUE(messages.empty());
}

// Lines end at line feeds only; carriage returns stay and are trimmed away,
// the padding after the last line feed is dropped.
TEST_F(VmdkReaderTest, EmbeddedDescriptorLineEnds) {
  const std::string path = vms() + "T/crlf.vmdk";
  CreateFolderPath(vms() + "T");
  TMachineFixtures::WriteMonolithicSparseDisk(
      path, "version=1\r\ncreateType=\"monolithicSparse\"\r\nRW 64 SPARSE \"crlf.vmdk\"\r\nCID=fffffffe");
  TvmdkDiskDescriptor vmdk = TvmdkHeader::Read(path);
  EXPECT_EQ(vmdk.version, 1);
  EXPECT_EQ(vmdk.createType, dtmonolithicSparse);
  ASSERT_EQ(vmdk.Extent.size(), 1u);
  EXPECT_EQ(vmdk.Extent[0].fileName, "crlf.vmdk");
  EXPECT_EQ(vmdk.CID, "");  // behind the last line feed, like the padding
}

TEST_F(VmdkReaderTest, LegacyCowdDiskGivesOnlyItsExistence) {
  TFixtureMachine m = TMachineFixtures::LegacyCowd(vms());
  TvmdkDiskDescriptor vmdk = TvmdkHeader::Read(m.Folder + "Win10.vmdk");
  // A legacy disk gives no descriptor fields, yet it counts as existing and, unlike the large file
  // below, raises no message.
  EXPECT_TRUE(vmdk.FileExists);
  EXPECT_TRUE(vmdk.Extent.empty());
  EXPECT_EQ(vmdk.version, 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(VmdkReaderTest, MissingFile) {
  EXPECT_FALSE(TvmdkHeader::Read(vms() + "none.vmdk").FileExists);
}

TEST_F(VmdkReaderTest, LargeFileOfUnknownFormatIsAnnouncedNotParsed) {
  const std::string descriptor = "version=1\ncreateType=\"monolithicFlat\"\nRW 8 FLAT \"x.vmdk\" 0\n";
  std::string large = descriptor;
  // The size limit is compared in whole KiB rounded down. 205824 bytes is exactly 201 KiB, which
  // is over the limit, so the file is announced and left unparsed, though its text is a valid
  // descriptor.
  large.resize(205824, ' ');  // 201 KiB
  const std::string path = install.Write("vms/T/large.vmdk", large);
  TvmdkDiskDescriptor vmdk = TvmdkHeader::Read(path);
  // Even unparsed, the large file counts as existing.
  EXPECT_TRUE(vmdk.FileExists);
  EXPECT_EQ(vmdk.version, 0);
  EXPECT_TRUE(vmdk.Extent.empty());
  EXPECT_EQ(messages, std::vector<std::string>{
                          "Virtual Disk File " + path +
                          " is in an unknown format. Please contact support and email the support "
                          "bundle to resolve this."});

  messages.clear();
  std::string text = descriptor;
  // 205823 bytes is 200.99 KiB, 200 when rounded down, so this copy is parsed and raises no
  // message.
  text.resize(205823, ' ');  // 200 KiB when rounded down
  TvmdkDiskDescriptor parsed = ReadBytes(text);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(parsed.createType, dtmonolithicFlat);
  EXPECT_EQ(parsed.Extent.size(), 1u);
}

// A sparse header is outside input: whatever it claims, the reader stays
// inside the file and reads no more than a descriptor can hold.
TEST_F(VmdkReaderTest, CorruptSparseHeadersGiveAnEmptyRecord) {
  // The descriptor text is 30 bytes padded with 10210 NULs to 10240 bytes. That is 20 sectors of
  // 512 bytes, the descriptor size 20 that the sound headers below give.
  const std::string descriptor = std::string("createType=\"monolithicSparse\"\n").append(10210, '\0');
  // Data follows the descriptor, so a bad offset or size may point into bytes that are present.
  const std::string data(4096, 'x');
  struct TCase {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no descriptor", TMachineFixtures::SparseHeader(2048, 0, 20) + descriptor + data},
      {"short header", TMachineFixtures::SparseHeader(2048, 1, 20).substr(0, 300)},
      {"short descriptor area", TMachineFixtures::SparseHeader(2048, 1, 20) + descriptor.substr(0, 4000)},
      {"size of 4 G sectors", TMachineFixtures::SparseHeader(2048, 1, 0xFFFFFFFFull) + descriptor + data},
      {"size beyond 32 bits", TMachineFixtures::SparseHeader(2048, 1, 0x100000014ull) + descriptor + data},
      {"offset past the end", TMachineFixtures::SparseHeader(2048, 0x7FFFFFFFull, 20) + descriptor + data},
      {"offset that overflows", TMachineFixtures::SparseHeader(2048, 0x0080000000000001ull, 20) + descriptor + data},
      {"huge offset and size", TMachineFixtures::SparseHeader(2048, ~0ull, ~0ull) + descriptor + data},
  };
  // In the overflow case, 0x0080000000000001 sectors of 512 bytes wraps past 64 bits to 512, so an
  // offset found by plain multiplication would land back inside the file. Each case expects no
  // descriptor and no extents.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TvmdkDiskDescriptor vmdk = ReadBytes(c.bytes);
    EXPECT_FALSE(vmdk.FileExists);
    EXPECT_TRUE(vmdk.Extent.empty());
    // createType is monolithicSparse even when no descriptor is read, so it comes from the sparse
    // header itself.
    EXPECT_EQ(vmdk.createType, dtmonolithicSparse);
  }
  EXPECT_TRUE(messages.empty());
  // A descriptor area of no length reads as an empty descriptor.
  EXPECT_TRUE(ReadBytes(TMachineFixtures::SparseHeader(2048, 1, 0) + descriptor).FileExists);
}

TEST_F(VmdkReaderTest, TinyFilesAreText) {
  // A three-byte file and an empty one are too short for a sparse header. They are read as text
  // with no lines and counted as existing.
  TvmdkDiskDescriptor vmdk = ReadBytes("KDM");
  EXPECT_TRUE(vmdk.FileExists);
  EXPECT_TRUE(ReadBytes("").FileExists);
}

}  // namespace
