/*
 * Reads the descriptor of a VMware virtual disk file into a TvmdkDiskDescriptor. TvmdkHeader::Read
 * looks at the first four bytes. A sparse header leads to a descriptor embedded inside the file, a
 * COWD header yields a descriptor with only FileExists set, and anything else is read as a
 * plain-text descriptor if the file is small enough. Both descriptor routes end in
 * ParseDescriptor, which first rewrites each extent line into numbered extentK.field keys so that
 * TiniReader can look every value up by key. A header whose descriptor bounds fail the checks
 * yields a default descriptor, while open and read errors surface as EInOutError from
 * ReadFileRange.
 */
#include "vmware/vmdkReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/MessageHook.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "vmware/vmxReader.h"

namespace {

constexpr uint32_t kSparseMagic = 0x564D444B;  // "KDMV"
constexpr uint32_t kCowdMagic = 0x44574F43;    // "COWD"
constexpr uint64_t kSectorSize = 512;
// The sparse header is read as one 512-byte block, and the descriptor offset and size stored in it
// count 512-byte sectors.
constexpr uint64_t kSparseHeaderSize = 512;
// Files without a binary header up to this size are read as text descriptors.
constexpr uint64_t kMaxTextDescriptorKB = 200;
// An embedded descriptor takes some KiB; a header that claims more than a text
// descriptor may hold is corrupt, and following it could read gigabytes.
constexpr uint64_t kMaxEmbeddedDescriptorSectors = kMaxTextDescriptorKB * 1024 / kSectorSize;

// Up to `length` bytes from `position`; fewer at the end of the file.
std::string ReadFileRange(const std::string& fileName, uint64_t position, uint64_t length) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) throw EInOutError("I/O error opening \"" + fileName + "\": " + std::strerror(errno));
  // The buffer is sized before reading; callers pass 4, 512 or a descriptor length already bounded
  // to 204800.
  std::string bytes(length, '\0');
  file.seekg(std::streamoff(position));
  if (file) file.read(bytes.data(), std::streamsize(length));
  // Only bad() is an error: hitting the end of the file sets eof and fail, which the next line
  // treats as a short read.
  if (file.bad()) throw EInOutError("I/O error reading \"" + fileName + "\"");
  // A short read is cut to the count gcount reports, and a full read keeps length; asking for 512
  // bytes of a 300-byte file returns 300.
  bytes.resize(file ? length : size_t(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

uint64_t LittleEndian(const std::string& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  // i counts down from width-1 to 0, so the last byte ends up highest: bytes 01 02 03 04 give
  // 0x04030201. bytes must hold at least at+width characters.
  for (size_t i = width; i-- > 0;) value = (value << 8) | uint8_t(bytes[at + i]);
  return value;
}

uint32_t ReadVmdkMagic(const std::string& fileName) {
  const std::string head = ReadFileRange(fileName, 0, 4);
  // A file shorter than four bytes has no magic and goes to the text route.
  if (head.size() < 4) return 0;
  const uint32_t magic = uint32_t(LittleEndian(head, 0, 4));
  // Only the two known values are passed on; anything else becomes 0, which Read's switch sends to
  // the text route.
  return magic == kSparseMagic || magic == kCowdMagic ? magic : 0;
}

// Whole KiB, rounded down: a 204900-byte file counts as 200 KB, which is not over the limit, so it
// is still read as text.
uint64_t VmdkFileSizeKB(const std::string& fileName) { return FileSize(fileName) / 1024; }

TAccessMode AccessModeFromText(const std::string& text) {
  const std::string mode = UpperCase(text);
  if (mode == "RW") return wmReadWrite;
  if (mode == "RDONLY") return wmReadOnly;
  if (mode == "NOACCESS") return wmNoAccess;
  return wmUnknown;
}

TformatType FormatTypeFromText(const std::string& text) {
  static const std::pair<const char*, TformatType> kFormats[] = {
      {"FLAT", ftFlat},           {"SPARSE", ftSparse},       {"ZERO", ftZero},
      {"VMFS", ftVmfs},           {"VMFSSPARSE", ftVmfsSparse}, {"VMFSRDM", ftVmfsRDM},
      {"VMFSRAW", ftVmfsRAW},     {"V2I", ftV2I}};
  // The words are compared whole and without case, so "vmfs" matches only VMFS and never
  // VMFSSPARSE, whatever the table order.
  const std::string format = UpperCase(text);
  for (const auto& [name, value] : kFormats)
    if (format == name) return value;
  return ftUnknown;
}

TDiskCreateType CreateTypeFromText(const std::string& text) {
  static const std::pair<const char*, TDiskCreateType> kCreateTypes[] = {
      {"custom", dtcustom},
      {"monolithicsparse", dtmonolithicSparse},
      {"monolithicflat", dtmonolithicFlat},
      {"twogbmaxextentsparse", dt2GbMaxExtentSparse},
      {"twogbmaxextentflat", dt2GbMaxExtentFlat},
      {"fulldevice", dtfullDevice},
      {"partitioneddevice", dtpartitionedDevice},
      {"vmfspreallocated", dtvmfsPreallocated},
      {"vmfseagerzeroedthick", dtvmfsEagerZeroedThick},
      {"vmfsthin", dtvmfsThin},
      {"vmfssparse", dtvmfsSparse},
      {"vmfsrdm", dtvmfsRDM},
      {"vmfsrawdevicemap", dtvmfsRawDeviceMap},
      {"vmfspassthroughrawdevicemap", dtvmfsPassthroughRawDeviceMap},
      {"vmfsrdmp", dtvmfsRDMP},
      {"vmfsraw", dtvmfsRaw},
      {"streamoptimized", dtstreamOptimized},
      {"vmfssesparse", dtvmfsSeSparse},
      {"vmfsthick", dtvmfsThick},
      {"2gbmaxextentsparse", dt2GbMaxExtentSparse},
      {"2gbmaxextentflat", dt2GbMaxExtentFlat},
      {"vmfs", dtvmfs}};
  // Trimmed and lower-cased, so " MonolithicSparse " matches; the twoGb and 2Gb spellings map to
  // the same value.
  const std::string createType = Trim(LowerCase(text));
  for (const auto& [name, value] : kCreateTypes)
    if (createType == name) return value;
  return dtUnknown;
}

bool IsExtentLine(const std::string& line) {
  // The access word must be upper case and followed by a space, so a line starting "rw " stays an
  // ordinary line. Lines reach here already trimmed.
  return line.rfind("RW ", 0) == 0 || line.rfind("RDONLY ", 0) == 0 || line.rfind("NOACCESS ", 0) == 0;
}

// The text before the first blank, taken off `rest`, which is then trimmed
// on the left; empty (and `rest` unchanged) when `rest` holds no blank.
std::string TakeWord(std::string& rest) {
  const size_t blank = rest.find(' ');
  if (blank == std::string::npos) return std::string();
  std::string word = rest.substr(0, blank);
  // substr(blank) keeps the blank, and TrimLeft then drops it together with any run of blanks
  // after it.
  rest = TrimLeft(rest.substr(blank));
  return word;
}

std::string KeyLine(int k, const std::string& field, const std::string& value) {
  // KeyLine(0, "mode", "RW") gives extent0.mode="RW", the form TiniReader looks up after spaces
  // around '=' were removed.
  return "extent" + std::to_string(k) + "." + field + "=\"" + value + "\"";
}

// Turns each extent line (access, size, format, "file name", optional offset)
// into key lines extentK.mode, .sectorSize, .formatType, .fileName, .offset.
void ConvertExtentLines(TStringList& lines) {
  TStringList converted;
  int k = 0;
  for (const std::string& line : lines) {
    // Every line passed on is trimmed, not only the extent lines.
    std::string rest = Trim(line);
    if (!IsExtentLine(rest)) {
      converted.push_back(rest);
      continue;
    }
    // IsExtentLine guarantees a space after the access word, so it is always taken. Size and
    // format are taken only while a blank remains. For example, RW 4192256 SPARSE "d-s001.vmdk"
    // gives mode RW, sectorSize 4192256, formatType SPARSE, fileName d-s001.vmdk and no offset,
    // while RW 8 FLAT "d-flat.vmdk" 0 also gives offset 0.
    converted.push_back(KeyLine(k, "mode", TakeWord(rest)));
    if (rest.find(' ') != std::string::npos) converted.push_back(KeyLine(k, "sectorSize", TakeWord(rest)));
    if (rest.find(' ') != std::string::npos) converted.push_back(KeyLine(k, "formatType", TakeWord(rest)));
    // Only the first quote is removed and the next one ends the name, so spaces inside a quoted
    // name are kept; without a closing quote, the whole rest becomes the name.
    const size_t openingQuote = rest.find('"');
    if (openingQuote != std::string::npos) rest.erase(openingQuote, 1);
    std::string fileName;
    const size_t closingQuote = rest.find('"');
    if (closingQuote != std::string::npos) {
      fileName = rest.substr(0, closingQuote);
      rest = TrimLeft(rest.substr(closingQuote + 1));
    } else {
      fileName = rest;
      rest.clear();
    }
    converted.push_back(KeyLine(k, "fileName", fileName));
    if (!rest.empty()) converted.push_back(KeyLine(k, "offset", rest));
    // k numbers extents from 0 in file order, the indices ReadExtents walks.
    ++k;
  }
  // Non-extent lines keep their place, so keys read later are found as before.
  lines = std::move(converted);
}

TDiskExtents ReadExtents(const TStringList& lines) {
  TDiskExtents extents;
  // Every index from 0 to last yields one extent, whether or not all of its keys are present.
  const int32_t last = TiniReader::FindLastIDListNumber("extent", lines);
  for (int32_t i = 0; i <= last; ++i) {
    const std::string prefix = "extent" + std::to_string(i) + ".";
    TDiskExtent extent;
    extent.accessType = AccessModeFromText(TiniReader::ReadString(lines, prefix + "mode"));
    // The sector count stays text; nothing here converts it.
    extent.size = TiniReader::ReadString(lines, prefix + "sectorSize");
    extent.formatType = FormatTypeFromText(TiniReader::ReadString(lines, prefix + "formatType"));
    extent.fileName = TiniReader::ReadString(lines, prefix + "fileName");
    extent.offset = TiniReader::ReadString(lines, prefix + "offset");
    extents.push_back(std::move(extent));
  }
  return extents;
}

TDiskDataBase ReadDiskDataBase(const TStringList& lines) {
  TDiskDataBase ddb;
  ddb.virtualHWVersion = TiniReader::ReadInteger(lines, "ddb.virtualHWVersion");
  ddb.adapterType = TiniReader::ReadString(lines, "ddb.adapterType");
  ddb.geometry.cylinders = TiniReader::ReadInteger(lines, "ddb.geometry.cylinders");
  ddb.geometry.heads = TiniReader::ReadInteger(lines, "ddb.geometry.heads");
  ddb.geometry.sectors = TiniReader::ReadInteger(lines, "ddb.geometry.sectors");
  ddb.geometry.biosSectors = TiniReader::ReadInteger(lines, "ddb.geometry.biossectors");
  ddb.geometry.biosHeads = TiniReader::ReadInteger(lines, "ddb.geometry.biosheads");
  ddb.geometry.biosCylinders = TiniReader::ReadInteger(lines, "ddb.geometry.bioscylinders");
  ddb.uuid = TiniReader::ReadString(lines, "ddb.uuid");
  ddb.longContentID = TiniReader::ReadString(lines, "ddb.longContentID");
  // deletable is true when the key is absent.
  ddb.deletable = TiniReader::ReadBoolean(lines, "ddb.deletable", true);
  ddb.thinProvisioned = TiniReader::ReadInteger(lines, "ddb.thinProvisioned");
  return ddb;
}

TvmdkDiskDescriptor ParseDescriptor(TStringList lines) {
  // Both normalising steps run before any lookup. lines is taken by value, so the caller's list is
  // not changed.
  TiniReader::RemoveSpacesAroundEqualSign(lines);
  ConvertExtentLines(lines);
  TvmdkDiskDescriptor vmdk;
  // Set here as well because the sparse route returns this result directly, without going through
  // Read's vmdk.
  vmdk.FileExists = true;
  vmdk.version = TiniReader::ReadInteger(lines, "version");
  vmdk.encoding = TiniReader::ReadString(lines, "encoding");
  vmdk.CID = TiniReader::ReadString(lines, "CID");
  vmdk.ParentCID = TiniReader::ReadString(lines, "parentCID");
  vmdk.isNativeSnapshot = TiniReader::ReadBoolean(lines, "isNativeSnapshot");
  vmdk.createType = CreateTypeFromText(TiniReader::ReadString(lines, "createType"));
  vmdk.Extent = ReadExtents(lines);
  vmdk.ddb = ReadDiskDataBase(lines);
  vmdk.parentFileNameHint = TiniReader::ReadString(lines, "parentFileNameHint");
  return vmdk;
}

// The embedded descriptor is NUL-padded to its area: every piece that a line
// feed ends is a line (a carriage return stays on it), the padding after the
// last line feed is dropped.
TStringList SplitAtLineFeeds(const std::string& text) {
  TStringList lines;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Offset and size come from a header that may be corrupt: the area must lie
// inside the file and be no larger than a descriptor can be.
TvmdkDiskDescriptor ReadSparseDescriptor(const std::string& fileName) {
  const std::string header = ReadFileRange(fileName, 0, kSparseHeaderSize);
  // A file shorter than the header yields a default descriptor.
  if (header.size() < kSparseHeaderSize) return TvmdkDiskDescriptor();
  // Little-endian 64-bit fields at fixed header positions, used as the descriptor's offset and
  // size in sectors.
  const uint64_t offsetSectors = LittleEndian(header, 28, 8);
  const uint64_t sizeSectors = LittleEndian(header, 36, 8);
  // An offset of 0 means there is no embedded descriptor to read.
  if (offsetSectors == 0) return TvmdkDiskDescriptor();
  const uint64_t fileSize = FileSize(fileName);
  // Comparing offsetSectors with fileSize/512 before multiplying keeps offsetSectors*512 from
  // overflowing, and the 400-sector cap bounds length to 204800.
  if (offsetSectors > fileSize / kSectorSize || sizeSectors > kMaxEmbeddedDescriptorSectors)
    return TvmdkDiskDescriptor();
  const uint64_t position = offsetSectors * kSectorSize;
  const uint64_t length = sizeSectors * kSectorSize;
  // position is at most fileSize here, so the subtraction cannot wrap. For a 1048576-byte file
  // with offset 2040 and size 8 sectors, position is 1044480 and length 4096, which equals the
  // 4096 bytes left, so the area is read.
  if (length > fileSize - position) return TvmdkDiskDescriptor();
  const std::string area = ReadFileRange(fileName, position, length);
  // Fewer bytes than the checks allowed for means the file changed under the reader, so nothing is
  // parsed.
  if (area.size() < length) return TvmdkDiskDescriptor();
  return ParseDescriptor(SplitAtLineFeeds(DecodeText(area).Text));
}

}  // namespace

TvmdkDiskDescriptor TvmdkHeader::Read(const std::string& sFileName) {
  TvmdkDiskDescriptor vmdk;
  // A missing file returns the default descriptor.
  if (!::FileExists(sFileName)) return vmdk;
  vmdk.FileExists = true;
  switch (ReadVmdkMagic(sFileName)) {
    case kSparseMagic:
      // The sparse route builds its own result, and vmdk is discarded.
      return ReadSparseDescriptor(sFileName);
    case kCowdMagic:
      // COWD files are recognised but not parsed, so only FileExists is set.
      return vmdk;
    default:
      // A file over 200 KB without a known header is not read as text: the user is shown a
      // message, and only FileExists is set. A 150 KB file goes on to LoadVMwareTextFile.
      if (VmdkFileSizeKB(sFileName) > kMaxTextDescriptorKB) {
        ShowMessageBox("Virtual Disk File " + sFileName +
                       " is in an unknown format. Please contact support and email the support "
                       "bundle to resolve this.");
        return vmdk;
      }
      return ParseDescriptor(LoadVMwareTextFile(sFileName));
  }
}
