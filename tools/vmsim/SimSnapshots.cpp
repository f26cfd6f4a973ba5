/*
 * Reads, writes and edits a machine's .vmsd and the files beside it. TSimVmsd::Load groups
 * numbered snapshot keys by number and flattens them into a vector; Save writes them back
 * renumbered from 0 with the count and mru keys regenerated. TakeSnapshot and DeleteSnapshot each
 * load the .vmsd fresh, write or delete the state, memory and delta-disk files, and save the .vmsd
 * last; when delta disks change which disk a node uses, they also edit and save the .vmx through
 * TVmxFile. Nothing is kept between calls.
 */
#include "tools/vmsim/SimSnapshots.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>

#include "core/iniReader.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tools/vmsim/SimMachine.h"

namespace {

using TKeyValues = std::vector<std::pair<std::string, std::string>>;

std::string Line(const std::string& key, const std::string& value) {
  return key + " = \"" + EncodeVMwareValue(value) + "\"\n";
}

// 7 gives "000007"; longer numbers are not cut.
std::string SixDigits(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%06d", n);
  return buffer;
}

// key is the part after "snapshotN.". Disk keys are gathered by index in a map, so disk1.node and
// disk1.fileName pair up in any order; numDisks is dropped because Save recomputes it, and unknown
// keys go to Other in reading order.
void ReadSnapshotKey(TSimSnapshot& s, std::map<int, TSimSnapshotDisk>& disks, const std::string& key,
                     const std::string& value) {
  static const std::regex diskKey(R"(^disk(\d+)\.(filename|node)$)", std::regex::icase);
  std::smatch match;
  if (std::regex_match(key, match, diskKey)) {
    TSimSnapshotDisk& disk = disks[std::stoi(match[1])];
    (SameText(match.str(2), "node") ? disk.Node : disk.FileName) = value;
  } else if (SameText(key, "uid")) {
    s.Uid = TiniReader::vlInt(value);
  } else if (SameText(key, "filename")) {
    s.FileName = value;
  } else if (SameText(key, "parent")) {
    s.Parent = TiniReader::vlInt(value);
  } else if (SameText(key, "displayName")) {
    s.DisplayName = value;
  } else if (SameText(key, "description")) {
    s.Description = value;
  } else if (SameText(key, "createTimeHigh")) {
    s.CreateTimeHigh = value;
  } else if (SameText(key, "createTimeLow")) {
    s.CreateTimeLow = value;
  } else if (!SameText(key, "numDisks")) {
    s.Other.emplace_back(key, value);
  }
}

// The delta disk that VMware would add on top of parentFileName.
std::string NextDeltaName(const std::string& vmx, const std::string& parentFileName) {
  // The delta suffix is stripped first, so a delta of "Web-000001.vmdk" is named from base "Web",
  // as the first free "Web-00000N.vmdk". Only the machine folder is checked for a taken name.
  static const std::regex deltaSuffix(R"(-\d{6}$)");
  std::string base = std::regex_replace(ChangeFileExt(ExtractFileName(parentFileName), ""), deltaSuffix, "");
  for (int n = 1;; ++n) {
    std::string name = base + "-" + SixDigits(n) + ".vmdk";
    if (!FileExists(MachineFolderOf(vmx) + name)) return name;
  }
}

std::string ParentHint(const std::string& vmx, const std::string& fileName) {
  return DescriptorValue(ReadDiskDescriptor(DiskPath(vmx, fileName)), "parentFileNameHint");
}

std::string CIDOf(const std::string& vmx, const std::string& fileName) {
  std::string cid = DescriptorValue(ReadDiskDescriptor(DiskPath(vmx, fileName)), "CID");
  // A parent with no readable descriptor, such as a missing file, gets CID "ffffffff".
  return cid.empty() ? "ffffffff" : cid;
}

std::string AddDeltaDisk(const std::string& vmx, const std::string& parentFileName) {
  std::string delta = NextDeltaName(vmx, parentFileName);
  // The delta gets the parent's capacity; the returned name is relative to the machine folder.
  WriteDeltaDisk(MachineFolderOf(vmx) + delta, parentFileName, CIDOf(vmx, parentFileName),
                 DescriptorCapacity(ReadDiskDescriptor(DiskPath(vmx, parentFileName))));
  return delta;
}

// Merges the one delta whose parent is the disk that the deleted snapshot
// froze back into that disk: the delta goes, and whatever named it (the .vmx,
// later snapshots, a delta on top of it) names the frozen disk instead.
// Answers whether the .vmx changed.
bool MergeDelta(const std::string& vmx, TVmxFile& file, TSimVmsd& vmsd, const TSimSnapshotDisk& frozen) {
  // Candidates are the .vmx's disk for this node plus every remaining snapshot's disk for it,
  // without duplicates.
  std::string currentKey = frozen.Node + ".fileName";
  std::vector<std::string> names = {file.Get(currentKey)};
  for (const TSimSnapshot& s : vmsd.Snapshots)
    for (const TSimSnapshotDisk& d : s.Disks)
      if (d.Node == frozen.Node && std::find(names.begin(), names.end(), d.FileName) == names.end())
        names.push_back(d.FileName);
  std::vector<std::string> deltas;
  for (const std::string& name : names)
    if (!name.empty() && name != frozen.FileName && ParentHint(vmx, name) == frozen.FileName)
      deltas.push_back(name);
  // Zero deltas, as when delta disks are off, or several, as with branched children, leave
  // everything untouched.
  if (deltas.size() != 1) return false;
  const std::string delta = deltas[0];
  // Each disk built on the delta is rewritten with the frozen disk as parent and its own capacity;
  // since its CID comes from its path, the CID stays.
  for (const std::string& name : names) {
    if (name.empty() || ParentHint(vmx, name) != delta) continue;
    uint64_t capacity = DescriptorCapacity(ReadDiskDescriptor(DiskPath(vmx, name)));
    WriteDeltaDisk(DiskPath(vmx, name), frozen.FileName, CIDOf(vmx, frozen.FileName), capacity);
  }
  DeleteFile(DiskPath(vmx, delta));
  RemoveLockFolder(DiskPath(vmx, delta));
  for (TSimSnapshot& s : vmsd.Snapshots)
    for (TSimSnapshotDisk& d : s.Disks)
      if (d.Node == frozen.Node && d.FileName == delta) d.FileName = frozen.FileName;
  // The .vmx changes only when its current disk was the merged delta.
  if (file.Get(currentKey) != delta) return false;
  file.Set(currentKey, frozen.FileName);
  return true;
}

}  // namespace

