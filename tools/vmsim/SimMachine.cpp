/*
 * Models the files VMware changes in a machine folder. TVmxFile holds a .vmx as lines in memory:
 * Get reads a key with VMware unescaping, Set edits or appends a line, and nothing reaches disk
 * until Save rewrites the whole file. ChangePower carries out power transitions through
 * RunningFolder, SuspendedFolder and OffFolder, which create or remove lock folders, the memory
 * file, the suspend-state file and the checkpoint.vmState key. Lock names, file-name suffixes,
 * disk CIDs and filler bytes all derive from an FNV-1a hash of a path, so the same path always
 * yields the same names and bytes. The disk helpers read descriptors from text or sparse files and
 * write sparse delta disks.
 */
#include "tools/vmsim/SimMachine.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "core/iniReader.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// 32-bit FNV-1a; the same text always yields the same value, which keeps generated names stable
// across runs.
uint32_t Fnv1a(const std::string& text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// Zero-padded lower-case hex, e.g. 0x1a2b gives "00001a2b"; the ninth byte holds the terminator.
std::string Hex8(uint32_t value) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08x", value);
  return buffer;
}

bool IsCdromType(const std::string& deviceType) {
  std::string t = LowerCase(deviceType);
  return t == "cdrom-image" || t == "cdrom-raw" || t == "scsi-cdrom" || t == "atapi-cdrom";
}

// Writes the low width bytes of value, least significant first: 0x0102 with width 4 gives 02 01 00
// 00. bytes must already reach offset + width.
void PutLittleEndian(std::string& bytes, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = char((value >> (8 * i)) & 0xff);
}

// Reverse of PutLittleEndian: walks from the highest byte down, shifting each in.
uint64_t GetLittleEndian(const std::string& bytes, size_t offset, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | uint8_t(bytes[offset + i]);
  return value;
}

constexpr uint64_t SectorSize = 512;
constexpr uint64_t DescriptorSectors = 20;

// Removes every "*.vmdk.lck" in the folder, including locks of delta disks the .vmx no longer
// names.
void RemoveDiskLocks(const std::string& folder) {
  for (const std::string& name : ListFolder(folder))
    if (EndsText(".vmdk.lck", name)) std::filesystem::remove_all(folder + name);
}

// Resuming from suspend first deletes the state file and empties checkpoint.vmState; then the
// .vmx, the memory file and each present disk get their locks.
void RunningFolder(const std::string& vmx) {
  TVmxFile file(vmx);
  std::string folder = MachineFolderOf(vmx);
  std::string checkpoint = file.Get("checkpoint.vmState");
  if (!checkpoint.empty()) {
    DeleteFile(folder + checkpoint);
    file.Set("checkpoint.vmState", "");
    file.Save();
  }
  CreateLockFolder(vmx);
  std::string memory = folder + MemoryFileName(vmx);
  // A memory file kept from a suspend is reused; only a missing one is created.
  if (!FileExists(memory)) WriteFileBytes(memory, FillerBytes("", memory, 4096));
  CreateLockFolder(memory);
  for (const TVmxFile::TDisk& disk : file.Disks()) CreateLockFolder(DiskPath(vmx, disk.FileName));
}

void UnlockFolder(const std::string& vmx) {
  RemoveLockFolder(vmx);
  RemoveLockFolder(MachineFolderOf(vmx) + MemoryFileName(vmx));
  RemoveDiskLocks(MachineFolderOf(vmx));
}

// Locks go first; the memory file stays, and the state file is then named in checkpoint.vmState.
void SuspendedFolder(const std::string& vmx) {
  UnlockFolder(vmx);
  std::string state = SuspendStateFileName(vmx);
  WriteFileBytes(MachineFolderOf(vmx) + state, FillerBytes("\xd2\xbe\xd2\xbe", state, 2048));
  TVmxFile file(vmx);
  file.Set("checkpoint.vmState", state);
  file.Save();
}

// An empty checkpoint.vmState means no state file exists, so the .vmx is left unsaved.
void OffFolder(const std::string& vmx) {
  UnlockFolder(vmx);
  DeleteFile(MachineFolderOf(vmx) + MemoryFileName(vmx));
  TVmxFile file(vmx);
  std::string checkpoint = file.Get("checkpoint.vmState");
  if (checkpoint.empty()) return;
  DeleteFile(MachineFolderOf(vmx) + checkpoint);
  file.Set("checkpoint.vmState", "");
  file.Save();
}

}  // namespace

// "a\"b|c" becomes "a|22b|7Cc"; '|' is escaped too so that decoding cannot misread a literal bar.
std::string EncodeVMwareValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"') out += "|22";
    else if (c == '|') out += "|7C";
    else out += c;
  }
  return out;
}

