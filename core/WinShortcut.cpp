/*
 * Reads and writes Windows shell link files byte by byte. OpenShortcut checks the fixed 0x4C-byte
 * header. It then walks the optional sections in the order the flags announce them (ID list,
 * LinkInfo, string data), moving one offset through the file. Every read goes through TLinkReader,
 * which throws EInOutError on any out-of-range access. SaveShortcut writes a header, a LinkInfo
 * block from BuildLinkInfo and UTF-16 string data, and OpenShortcut reads these back into the same
 * properties.
 */
#include "core/WinShortcut.h"

#include <algorithm>
#include <cstdint>

#include "core/ShellCommands.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// The header size, which is also the offset of the first optional section; a file whose first four
// bytes hold anything else is rejected.
constexpr uint32_t kHeaderSize = 0x4C;
constexpr char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 char(0xC0), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags
constexpr uint32_t HasLinkTargetIDList = 0x01;
constexpr uint32_t HasLinkInfo = 0x02;
constexpr uint32_t HasName = 0x04;
constexpr uint32_t HasRelativePath = 0x08;
constexpr uint32_t HasWorkingDir = 0x10;
constexpr uint32_t HasArguments = 0x20;
constexpr uint32_t HasIconLocation = 0x40;
constexpr uint32_t IsUnicode = 0x80;

// LinkInfoFlags
constexpr uint32_t VolumeIDAndLocalBasePath = 0x01;
constexpr uint32_t CommonNetworkRelativeLinkAndPathSuffix = 0x02;

// The LinkInfo header size from which the Unicode path offsets at 28 and 32 exist; ReadLinkInfo
// tests against it and BuildLinkInfo always writes it.
constexpr uint32_t kLinkInfoHeaderWithUnicode = 0x24;
// The network link header size once its Unicode name offset at 20 exists; BuildLinkInfo places the
// ANSI name directly after it.
constexpr uint32_t kNetworkLinkHeaderWithUnicode = 0x1C;
constexpr uint32_t kLanmanProvider = 0x00020000;
constexpr uint32_t ValidNetType = 0x02;
// Target is cut to this many characters (code points, not bytes) after reading.
constexpr size_t kMaxTargetCharacters = 260;

// Text in the file's ANSI fields: UTF-8 when it is valid UTF-8, else Windows-1252.
std::string AnsiText(const std::string& bytes) {
  return IsValidUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes);
}

std::string Utf16Text(const std::string& bytes) {
  // Prefixes the UTF-16LE byte-order mark so DecodeText reads the bytes as UTF-16LE.
  return DecodeText(std::string("\xFF\xFE") + bytes).Text;
}

std::string FirstCharacters(const std::string& utf8, size_t count) {
  size_t i = 0;
  // Each pass steps over one lead byte and then its continuation bytes (10xxxxxx), so the cut
  // never splits a sequence; for a two-byte "é" and count 1, i ends at 2.
  for (size_t n = 0; i < utf8.size() && n < count; ++n) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return utf8.substr(0, i);
}

// Bounds-checked little-endian reads within [begin, end) of the file's bytes.
class TLinkReader {
 public:
  // Holds references only, so the byte string and the path must outlive the reader.
  TLinkReader(const std::string& bytes, const std::string& path) : bytes_(bytes), path_(path) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw EInOutError("Invalid shortcut file \"" + path_ + "\": " + what);
  }
  void Need(size_t at, size_t count, size_t end, const char* what) const {
    // Written as three comparisons so that at + count is never computed and cannot overflow.
    if (end > bytes_.size() || at > end || count > end - at) Fail(what);
  }
  uint32_t U16(size_t at, size_t end = SIZE_MAX) const {
    // The default end of SIZE_MAX is clamped to the file size, so an unbounded read still stops at
    // the end of the file.
    Need(at, 2, std::min(end, bytes_.size()), "truncated");
    return uint8_t(bytes_[at]) | uint32_t(uint8_t(bytes_[at + 1])) << 8;
  }
  uint32_t U32(size_t at, size_t end = SIZE_MAX) const { return U16(at, end) | U16(at + 2, end) << 16; }
  std::string Bytes(size_t at, size_t count, size_t end = SIZE_MAX) const {
    Need(at, count, std::min(end, bytes_.size()), "truncated");
    return bytes_.substr(at, count);
  }
  // A NUL-terminated single-byte string that must end before `end`.
  std::string AnsiString(size_t at, size_t end) const {
    Need(at, 0, end, "string outside its block");
    size_t nul = bytes_.find('\0', at);
    if (nul == std::string::npos || nul >= end) Fail("unterminated string");
    return AnsiText(bytes_.substr(at, nul - at));
  }
  // A NUL-terminated UTF-16LE string that must end before `end`.
  std::string UnicodeString(size_t at, size_t end) const {
    for (size_t i = at;; i += 2) {
      // Reads two bytes at a time up to end. A string with no NUL unit before end fails as
      // "truncated" instead of running past its block.
      if (U16(i, end) == 0) return Utf16Text(bytes_.substr(at, i - at));
    }
  }

 private:
  const std::string& bytes_;
  const std::string& path_;
};