// A missing file answers the defaults: UTF-8, no snapshots, LastUid and Current 0.
// "snapshot.lastUID" does not match snapshotKey, which needs digits after "snapshot". Values are
// trimmed, unquoted and unescaped.
TSimVmsd TSimVmsd::Load(const std::string& path) {
  static const std::regex snapshotKey(R"(^snapshot(\d+)\.(.+)$)", std::regex::icase);
  static const std::regex mruKey(R"(^snapshot\.mru\d+\.uid$)", std::regex::icase);
  TSimVmsd vmsd;
  auto bytes = ReadFileBytes(path);
  if (!bytes) return vmsd;
  std::map<int, TSimSnapshot> snapshots;
  std::map<int, std::map<int, TSimSnapshotDisk>> disks;
  for (const std::string& line : SplitLines(DecodeText(*bytes).Text)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = DecodeVMwareValue(TiniReader::Dequote(Trim(line.substr(eq + 1))));
    std::smatch match;
    if (std::regex_match(key, match, snapshotKey)) {
      int number = std::stoi(match[1]);
      ReadSnapshotKey(snapshots[number], disks[number], match[2], value);
    } else if (key == ".encoding") {
      vmsd.Encoding = value;
    } else if (SameText(key, "snapshot.lastUID")) {
      vmsd.LastUid = TiniReader::vlInt(value);
    } else if (SameText(key, "snapshot.current")) {
      vmsd.Current = TiniReader::vlInt(value);
    } else if (!SameText(key, "snapshot.numSnapshots") && !std::regex_match(key, mruKey)) {
      vmsd.Other.emplace_back(key, value);
    }
  }
  // Snapshots come out in ascending number and disks in ascending index; disks[number] is empty
  // for a snapshot with no disk keys.
  for (auto& [number, s] : snapshots) {
    for (auto& [d, disk] : disks[number]) s.Disks.push_back(disk);
    vmsd.Snapshots.push_back(s);
  }
  return vmsd;
}

// Snapshots are renumbered by position, so snapshot0 and snapshot2 after a deletion become
// snapshot0 and snapshot1. A zero Parent or Current is not written, and only one mru entry is
// written.
void TSimVmsd::Save(const std::string& path) const {
  std::string text = Line(".encoding", Encoding);
  for (const auto& [key, value] : Other) text += Line(key, value);
  text += Line("snapshot.lastUID", std::to_string(LastUid));
  if (Current != 0) text += Line("snapshot.current", std::to_string(Current));
  for (size_t m = 0; m < Snapshots.size(); ++m) {
    const TSimSnapshot& s = Snapshots[m];
    std::string q = "snapshot" + std::to_string(m) + ".";
    text += Line(q + "uid", std::to_string(s.Uid));
    text += Line(q + "filename", s.FileName);
    if (s.Parent != 0) text += Line(q + "parent", std::to_string(s.Parent));
    text += Line(q + "displayName", s.DisplayName);
    text += Line(q + "description", s.Description);
    for (const auto& [key, value] : s.Other) text += Line(q + key, value);
    text += Line(q + "createTimeHigh", s.CreateTimeHigh);
    text += Line(q + "createTimeLow", s.CreateTimeLow);
    text += Line(q + "numDisks", std::to_string(s.Disks.size()));
    for (size_t d = 0; d < s.Disks.size(); ++d) {
      text += Line(q + "disk" + std::to_string(d) + ".fileName", s.Disks[d].FileName);
      text += Line(q + "disk" + std::to_string(d) + ".node", s.Disks[d].Node);
    }
  }
  text += Line("snapshot.numSnapshots", std::to_string(Snapshots.size()));
  if (Current != 0) text += Line("snapshot.mru0.uid", std::to_string(Current));
  WriteFileAtomically(path, text);
}

