/*
 * Connects shares through /etc/fstab and the system's mount tools, behind one connector that the
 * whole process shares. TWinNetAPI's methods fetch that connector through ShareConnector, which
 * builds a TMountShareConnector on first use unless SetShareConnector installed another. Connect
 * and Disconnect look up the fstab entry whose mount point is exactly the folder, run mount or
 * umount, and judge the result by whether the folder is a mount point afterwards; the tool's
 * output becomes the failure reason. isShareConnected checks the share's mount folder first and
 * then asks the volume for its size.
 */
#include "core/WinNetAPI.h"

#include <optional>

#include "core/MessageHook.h"
#include "core/SupportLog.h"
#include "platform/Mount.h"
#include "platform/Rights.h"
#include "platform/Text.h"
#include "platform/Volumes.h"

namespace {

// Process-wide; empty until ShareConnector or SetShareConnector fills it.
std::shared_ptr<TShareConnector> currentConnector;

// A tool's output as one log-line text.
std::string OneLine(const std::string& text) {
  // Worked: "mount: error\n\n  bad option \n" becomes "mount: error bad option".
  std::string line;
  for (const std::string& part : SplitLines(text)) {
    std::string trimmed = Trim(part);
    if (trimmed.empty()) continue;
    line += (line.empty() ? "" : " ") + trimmed;
  }
  return line;
}

std::string ToolFailure(const std::string& output, int status, const std::string& state) {
  std::string reason = OneLine(output);
  // Tool output wins; only a silent tool gets the state and exit code, such as "The folder is not
  // mounted (exit code 32).".
  if (!reason.empty()) return reason;
  return state + " (exit code " + std::to_string(status) + ").";
}

bool Failed(const std::string& logLine, const std::string& message, bool bDisplayError) {
  WriteToLog(logLine);
  if (bDisplayError) ShowMessageBox(message);
  // Always false, so callers can return its result directly.
  return false;
}

}  // namespace

// All other settings keep their defaults.
TMountShareConnector::TMountShareConnector() { settings.AsRoot = RunsAsRoot(); }

TMountShareConnector::TMountShareConnector(TSettings settings) : settings(std::move(settings)) {}

std::string TMountShareConnector::ShareFolderOf(const std::string& path) {
  std::string canonical = CanonicalVolume(path);
  std::string folder;
  // The longest mount point that contains the path wins: with /mnt and /mnt/nas in the file,
  // /mnt/nas/vm gives /mnt/nas.
  for (const TFstabEntry& entry : ReadFstab(settings.FstabPath))
    if (entry.MountPoint.size() > folder.size() && IsPathWithin(canonical, entry.MountPoint))
      folder = entry.MountPoint;
  return folder;
}

bool TMountShareConnector::IsMounted(const std::string& folder) { return IsMountPoint(folder); }

bool TMountShareConnector::Connect(const std::string& folder, const std::string& userName,
                                   const std::string& password, std::string& message) {
  // Only the exact mount point of an fstab entry can be mounted; otherwise FstabEntryOf has
  // already filled message.
  std::optional<TFstabEntry> share = FstabEntryOf(folder, message);
  if (!share) return false;
  std::string output;
  int status = settings.AsRoot ? MountFstabEntry(settings.MountProgram, *share, userName, password, output)
                               : RunAndWait({settings.MountProgram, share->MountPoint}, output);
  // mount's exit code says little (helpers differ); the mount table decides.
  if (IsMountPoint(share->MountPoint)) return true;
  message = ToolFailure(output, status, "The folder is not mounted");
  return false;
}

bool TMountShareConnector::Disconnect(const std::string& folder, bool force, std::string& message) {
  std::optional<TFstabEntry> share = FstabEntryOf(folder, message);
  if (!share) return false;
  std::vector<std::string> argv = {settings.UmountProgram};
  // -f goes before the folder so that umount reads it as an option.
  if (force) argv.push_back("-f");
  argv.push_back(share->MountPoint);
  std::string output;
  int status = RunAndWait(argv, output);
  // As in Connect, the mount table decides, not umount's exit code.
  if (!IsMountPoint(share->MountPoint)) return true;
  message = ToolFailure(output, status, "The folder is still mounted");
  return false;
}

std::optional<TFstabEntry> TMountShareConnector::FstabEntryOf(const std::string& folder, std::string& message) {
  std::string canonical = CanonicalVolume(folder);
  // Compared exactly after canonicalising the folder, unlike ShareFolderOf, which accepts any path
  // beneath a mount point.
  for (const TFstabEntry& entry : ReadFstab(settings.FstabPath))
    if (entry.MountPoint == canonical) return entry;
  message = "No entry of " + settings.FstabPath + " mounts this folder.";
  return std::nullopt;
}

void SetShareConnector(std::shared_ptr<TShareConnector> connector) { currentConnector = std::move(connector); }

TShareConnector& ShareConnector() {
  // Created on first use, and again after SetShareConnector(nullptr).
  if (!currentConnector) currentConnector = std::make_shared<TMountShareConnector>();
  return *currentConnector;
}

bool TWinNetAPI::NetAddConnection(const std::string& share, const std::string& userName, const std::string& password,
                                  bool bDisplayError) {
  std::string message;
  if (ShareConnector().Connect(share, userName, password, message)) return true;
  return Failed("Add Connection " + share + " " + message, message, bDisplayError);
}

bool TWinNetAPI::NetCancelConnection(const std::string& share, bool bForce, bool bDisplayError) {
  std::string message;
  if (ShareConnector().Disconnect(share, bForce, message)) return true;
  return Failed("Cancel Connection " + share + " " + message, message, bDisplayError);
}

bool TWinNetAPI::isShareConnected(const std::string& share) {
  TShareConnector& connector = ShareConnector();
  std::string folder = connector.ShareFolderOf(share);
  // An unmounted share folder answers with the sizes of the disk below it.
  if (!folder.empty() && !connector.IsMounted(folder)) {
    WriteToLog(share + " is not connected. The folder " + folder + " is not mounted.");
    return false;
  }
  TVolumeSpace space;
  std::string message;
  // A path on no share skips the mount check and is judged by its volume alone.
  if (!ReadVolumeSpace(share, space, message)) {
    WriteToLog(share + " is not connected. " + message);
    return false;
  }
  // Any nonzero block count means the volume answered with a size; all three at zero count as not
  // connected.
  return space.Blocks != 0 || space.AvailableBlocks != 0 || space.FreeBlocks != 0;
}
