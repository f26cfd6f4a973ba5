/*
 * Writes the files of test machines to disk and reports what was written. Each public maker opens
 * a TBuilder, which creates root + name + "/" and lists the .vmx first. The maker writes the .vmx
 * lines, the companion files and a disk in one layout, and Done returns the TFixtureMachine with
 * every file and lock folder recorded. File contents come from Payload, so each file differs and a
 * copy can be compared byte for byte. LinkedClone also rewrites the .vmsd of the parent it is
 * given.
 */
#include "tests/support/MachineFixtures.h"

#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// Shared by the .vmem and .vmss names and the checkpoint line, so a machine's state files and its
// .vmx agree on one stem.
constexpr const char* kStateHash = "3f2a9c1d";
// The capacity written into every extent header and into each descriptor line except the last.
constexpr uint64_t kExtentSectors = 8323072;
// The capacity used for monolithic and delta headers, delta descriptors and the COWD header.
constexpr uint64_t kDiskSectors = 41943040;

// Deterministic bytes that differ per file, so copies can be compared.
std::string Payload(const std::string& tag, size_t size) {
  // Repeats "tag:i" lines until the size is reached, then cuts to the exact size. For example,
  // Payload("a", 10) builds "a:0\na:1\na:2\n" and keeps "a:0\na:1\na:". A size of 0 gives an empty
  // string.
  std::string bytes;
  bytes.reserve(size);
  for (size_t i = 0; bytes.size() < size; ++i) bytes += tag + ":" + std::to_string(i) + "\n";
  bytes.resize(size);
  return bytes;
}

// Every line gets a trailing newline, and an empty list gives an empty text.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The value is placed between quotes as is, without escaping.
std::string Quoted(const std::string& key, const std::string& value) {
  return key + " = \"" + value + "\"";
}