TSimSnapshot* TSimVmsd::Find(int uid) {
  for (TSimSnapshot& s : Snapshots)
    if (s.Uid == uid) return &s;
  return nullptr;
}

std::string VmsdPath(const std::string& vmx) { return MachineFolderOf(vmx) + MachineNameOf(vmx) + ".vmsd"; }

std::vector<TSimSnapshot> ListSnapshots(const std::string& vmx) { return TSimVmsd::Load(VmsdPath(vmx)).Snapshots; }

// The uid is LastUid + 1, so deleted uids are never reused; the new snapshot's parent is the
// current one and it becomes current.
int TakeSnapshot(const std::string& vmx, const std::string& name, TPowerState power,
                 const TSimOptions& options) {
  const std::string vmsdPath = VmsdPath(vmx);
  const std::string folder = MachineFolderOf(vmx);
  // The lock folder beside the .vmsd is created before any change and not removed here.
  if (options.LeaveVmsdLock) CreateLockFolder(vmsdPath);
  TSimVmsd vmsd = TSimVmsd::Load(vmsdPath);
  TVmxFile file(vmx);
  TSimSnapshot s;
  s.Uid = vmsd.LastUid + 1;
  s.Parent = vmsd.Current;
  s.DisplayName = name;
  s.Other.emplace_back("type", "1");
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Microseconds since the epoch are split into signed 32-bit halves: 2^32 + 5 gives high "1" and
  // low "5"; the low half passes through uint32_t, so it can print negative.
  s.CreateTimeHigh = std::to_string(int32_t(micros >> 32));
  s.CreateTimeLow = std::to_string(int32_t(uint32_t(micros & 0xffffffff)));
  std::string stem = MachineNameOf(vmx) + "-Snapshot" + std::to_string(s.Uid);
  s.FileName = stem + ".vmsn";
  // The .vmsn gets a copy of the .vmx read before any delta is added, so it records the disks the
  // snapshot froze.
  WriteFileBytes(folder + s.FileName, "\xd2\xbe\xd2\xbe" + ReadFileBytes(vmx).value_or(""));
  // Only a running or suspended machine gets a snapshot memory file.
  if (power != TPowerState::Off)
    WriteFileBytes(folder + stem + ".vmem", FillerBytes("", folder + stem, 4096));
  for (const TVmxFile::TDisk& disk : file.Disks()) {
    s.Disks.push_back(TSimSnapshotDisk{disk.FileName, disk.Node});
    if (!options.DeltaDisks) continue;
    std::string delta = AddDeltaDisk(vmx, disk.FileName);
    file.Set(disk.Node + ".fileName", delta);
    // A running machine's disks are locked, so its new delta gets a lock too.
    if (power == TPowerState::Running) CreateLockFolder(folder + delta);
  }
  if (options.DeltaDisks) file.Save();
  vmsd.Snapshots.push_back(s);
  vmsd.LastUid = s.Uid;
  vmsd.Current = s.Uid;
  vmsd.Save(vmsdPath);
  return s.Uid;
}

// An unknown uid answers false before any lock or file change.
bool DeleteSnapshot(const std::string& vmx, int uid, const TSimOptions& options) {
  const std::string vmsdPath = VmsdPath(vmx);
  const std::string folder = MachineFolderOf(vmx);
  TSimVmsd vmsd = TSimVmsd::Load(vmsdPath);
  const TSimSnapshot* found = vmsd.Find(uid);
  if (!found) return false;
  if (options.LeaveVmsdLock) CreateLockFolder(vmsdPath);
  const TSimSnapshot gone = *found;
  std::erase_if(vmsd.Snapshots, [uid](const TSimSnapshot& s) { return s.Uid == uid; });
  // Children move up to the deleted snapshot's parent: in 1 -> 2 -> 3, deleting 2 makes 3's parent
  // 1.
  for (TSimSnapshot& s : vmsd.Snapshots)
    if (s.Parent == uid) s.Parent = gone.Parent;
  if (vmsd.Current == uid) vmsd.Current = gone.Parent;
  DeleteFile(folder + gone.FileName);
  DeleteFile(folder + ChangeFileExt(gone.FileName, ".vmem"));
  TVmxFile file(vmx);
  bool vmxChanged = false;
  // The snapshot is already gone from vmsd.Snapshots, so its own disk entries are not merge
  // candidates; MergeDelta comes first in the || so it runs for every disk even after one has set
  // vmxChanged.
  for (const TSimSnapshotDisk& disk : gone.Disks) vmxChanged = MergeDelta(vmx, file, vmsd, disk) || vmxChanged;
  if (vmxChanged) file.Save();
  vmsd.Save(vmsdPath);
  return true;
}
