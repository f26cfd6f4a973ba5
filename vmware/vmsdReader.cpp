/*
 * Reads a .vmsd into a TSnapshotDescriptor and manages the "<name>.vmsd.lck" folder beside it.
 * Read loads the text through LoadVMwareTextFile and pulls keys with the TiniReader helpers,
 * calling ReadSnapshot once per numbered snapshot block. The lock helpers derive the .vmsd path
 * from the .vmx through vmsdFileName. CleanupIfExistsvmsdLockFolder waits, checks and then calls
 * RemovevmsdLockFolder, which copies the descriptor to ".bak" before it deletes the folder.
 */
#include "vmware/vmsdReader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "vmware/vmxReader.h"

namespace {

// Entries 0 .. count - 1 of a numbered list such as cloneOf0, cloneOf1.
std::vector<std::string> ReadNumberedList(const TStringList& lines, const std::string& prefix,
                                          int32_t count) {
  std::vector<std::string> list;
  // A count of zero or less gives an empty list. A missing key still adds an entry holding
  // whatever ReadString returns for it.
  for (int32_t i = 0; i < count; ++i) list.push_back(TiniReader::ReadString(lines, prefix + std::to_string(i)));
  return list;
}

TSnapshotData ReadSnapshot(const TStringList& lines, int32_t M) {
  // Every key of snapshot M carries the prefix "snapshot" + M, such as "snapshot2.displayName".
  const std::string Q = "snapshot" + std::to_string(M);
  TSnapshotData snapshot;
  snapshot.uid = TiniReader::ReadInteger(lines, Q + ".uid");
  snapshot.filename = TiniReader::ReadString(lines, Q + ".filename");
  snapshot.parent = TiniReader::ReadInteger(lines, Q + ".parent");
  snapshot.displayName = TiniReader::ReadString(lines, Q + ".displayName");
  snapshot.description = TiniReader::ReadString(lines, Q + ".description");
  snapshot.createTimeHigh = TiniReader::ReadString(lines, Q + ".createTimeHigh");
  snapshot.createTimeLow = TiniReader::ReadString(lines, Q + ".createTimeLow");
  snapshot.numDisks = TiniReader::ReadInteger(lines, Q + ".numDisks");
  // Disks follow the numbered keys, not numDisks. With snapshot0.disk0 and snapshot0.disk2
  // written, three entries come back, the middle one read from absent keys.
  const int32_t lastDisk = TiniReader::FindLastIDListNumber(Q + ".disk", lines);
  for (int32_t D = 0; D <= lastDisk; ++D) {
    const std::string disk = Q + ".disk" + std::to_string(D);
    snapshot.disk.push_back({TiniReader::ReadString(lines, disk + ".filename"),
                             TiniReader::ReadString(lines, disk + ".node")});
  }
  snapshot.numClones = TiniReader::ReadInteger(lines, Q + ".numClones");
  // Clones, unlike disks, follow the written count numClones.
  snapshot.Clones = ReadNumberedList(lines, Q + ".clone", snapshot.numClones);
  return snapshot;
}

void CopyDescriptor(const std::string& from, const std::string& to) {
  std::optional<std::string> bytes = ReadFileBytes(from);
  // errno is read right after the failed read, so the message carries the system's reason, and no
  // backup file is written.
  if (!bytes) throw EFOpenError("Cannot open file \"" + from + "\". " + std::strerror(errno));
  WriteFileBytes(to, *bytes);
}

}  // namespace

TSnapshotDescriptor TvmsdReader::Read(const std::string& sFileName) {
  TSnapshotDescriptor vmsd;
  if (!::FileExists(sFileName)) return vmsd;
  TStringList lines = LoadVMwareTextFile(sFileName);
  // Spacing around "=" is removed before any key is read.
  RemoveSpacesAroundEqualSign(lines);
  vmsd.FileExists = true;
  vmsd.Encoding = ReadString(lines, ".encoding");
  vmsd.Config = sFileName;
  vmsd.lastUID = ReadInteger(lines, "snapshot.lastUID");
  vmsd.current = ReadInteger(lines, "snapshot.current");
  vmsd.numSnapshots = ReadInteger(lines, "snapshot.numSnapshots");
  // The chain follows the numbered keys, not the count VMware wrote.
  if (vmsd.numSnapshots > 0) {
    // A numSnapshots of zero skips the blocks entirely, even when snapshot0 keys are present.
    const int32_t last = FindLastIDListNumber("snapshot", lines);
    for (int32_t M = 0; M <= last; ++M) vmsd.Snapshot.push_back(ReadSnapshot(lines, M));
  }
  vmsd.numCloneOf = ReadInteger(lines, "numCloneOf");
  vmsd.Clones = ReadNumberedList(lines, "cloneOf", vmsd.numCloneOf);
  vmsd.numSentinels = ReadInteger(lines, "numSentinels");
  vmsd.Sentinels = ReadNumberedList(lines, "sentinel", vmsd.numSentinels);
  return vmsd;
}

std::string TvmsdReader::vmsdFileName(const std::string& sVmx) {
  const std::string folder = ExtractFilePath(sVmx);
  const std::string name = ChangeFileExt(ExtractFileName(sVmx), "");
  // "C:\VMs\web\web.vmx" gives "C:\VMs\web\web.vmsd", the folder keeping its trailing separator; a
  // bare "web.vmx" has no folder and gives "".
  if (folder.empty() || name.empty()) return std::string();
  return folder + name + ".vmsd";
}

bool TvmsdReader::HasvmsdLockFolder(const std::string& sVmx) {
  const std::string vmsd = vmsdFileName(sVmx);
  return ::FileExists(vmsd) && DirectoryExists(vmsd + ".lck");
}

bool TvmsdReader::RemovevmsdLockFolder(const std::string& sVmx) {
  if (!HasvmsdLockFolder(sVmx)) return false;
  const std::string vmsd = vmsdFileName(sVmx);
  const std::string lockFolder = vmsd + ".lck";
  const std::string bak = vmsd + ".bak";
  WriteToLog("creating backup of vmsd file as \"" + bak + "\"");
  // The copy comes first, and a failure to read the descriptor raises before anything is deleted.
  CopyDescriptor(vmsd, bak);
  WriteToLog("Deleting vmsd lock folder " + lockFolder);
  std::error_code error;
  // The error_code overload keeps remove_all from throwing. A failure is only logged, and the
  // result is judged by checking the folder again.
  std::filesystem::remove_all(lockFolder, error);
  if (error) WriteToLog("Exception trigggered on deleting vmsd lock folder " + lockFolder);
  return DirectoryExists(lockFolder);
}

void TvmsdReader::CleanupIfExistsvmsdLockFolder(const std::string& sVmx, int32_t iDelay) {
  if (iDelay > 0) {
    WriteToLog("Waiting " + std::to_string(iDelay) + " seconds for the vmsd lock file to resolve itself.");
    // The seconds are widened to 64 bits before the multiplication; 60 becomes 60 times
    // MSecsPerSec milliseconds.
    Sleep(int64_t(iDelay) * MSecsPerSec);
  }
  if (!HasvmsdLockFolder(sVmx)) return;
  // The message tells a lock that outlived its grace apart from one found with no grace, as after
  // a delete.
  WriteToLog(iDelay != 0 ? "The vmsd lock file is still there. Onwards trying to remove the lock."
                         : "A vmsd lock file was found.");
  const bool stillThere = RemovevmsdLockFolder(sVmx);
  WriteToLog(stillThere ? "Unable to delete lock file." : "Lock file removed OK.");
}