struct TLinkInfo {
  std::string LocalBasePath;
  std::string NetName;
  std::string CommonPathSuffix;
};

// Offsets inside the block are relative to start, and every read is bounded by end. Headers of
// 0x24 bytes or more carry Unicode offsets, which win over their ANSI counterparts when nonzero.
TLinkInfo ReadLinkInfo(const TLinkReader& r, size_t start, size_t end) {
  TLinkInfo info;
  uint32_t headerSize = r.U32(start + 4, end);
  uint32_t flags = r.U32(start + 8, end);
  bool unicode = headerSize >= kLinkInfoHeaderWithUnicode;
  if (headerSize < 0x1C) r.Fail("link info header too small");
  if (flags & VolumeIDAndLocalBasePath) {
    uint32_t unicodeOffset = unicode ? r.U32(start + 28, end) : 0;
    // A zero Unicode offset, or a shorter header, falls back to the ANSI path whose offset sits at
    // 16.
    info.LocalBasePath = unicodeOffset ? r.UnicodeString(start + unicodeOffset, end)
                                       : r.AnsiString(start + r.U32(start + 16, end), end);
  }
  uint32_t suffixUnicode = unicode ? r.U32(start + 32, end) : 0;
  uint32_t suffixOffset = r.U32(start + 24, end);
  // The suffix is chosen the same way: the Unicode offset at 32 if nonzero, else the ANSI offset
  // at 24, else it stays empty.
  if (suffixUnicode) info.CommonPathSuffix = r.UnicodeString(start + suffixUnicode, end);
  else if (suffixOffset) info.CommonPathSuffix = r.AnsiString(start + suffixOffset, end);
  if (flags & CommonNetworkRelativeLinkAndPathSuffix) {
    size_t link = start + r.U32(start + 20, end);
    size_t linkEnd = link + r.U32(link, end);
    // The first check keeps the 0x14-byte network header inside the link's own declared size; the
    // second keeps the link inside the LinkInfo block.
    r.Need(link, 0x14, linkEnd, "network link outside link info");
    r.Need(link, linkEnd - link, end, "network link outside link info");
    uint32_t netNameOffset = r.U32(link + 8, linkEnd);
    // A name offset above 0x14 means the header is long enough to hold the Unicode name offset at
    // 20, which is then used; BuildLinkInfo writes 0x1C here, so its output takes this branch.
    info.NetName = netNameOffset > 0x14 ? r.UnicodeString(link + r.U32(link + 20, linkEnd), linkEnd)
                                        : r.AnsiString(link + netNameOffset, linkEnd);
  }
  return info;
}

// The location ("\\server\share") of the last network item of the ID list;
// shortcuts to network locations often carry nothing else.
std::string NetworkLocationOfIdList(const TLinkReader& r, size_t start, size_t end) {
  std::string location;
  // Each item starts with a two-byte size that counts itself, and a zero size ends the list; a
  // later network item replaces an earlier one's location.
  for (size_t item = start;;) {
    uint32_t size = r.U16(item, end);
    if (size == 0) return location;
    if (size < 2) r.Fail("bad item size");
    r.Need(item, size, end, "item outside ID list");
    // The item's type byte follows its size; a network item's string starts at offset 4 and must
    // end inside the item.
    bool networkItem = size > 4 && (uint8_t(r.Bytes(item + 2, 1)[0]) & 0x70) == 0x40;
    if (networkItem) location = r.AnsiString(item + 4, item + size);
    item += size;
  }
}

// Appends in little-endian order; Set32 instead overwrites four bytes that already exist, so at +
// 4 must not exceed out.size().
void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void Set32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (8 * i)) & 0xFF);
}

std::string AnsiZ(const std::string& text) { return text + '\0'; }
// A UTF-16LE string ends with two NUL bytes, an ANSI one with a single NUL.
std::string UnicodeZ(const std::string& text) { return Utf8ToUtf16LE(text) + std::string(2, '\0'); }