// Any '|' followed by two hex digits is decoded, not only 22 and 7C; a '|' without two hex digits
// after it is kept as is.
std::string DecodeVMwareValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '|' && i + 2 < value.size() && std::isxdigit(uint8_t(value[i + 1])) &&
        std::isxdigit(uint8_t(value[i + 2]))) {
      out += char(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// A missing file leaves Exists false and no lines, so Get answers empty and Save would create the
// file.
TVmxFile::TVmxFile(std::string path) : path_(std::move(path)) {
  auto bytes = FileExists(path_) ? ReadFileBytes(path_) : std::nullopt;
  exists_ = bytes.has_value();
  if (exists_) lines_ = SplitLines(DecodeText(*bytes).Text);
}

// Parses a copy, so the stored lines keep their original spacing for Save.
std::string TVmxFile::Get(const std::string& key) const {
  TStringList lines = lines_;
  TiniReader::RemoveSpacesAroundEqualSign(lines);
  return DecodeVMwareValue(TiniReader::ReadString(lines, key));
}

// Matching is case-insensitive on the trimmed key; the first match is rewritten keeping its key
// spelling and position, and an unknown key is appended at the end.
void TVmxFile::Set(const std::string& key, const std::string& value) {
  std::string quoted = " = \"" + EncodeVMwareValue(value) + "\"";
  for (std::string& existing : lines_) {
    size_t eq = existing.find('=');
    if (eq != std::string::npos && SameText(Trim(existing.substr(0, eq)), key)) {
      existing = Trim(existing.substr(0, eq)) + quoted;
      return;
    }
  }
  lines_.push_back(key + quoted);
}

// Every line gets a "\n" ending, whatever line endings the file had when read.
void TVmxFile::Save() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  WriteFileAtomically(path_, text);
}

bool TVmxFile::Encrypted() const { return !Get("encryption.keySafe").empty(); }

// Scans lines in file order. For "scsi0:1.fileName", node is "scsi0:1" and adapter "scsi0". ide
// adapters always count as present; others use their .present key when set and count as present
// when it is missing. CD-ROM and rawdisk devices and names not ending in .vmdk are skipped.
std::vector<TVmxFile::TDisk> TVmxFile::Disks() const {
  static const std::regex fileNameKey(R"(^((ide|scsi|sata|nvme)\d+):\d+\.filename$)", std::regex::icase);
  std::vector<TDisk> disks;
  for (const std::string& line : lines_) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::smatch match;
    if (!std::regex_match(key, match, fileNameKey)) continue;
    std::string node = key.substr(0, key.size() - std::string(".fileName").size());
    std::string adapter = match[1];
    std::string fileName = Get(key);
    bool adapterPresent = !StartsText("ide", adapter) && !Get(adapter + ".present").empty()
                              ? TiniReader::vlBool(Get(adapter + ".present"))
                              : true;
    std::string type = LowerCase(Get(node + ".deviceType"));
    if (adapterPresent && TiniReader::vlBool(Get(node + ".present")) && !IsCdromType(type) &&
        type != "rawdisk" && EndsText(".vmdk", fileName))
      disks.push_back(TDisk{node, fileName});
  }
  return disks;
}

// Starts with magic and appends the top byte of each linear congruential step seeded from the hash
// of seed; a magic already size long or longer is returned unchanged.
std::string FillerBytes(const std::string& magic, const std::string& seed, size_t size) {
  std::string bytes = magic;
  uint32_t h = Fnv1a(seed);
  while (bytes.size() < size) {
    h = h * 1664525u + 1013904223u;
    bytes += char(h >> 24);
  }
  return bytes;
}

std::string MachineFolderOf(const std::string& vmx) { return ExtractFilePath(vmx); }

std::string MachineNameOf(const std::string& vmx) { return ChangeFileExt(ExtractFileName(vmx), ""); }

std::string DiskPath(const std::string& vmx, const std::string& fileName) {
  return IsAbsolutePath(fileName) ? fileName : MachineFolderOf(vmx) + fileName;
}

// The hash is of the whole .vmx path, so "Web.vmx" in two folders gets different suffixes; the
// .vmss name below shares it and differs only in extension.
std::string MemoryFileName(const std::string& vmx) {
  return MachineNameOf(vmx) + "-" + Hex8(Fnv1a(vmx)) + ".vmem";
}

std::string SuspendStateFileName(const std::string& vmx) {
  return MachineNameOf(vmx) + "-" + Hex8(Fnv1a(vmx)) + ".vmss";
}

// An existing lock file is kept, so repeated calls change nothing.
void CreateLockFolder(const std::string& path) {
  std::string folder = path + ".lck/";
  CreateFolderPath(folder);
  std::string lock = folder + "M" + Hex8(Fnv1a(path)) + ".lck";
  if (!FileExists(lock)) WriteFileBytes(lock, FillerBytes("", lock, 512));
}

void RemoveLockFolder(const std::string& path) { std::filesystem::remove_all(path + ".lck"); }