// Lowest byte first: value 512 with width 4 at offset 44 writes 00 02 00 00. Bytes above the width
// are dropped, and the string must already reach at + width.
void PutLittleEndian(std::string& bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Collects every path it writes into machine_, so the returned machine lists exactly the files its
// maker created.
class TBuilder {
 public:
  // The .vmx is listed at once, before WriteVmx writes it, so it always comes first in Files.
  TBuilder(const std::string& root, const std::string& name) : name_(name) {
    machine_.Folder = root + name + "/";
    machine_.Vmx = machine_.Folder + name + ".vmx";
    CreateFolderPath(machine_.Folder);
    machine_.Files.push_back(machine_.Vmx);
  }

  const std::string& Name() const { return name_; }
  std::string Path(const std::string& fileName) const { return machine_.Folder + fileName; }

  // Records a file written by a helper that does not record it, such as WriteCowdDisk.
  void Made(const std::string& path) { machine_.Files.push_back(path); }
  void Write(const std::string& path, const std::string& bytes) {
    // The parent folder is created, so paths outside the machine folder work too, as
    // WithOutsideDisk needs.
    CreateFolderPath(ExtractFilePath(path));
    WriteFileBytes(path, bytes);
    Made(path);
  }
  void WriteHere(const std::string& fileName, const std::string& bytes) { Write(Path(fileName), bytes); }
  void WriteMonolithicSparse(const std::string& fileName, const std::string& descriptor) {
    TMachineFixtures::WriteMonolithicSparseDisk(Path(fileName), descriptor);
    Made(Path(fileName));
  }

  // Makes the folder fileName + ".lck" with one file inside. It is listed in LockFolders, not in
  // Files.
  void LockFolder(const std::string& fileName) {
    const std::string folder = Path(fileName + ".lck");
    CreateFolderPath(folder);
    WriteFileBytes(folder + "/M24816.lck", Payload("lock", 64));
    machine_.LockFolders.push_back(folder);
  }

  // Does not call Made, since the constructor already listed the .vmx.
  void WriteVmx(const std::vector<std::string>& lines) { WriteFileBytes(machine_.Vmx, Lines(lines)); }

  // Returns a copy, so it can be called more than once, as LinkedClone does.
  TFixtureMachine Done() { return machine_; }

 private:
  std::string name_;
  TFixtureMachine machine_;
};

// The only clear lines of a fully encrypted .vmx.
std::vector<std::string> IdentityLines(const std::string& name) {
  return {Quoted(".encoding", "UTF-8"), Quoted("displayName", name)};
}

// The disk name is a parameter so snapshot and clone machines can point at their own delta disk.
// The nvram and vmxf names match what WriteCompanions writes.
std::vector<std::string> ClearVmxLines(const std::string& name, const std::string& diskFileName) {
  std::vector<std::string> lines = {
      Quoted(".encoding", "UTF-8"),
      Quoted("config.version", "8"),
      Quoted("virtualHW.version", "19"),
      Quoted("virtualHW.productCompatibility", "hosted"),
      Quoted("displayName", name),
      Quoted("guestOS", "windows9-64"),
      Quoted("memsize", "4096"),
      Quoted("numvcpus", "2"),
      Quoted("nvram", name + ".nvram"),
      Quoted("extendedConfigFile", name + ".vmxf"),
      Quoted("uuid.bios", "56 4d 3c 5e 2a 1b 9f 07-8c 44 a1 b2 c3 d4 e5 f6"),
      Quoted("annotation", "Line one|0ALine two"),
      Quoted("nvme0.present", "TRUE"),
      Quoted("nvme0:0.fileName", diskFileName),
      Quoted("nvme0:0.present", "TRUE"),
      Quoted("sata0.present", "TRUE"),
      Quoted("sata0:1.deviceType", "cdrom-image"),
      Quoted("sata0:1.fileName", "/iso/win10.iso"),
      Quoted("sata0:1.present", "TRUE"),
      Quoted("sata0:1.startConnected", "FALSE"),
  };
  return lines;
}

// Takes the first list by value and returns it with the second appended in order.
std::vector<std::string> WithLines(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The files of a powered-off machine besides its .vmx and its disk.
void WriteCompanions(TBuilder& b, bool emptyVmsd = true) {
  const std::string& n = b.Name();
  b.WriteHere(n + ".vmxf", "<?xml version=\"1.0\"?>\n<Foundry><VM><VMId type=\"string\">52 1f</VMId>"
                           "<ClientMetaData><clientMetaDataAttributes/></ClientMetaData>"
                           "<vmxPathName type=\"string\">" + n + ".vmx</vmxPathName></VM></Foundry>\n");
  b.WriteHere(n + ".nvram", Payload(n + ".nvram", 8684));
  // Makers that write their own .vmsd pass false, so the file is written and listed only once.
  if (emptyVmsd) b.WriteHere(n + ".vmsd", "");
  b.WriteHere("vmware.log", Payload("vmware.log", 3000));
  b.WriteHere("vmware-0.log", Payload("vmware-0.log", 2000));
  b.WriteHere("vmware-1.log", Payload("vmware-1.log", 1000));
}

// A split sparse disk: the text descriptor and extents that start with a
// sparse header without an embedded descriptor.
void WriteSplitSparseDisk(TBuilder& b, const std::string& baseName) {
  // The descriptor names extents base-s001 to base-s003, and the loop writes those same three
  // files.
  b.WriteHere(baseName + ".vmdk", TMachineFixtures::SplitSparseDescriptor(baseName, 3));
  for (int i = 1; i <= 3; ++i) {
    const std::string extent = baseName + "-s00" + std::to_string(i) + ".vmdk";
    // Descriptor offset and size 0: the extent holds no embedded descriptor.
    b.WriteHere(extent, TMachineFixtures::SparseHeader(kExtentSectors, 0, 0) + Payload(extent, 4096));
  }
}

// Extra lines come after cleanShutdown, at the end of the .vmx.
void WritePlain(TBuilder& b, const std::vector<std::string>& extraVmxLines = {}) {
  b.WriteVmx(WithLines(ClearVmxLines(b.Name(), b.Name() + ".vmdk"),
                       WithLines({Quoted("cleanShutdown", "TRUE")}, extraVmxLines)));
  WriteCompanions(b);
  WriteSplitSparseDisk(b, b.Name());
}

// Describes a chain of two snapshots, where the second's parent is the first and the second is
// current. The clone lines are added to the second snapshot only when a clone .vmx is given.
std::string SnapshotVmsd(const std::string& n, const std::string& cloneVmx) {
  std::vector<std::string> lines = {
      Quoted(".encoding", "UTF-8"),
      Quoted("snapshot.lastUID", "2"),
      Quoted("snapshot.current", "2"),
      Quoted("snapshot0.uid", "1"),
      Quoted("snapshot0.filename", n + "-Snapshot1.vmsn"),
      Quoted("snapshot0.displayName", "Before update"),
      Quoted("snapshot0.description", "Clean install"),
      Quoted("snapshot0.type", "1"),
      Quoted("snapshot0.createTimeHigh", "394003"),
      Quoted("snapshot0.createTimeLow", "-1561349312"),
      Quoted("snapshot0.numDisks", "1"),
      Quoted("snapshot0.disk0.fileName", n + ".vmdk"),
      Quoted("snapshot0.disk0.node", "nvme0:0"),
      Quoted("snapshot1.uid", "2"),
      Quoted("snapshot1.filename", n + "-Snapshot2.vmsn"),
      Quoted("snapshot1.parent", "1"),
      Quoted("snapshot1.displayName", "After update"),
      Quoted("snapshot1.type", "1"),
      Quoted("snapshot1.createTimeHigh", "394011"),
      Quoted("snapshot1.createTimeLow", "1027412480"),
      Quoted("snapshot1.numDisks", "1"),
      Quoted("snapshot1.disk0.fileName", n + "-000001.vmdk"),
      Quoted("snapshot1.disk0.node", "nvme0:0"),
  };
  if (!cloneVmx.empty())
    lines = WithLines(lines, {Quoted("snapshot1.numClones", "1"), Quoted("snapshot1.clone0", cloneVmx)});
  return Lines(WithLines(lines, {Quoted("snapshot.numSnapshots", "2"), Quoted("snapshot.mru0.uid", "2"),
                                 Quoted("snapshot.mru1.uid", "1")}));
}

// Every descriptor gets the same CID, and DeltaDescriptor writes that value as parentCID, so each
// delta matches its parent's id.
std::string TextDescriptor(const std::string& createType, const std::string& extentLines,
                           const std::string& parentLines = "parentCID=ffffffff\n") {
  return "# Disk DescriptorFile\nversion=1\nencoding=\"UTF-8\"\nCID=5e2f6a11\n" + parentLines +
         "createType=\"" + createType + "\"\n\n# Extent description\n" + extentLines +
         "\n# The Disk Data Base\n#DDB\n\n"
         "ddb.adapterType = \"lsilogic\"\n"
         "ddb.geometry.cylinders = \"2610\"\n"
         "ddb.geometry.heads = \"255\"\n"
         "ddb.geometry.sectors = \"63\"\n"
         "ddb.longContentID = \"2b5c1f0e8d9a4b7c6e5f4a3b5e2f6a11\"\n"
         "ddb.uuid = \"60 00 C2 9a 1b 2c 3d 4e-5f 60 71 82 93 a4 b5 c6\"\n"
         "ddb.virtualHWVersion = \"19\"\n";
}

}  // namespace

// Builds a 512-byte header of zeros with fields written little-endian at fixed offsets. The caller
// gives the capacity and where an embedded descriptor lies, in sectors.
std::string TMachineFixtures::SparseHeader(uint64_t capacitySectors, uint64_t descriptorOffset,
                                           uint64_t descriptorSectors) {
  std::string header(512, '\0');
  header.replace(0, 4, "KDMV");
  PutLittleEndian(header, 4, 1, 4);   // version
  PutLittleEndian(header, 8, 3, 4);   // flags: valid newline test, redundant grain table
  PutLittleEndian(header, 12, capacitySectors, 8);
  PutLittleEndian(header, 20, 128, 8);  // grain size
  PutLittleEndian(header, 28, descriptorOffset, 8);
  PutLittleEndian(header, 36, descriptorSectors, 8);
  PutLittleEndian(header, 44, 512, 4);  // grain table entries per table
  PutLittleEndian(header, 48, 21, 8);   // redundant grain directory
  PutLittleEndian(header, 56, 27, 8);   // grain directory
  PutLittleEndian(header, 64, 128, 8);  // overhead
  header.replace(73, 4, "\n \r\n");
  return header;
}

void TMachineFixtures::WriteMonolithicSparseDisk(const std::string& path, const std::string& descriptor) {
  std::string area = descriptor;
  // Pads the descriptor to 20 sectors (10240 bytes), matching offset 1 and size 20 in the header.
  // A longer descriptor would be cut.
  area.resize(20 * 512, '\0');
  WriteFileBytes(path, SparseHeader(kDiskSectors, 1, 20) + area + Payload(path, 4096));
}

// Builds a 2048-byte header with its capacity in 4 bytes; kDiskSectors fits in that width.
void TMachineFixtures::WriteCowdDisk(const std::string& path) {
  std::string header(2048, '\0');
  header.replace(0, 4, "COWD");
  PutLittleEndian(header, 4, 1, 4);
  PutLittleEndian(header, 12, kDiskSectors, 4);
  WriteFileBytes(path, header + Payload(path, 2048));
}

// Every extent but the last gets kExtentSectors and the last gets 2048. With extents = 3, s001 and
// s002 are full and s003 holds 2048. The "-s00" prefix gives three digits only for 1 to 9 extents.
std::string TMachineFixtures::SplitSparseDescriptor(const std::string& baseName, int extents) {
  std::string extentLines;
  for (int i = 1; i <= extents; ++i)
    extentLines += "RW " + std::to_string(i < extents ? kExtentSectors : 2048) + " SPARSE \"" + baseName +
                   "-s00" + std::to_string(i) + ".vmdk\"\n";
  return TextDescriptor("twoGbMaxExtentSparse", extentLines);
}

// The parent hint is written as given: a bare file name in WithSnapshots, an absolute path in
// LinkedClone.
std::string TMachineFixtures::DeltaDescriptor(const std::string& fileName, const std::string& parentHint) {
  return TextDescriptor("monolithicSparse",
                        "RW " + std::to_string(kDiskSectors) + " SPARSE \"" + fileName + "\"\n",
                        "parentCID=5e2f6a11\nparentFileNameHint=\"" + parentHint + "\"\n");
}

TFixtureMachine TMachineFixtures::Plain(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  WritePlain(b);
  return b.Done();
}

// An unclean shutdown, a .vmem, and lock folders for the .vmx, the disk and the .vmem, as left by
// a machine that is running.
TFixtureMachine TMachineFixtures::Running(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  b.WriteVmx(WithLines(ClearVmxLines(name, name + ".vmdk"), {Quoted("cleanShutdown", "FALSE")}));
  WriteCompanions(b);
  WriteSplitSparseDisk(b, name);
  const std::string vmem = name + "-" + kStateHash + ".vmem";
  b.WriteHere(vmem, Payload(vmem, 4096));
  b.LockFolder(name + ".vmx");
  b.LockFolder(name + ".vmdk");
  b.LockFolder(vmem);
  return b.Done();
}

// The .vmx names the .vmss through checkpoint.vmState. No lock folders are made.
TFixtureMachine TMachineFixtures::Suspended(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  const std::string state = name + "-" + kStateHash;
  b.WriteVmx(WithLines(ClearVmxLines(name, name + ".vmdk"),
                       {Quoted("cleanShutdown", "FALSE"), Quoted("checkpoint.vmState", state + ".vmss")}));
  WriteCompanions(b);
  WriteSplitSparseDisk(b, name);
  b.WriteHere(state + ".vmss", Payload(state + ".vmss", 3072));
  b.WriteHere(state + ".vmem", Payload(state + ".vmem", 4096));
  return b.Done();
}

TFixtureMachine TMachineFixtures::WithSnapshots(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  // The .vmx uses -000002.vmdk, the newest delta of the chain -000002 to -000001 to the base disk.
  b.WriteVmx(WithLines(ClearVmxLines(name, name + "-000002.vmdk"), {Quoted("cleanShutdown", "TRUE")}));
  WriteCompanions(b, false);
  b.WriteHere(name + ".vmsd", SnapshotVmsd(name, ""));
  WriteSplitSparseDisk(b, name);
  b.WriteHere(name + "-Snapshot1.vmsn", Payload(name + "-Snapshot1.vmsn", 2048));
  b.WriteHere(name + "-Snapshot2.vmsn", Payload(name + "-Snapshot2.vmsn", 2048));
  b.WriteMonolithicSparse(name + "-000001.vmdk", DeltaDescriptor(name + "-000001.vmdk", name + ".vmdk"));
  b.WriteMonolithicSparse(name + "-000002.vmdk",
                          DeltaDescriptor(name + "-000002.vmdk", name + "-000001.vmdk"));
  return b.Done();
}

// The clone's disk is a delta whose hint is the parent's -000001.vmdk. The parent should therefore
// come from WithSnapshots, and its .vmsd is overwritten to name the clone. The parent's Files list
// is not touched.
TFixtureMachine TMachineFixtures::LinkedClone(const std::string& root, const TFixtureMachine& parent,
                                              const std::string& name) {
  TBuilder b(root, name);
  // The parent's name is its .vmx name without the extension: ".../Base/Base.vmx" gives "Base".
  const std::string parentName = ChangeFileExt(ExtractFileName(parent.Vmx), "");
  const std::string disk = name + "-cl1.vmdk";
  b.WriteVmx(WithLines(ClearVmxLines(name, disk), {Quoted("cleanShutdown", "TRUE")}));
  WriteCompanions(b, false);
  b.WriteHere(name + ".vmsd", Lines({Quoted(".encoding", "UTF-8"), Quoted("cloneOf0", parent.Vmx),
                                     Quoted("numCloneOf", "1"), Quoted("sentinel0", disk),
                                     Quoted("numSentinels", "1")}));
  b.WriteMonolithicSparse(disk, DeltaDescriptor(disk, parent.Folder + parentName + "-000001.vmdk"));
  // Done is called here only for the clone's .vmx path.
  WriteFileBytes(parent.Folder + parentName + ".vmsd", SnapshotVmsd(parentName, b.Done().Vmx));
  return b.Done();
}

TFixtureMachine TMachineFixtures::PartlyEncrypted(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  // The encryption lines are added after the clear settings, and the disk and companion files are
  // written as in Plain.
  WritePlain(b, {Quoted("vmx.encryptionType", "partial"),
                 Quoted("encryption.keySafe", "vmware:key/list/(pair/(phrase/Zm9vYmFy/pass2key%3dPBKDF2))"),
                 Quoted("encryption.data", "AAAAAQAAAFBL3k1ZcmFuZG9tZW5jcnlwdGVk"),
                 Quoted("encryptedVM.guid", "{6a1f0c3e-2b4d-4e5f-8a9b-0c1d2e3f4a5b}")});
  return b.Done();
}

TFixtureMachine TMachineFixtures::FullyEncrypted(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  // Besides these lines, the .vmx holds only its identity lines, although the companion files and
  // the split disk are still written.
  b.WriteVmx(WithLines(IdentityLines(name),
                       {Quoted("encryptedVM.guid", "{6a1f0c3e-2b4d-4e5f-8a9b-0c1d2e3f4a5b}"),
                        Quoted("encryption.keySafe", "vmware:key/list/(pair/(phrase/Zm9vYmFy/pass2key%3dPBKDF2))"),
                        Quoted("encryption.data", "AAAAAQAAAFBL3k1ZcmFuZG9tZW5jcnlwdGVkY29uZmln")}));
  WriteCompanions(b);
  WriteSplitSparseDisk(b, name);
  return b.Done();
}

TFixtureMachine TMachineFixtures::WithRawDisk(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  const std::string disk = name + "-pt.vmdk";
  WritePlain(b, {Quoted("scsi0.present", "TRUE"), Quoted("scsi0.virtualDev", "lsisas1068"),
                 Quoted("scsi0:1.present", "TRUE"), Quoted("scsi0:1.deviceType", "rawDisk"),
                 Quoted("scsi0:1.fileName", disk)});
  // Only the descriptor is written. The device it names is not touched.
  b.WriteHere(disk, TextDescriptor("fullDevice", "RW 1953525168 FLAT \"/dev/sdb\" 0\n"));
  return b.Done();
}

TFixtureMachine TMachineFixtures::WithOutsideDisk(const std::string& root, const std::string& outsideFolder,
                                                  const std::string& name) {
  TBuilder b(root, name);
  // The outside folder must end in a slash, because the file names are appended to it directly.
  WritePlain(b, {Quoted("scsi0.present", "TRUE"), Quoted("scsi0.virtualDev", "lsilogic"),
                 Quoted("scsi0:1.present", "TRUE"), Quoted("scsi0:1.fileName", outsideFolder + "big.vmdk")});
  // Written through Write, so both outside files are listed in Files and their folder is created.
  b.Write(outsideFolder + "big.vmdk", TextDescriptor("monolithicFlat", "RW 41943040 FLAT \"big-flat.vmdk\" 0\n"));
  b.Write(outsideFolder + "big-flat.vmdk", Payload("big-flat.vmdk", 4096));
  return b.Done();
}

TFixtureMachine TMachineFixtures::MonolithicSparse(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  b.WriteVmx(WithLines(ClearVmxLines(name, name + ".vmdk"), {Quoted("cleanShutdown", "TRUE")}));
  WriteCompanions(b);
  // One file holds the header, the embedded descriptor and the data.
  b.WriteMonolithicSparse(name + ".vmdk",
                          TextDescriptor("monolithicSparse", "RW 41943040 SPARSE \"" + name + ".vmdk\"\n"));
  return b.Done();
}

TFixtureMachine TMachineFixtures::LegacyCowd(const std::string& root, const std::string& name) {
  TBuilder b(root, name);
  b.WriteVmx(WithLines(ClearVmxLines(name, name + ".vmdk"), {Quoted("cleanShutdown", "TRUE")}));
  WriteCompanions(b);
  TMachineFixtures::WriteCowdDisk(b.Path(name + ".vmdk"));
  // WriteCowdDisk does not record the file, so it is added here.
  b.Made(b.Path(name + ".vmdk"));
  return b.Done();
}