// "\\server\share" and the rest of a UNC path.
void SplitUnc(const std::string& target, std::string& share, std::string& suffix) {
  // Searching from 2 skips the leading "\\". For "\\srv\share\dir", serverEnd is 5 and shareEnd is
  // 11, giving share "\\srv\share" and suffix "dir"; with no third backslash the whole target is
  // the share and the suffix is empty.
  size_t serverEnd = target.find('\\', 2);
  size_t shareEnd = serverEnd == std::string::npos ? serverEnd : target.find('\\', serverEnd + 1);
  share = target.substr(0, shareEnd);
  suffix = shareEnd == std::string::npos ? std::string() : target.substr(shareEnd + 1);
}

// A LinkInfo block with ANSI and Unicode forms of every path.
std::string BuildLinkInfo(const std::string& target) {
  const bool network = target.rfind("\\\\", 0) == 0;
  std::string share, suffix, body;
  // A 0x24-byte header makes ReadLinkInfo use the Unicode offsets. Each offset below is stored as
  // the current header-plus-body size just before its string is appended.
  std::string header(kLinkInfoHeaderWithUnicode, '\0');
  Set32(header, 4, kLinkInfoHeaderWithUnicode);
  if (network) {
    SplitUnc(target, share, suffix);
    std::string link(kNetworkLinkHeaderWithUnicode, '\0');
    std::string names = AnsiZ(share);
    Set32(link, 4, ValidNetType);
    Set32(link, 8, kNetworkLinkHeaderWithUnicode);
    Set32(link, 16, kLanmanProvider);
    // The Unicode share name starts right after the ANSI one; the link's total size is written
    // only after both names are appended.
    Set32(link, 20, uint32_t(kNetworkLinkHeaderWithUnicode + names.size()));
    link += names + UnicodeZ(share);
    Set32(link, 0, uint32_t(link.size()));
    Set32(header, 8, CommonNetworkRelativeLinkAndPathSuffix);
    Set32(header, 20, uint32_t(header.size()));
    body = link;
  } else {
    std::string volume(0x10, '\0');
    Set32(volume, 4, 3);  // a fixed drive
    // Offset 12 points at 0x10, where the appended NUL sits, so the string there reads as empty.
    Set32(volume, 12, 0x10);
    volume += '\0';
    Set32(volume, 0, uint32_t(volume.size()));
    Set32(header, 8, VolumeIDAndLocalBasePath);
    Set32(header, 12, uint32_t(header.size()));
    body = volume;
    Set32(header, 16, uint32_t(header.size() + body.size()));
    body += AnsiZ(target);
    Set32(header, 28, uint32_t(header.size() + body.size()));
    body += UnicodeZ(target);
  }
  // Both suffix forms are always written; for a local target the suffix is empty, so the reader
  // appends nothing to the base path.
  Set32(header, 24, uint32_t(header.size() + body.size()));
  body += AnsiZ(suffix);
  Set32(header, 32, uint32_t(header.size() + body.size()));
  body += UnicodeZ(suffix);
  std::string info = header + body;
  Set32(info, 0, uint32_t(info.size()));
  return info;
}

void PutStringData(std::string& out, const std::string& text) {
  std::string units = Utf8ToUtf16LE(text);
  // The count is in UTF-16 code units, matching OpenShortcut, which reads count * 2 bytes when
  // IsUnicode is set.
  Put16(out, uint32_t(units.size() / 2));
  out += units;
}

}  // namespace

void TWinShortcut::SetShortcutFileName(const std::string& name) {
  shortcutFileName_ = SameText(ExtractFileExt(name), ".lnk") ? name : name + ".LNK";
}

void TWinShortcut::SetShortcutPath(const std::string& path) {
  shortcutPath_ = IncludeTrailingPathDelimiter(path);
}

void TWinShortcut::SetSpecialFolder(int folder) {
  specialFolder_ = folder;
  shortcutPath_.clear();
}

std::string TWinShortcut::FullName() const {
  // An empty ShortcutPath, which SetSpecialFolder forces, selects the shell folder instead.
  std::string folder = shortcutPath_.empty() ? TShell::GetShellFolder(specialFolder_) : shortcutPath_;
  return folder + shortcutFileName_;
}