// Same state is a no-op. Any state to Off runs OffFolder; any state to Running runs RunningFolder;
// Running to Suspended runs only SuspendedFolder, while Off to Suspended first runs RunningFolder
// so the memory file exists, then SuspendedFolder. Power is set last.
void ChangePower(TSimState& state, const std::string& vmx, TPowerState target) {
  TSimMachine& machine = state.Machine(vmx);
  if (machine.Power == target) return;
  if (target == TPowerState::Off) {
    OffFolder(vmx);
  } else {
    if (machine.Power == TPowerState::Off || target == TPowerState::Running) RunningFolder(vmx);
    if (target == TPowerState::Suspended) SuspendedFolder(vmx);
  }
  machine.Power = target;
}

// A sparse file must hold a full sector and start with "KDMV"; bytes 28 and 36 give the descriptor
// offset and length in sectors. substr stops at the file end and the text ends at the first NUL of
// the zero padding.
std::vector<std::string> ReadDiskDescriptor(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) return {};
  if (bytes->size() >= SectorSize && bytes->compare(0, 4, "KDMV") == 0) {
    uint64_t offset = GetLittleEndian(*bytes, 28, 8) * SectorSize;
    uint64_t length = GetLittleEndian(*bytes, 36, 8) * SectorSize;
    if (offset == 0 || offset >= bytes->size()) return {};
    std::string text = bytes->substr(offset, length);
    return SplitLines(text.substr(0, text.find('\0')));
  }
  // Non-sparse files over 200 KiB answer empty instead of being parsed as text.
  if (bytes->size() > 200 * 1024) return {};
  return SplitLines(DecodeText(*bytes).Text);
}

// Same lookup as TVmxFile::Get but without VMware unescaping.
std::string DescriptorValue(const std::vector<std::string>& lines, const std::string& key) {
  TStringList copy = lines;
  TiniReader::RemoveSpacesAroundEqualSign(copy);
  return TiniReader::ReadString(copy, key);
}

// Sums the second field of each extent line: "RW 100 SPARSE ..." and "RW 200 FLAT ..." give 300;
// lines whose size does not parse add nothing.
uint64_t DescriptorCapacity(const std::vector<std::string>& lines) {
  uint64_t sectors = 0;
  for (const std::string& line : lines) {
    if (!line.starts_with("RW ") && !line.starts_with("RDONLY ") && !line.starts_with("NOACCESS "))
      continue;
    std::string rest = line.substr(line.find(' ') + 1);
    uint64_t size = 0;
    if (TryStrToUInt64(rest.substr(0, rest.find(' ')), size)) sectors += size;
  }
  return sectors;
}

// The CID comes from the hash of the delta's path, so rewriting the same path keeps its CID; the
// long content ID repeats it four times.
void WriteDeltaDisk(const std::string& path, const std::string& parentFileName,
                    const std::string& parentCID, uint64_t capacity) {
  std::string name = ExtractFileName(path);
  std::string cid = Hex8(Fnv1a(path));
  std::string descriptor =
      "# Disk DescriptorFile\n"
      "version=1\n"
      "encoding=\"UTF-8\"\n"
      "CID=" + cid + "\n"
      "parentCID=" + parentCID + "\n"
      "isNativeSnapshot=\"no\"\n"
      "createType=\"monolithicSparse\"\n"
      "parentFileNameHint=\"" + parentFileName + "\"\n"
      "# Extent description\n"
      "RW " + std::to_string(capacity) + " SPARSE \"" + name + "\"\n"
      "\n"
      "# The Disk Data Base \n"
      "#DDB\n"
      "\n"
      "ddb.longContentID = \"" + cid + cid + cid + cid + "\"\n";
  // Sector 0 is the header, sectors 1 to 20 the descriptor: 21 sectors, 10752 bytes.
  std::string bytes(SectorSize * (1 + DescriptorSectors), '\0');
  bytes.replace(0, 4, "KDMV");
  PutLittleEndian(bytes, 4, 1, 4);       // version
  PutLittleEndian(bytes, 8, 3, 4);       // flags: newline test, redundant grain table
  PutLittleEndian(bytes, 12, capacity, 8);
  PutLittleEndian(bytes, 20, 128, 8);    // grain size
  PutLittleEndian(bytes, 28, 1, 8);      // descriptor offset
  PutLittleEndian(bytes, 36, DescriptorSectors, 8);
  PutLittleEndian(bytes, 44, 512, 4);    // grain table entries per table
  // These three fields all point at sector 21, the first one after the descriptor.
  PutLittleEndian(bytes, 48, 1 + DescriptorSectors, 8);
  PutLittleEndian(bytes, 56, 1 + DescriptorSectors, 8);
  PutLittleEndian(bytes, 64, 1 + DescriptorSectors, 8);
  // The newline-test bytes that flag bit 1 above announces.
  bytes.replace(73, 4, "\n \r\n");
  bytes.replace(SectorSize, descriptor.size(), descriptor);
  WriteFileBytes(path, bytes);
}