void TWinShortcut::OpenShortcut() {
  const std::string path = FullName();
  std::optional<std::string> file = ReadFileBytes(path);
  // A missing or unreadable file and a directory both raise EFOpenError; format errors found later
  // raise EInOutError.
  if (!file || DirectoryExists(path)) throw EFOpenError("Cannot open file \"" + path + "\"");
  const std::string& b = *file;
  TLinkReader r(b, path);
  r.Need(0, kHeaderSize, b.size(), "truncated header");
  if (r.U32(0) != kHeaderSize || r.Bytes(4, 16) != std::string(kLinkClsid, 16))
    r.Fail("not a shell link");
  // The icon index, show command and hot-key word sit at the fixed header offsets 56, 60 and 64.
  uint32_t flags = r.U32(20);
  IconIndex = int32_t(r.U32(56));
  RunWindow = int32_t(r.U32(60));
  HotKey = uint16_t(r.U16(64));
  HotKeyModifiers = THotKeyModifiers((HotKey >> 8) & 0x0F);

  size_t at = kHeaderSize;
  std::string idListLocation;
  if (flags & HasLinkTargetIDList) {
    // The ID list is a two-byte size followed by that many bytes of items; only a network location
    // is taken from it.
    size_t size = r.U16(at);
    r.Need(at + 2, size, b.size(), "ID list truncated");
    idListLocation = NetworkLocationOfIdList(r, at + 2, at + 2 + size);
    at += 2 + size;
  }
  TLinkInfo info;
  if (flags & HasLinkInfo) {
    // The LinkInfo size counts its own four-byte size field, so at + size is where the next
    // section starts.
    size_t size = r.U32(at);
    r.Need(at, size, b.size(), "link info truncated");
    info = ReadLinkInfo(r, at, at + size);
    at += size;
  }
  // String sections appear in flag order, each a two-byte character count, doubled to bytes when
  // IsUnicode is set. The calls below must keep that order because each one advances at.
  auto stringData = [&](uint32_t flag) {
    if (!(flags & flag)) return std::string();
    size_t count = r.U16(at);
    size_t bytes = (flags & IsUnicode) ? count * 2 : count;
    std::string raw = r.Bytes(at + 2, bytes);
    at += 2 + bytes;
    return (flags & IsUnicode) ? Utf16Text(raw) : AnsiText(raw);
  };
  Description = stringData(HasName);
  // Read and discarded only to move past it.
  stringData(HasRelativePath);
  WorkingDirectory = stringData(HasWorkingDir);
  Arguments = stringData(HasArguments);
  IconFile = stringData(HasIconLocation);

  std::string target;
  // The network name joined to the suffix with a backslash wins, then the local base path with the
  // suffix appended directly, then the ID-list location; NetName "\\srv\share" with suffix "dir"
  // gives "\\srv\share\dir".
  if (!info.NetName.empty())
    target = info.NetName + (info.CommonPathSuffix.empty() ? "" : "\\" + info.CommonPathSuffix);
  else if (!info.LocalBasePath.empty())
    target = info.LocalBasePath + info.CommonPathSuffix;
  else
    target = idListLocation;
  Target = FirstCharacters(target, kMaxTargetCharacters);
}

void TWinShortcut::SaveShortcut() const {
  // Written files are always Unicode and carry neither an ID list nor a relative path; every other
  // section appears only for a non-empty property.
  uint32_t flags = IsUnicode;
  if (!Target.empty()) flags |= HasLinkInfo;
  if (!Description.empty()) flags |= HasName;
  if (!WorkingDirectory.empty()) flags |= HasWorkingDir;
  if (!Arguments.empty()) flags |= HasArguments;
  if (!IconFile.empty()) flags |= HasIconLocation;

  std::string out;
  Put32(out, kHeaderSize);
  out.append(kLinkClsid, 16);
  Put32(out, flags);
  // 4 + 24 + 4 = 32 zero bytes take the offset from 24 to 56, where OpenShortcut reads IconIndex.
  out.append(4 + 3 * 8 + 4, '\0');  // attributes, three times, file size
  Put32(out, uint32_t(IconIndex));
  Put32(out, uint32_t(RunWindow));
  // The stored high byte of HotKey is replaced by HotKeyModifiers.
  Put16(out, (HotKey & 0xFF) | uint32_t(HotKeyModifiers & 0x0F) << 8);
  // Ten zero bytes end the header at 66 + 10 = 76, which is 0x4C.
  out.append(2 + 4 + 4, '\0');
  if (flags & HasLinkInfo) out += BuildLinkInfo(Target);
  for (const std::string* text : {&Description, &WorkingDirectory, &Arguments, &IconFile})
    if (!text->empty()) PutStringData(out, *text);
  Put32(out, 0);  // no extra data blocks
  WriteFileAtomically(FullName(), out);
}
