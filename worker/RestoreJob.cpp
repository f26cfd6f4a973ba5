/*
 * Restores an archived backup into a new folder under the job's target. RestoreJob starts the job
 * and loads the archive row. RestoreFromVolume connects the archive's volume and runs
 * RestoreArchive, turning an exception into the end message. RestoreArchive checks free space and
 * makes the restore folder through CreateRestoreFolder, which also sets RestoreNameSuffix. It
 * copies every file outside the snapshot folder; for a restore to the running state it then copies
 * the snapshot folder's .vmsn and .vmem, and RewriteCheckpointFile points the .vmx at the state
 * file. Each file goes through RestoreFile, which copies it, checks its size and MD5 sum and
 * appends the suffix to a .vmx's display name.
 */
#include "worker/RestoreJob.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/JobMetaDataReader.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "core/iniReader.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "worker/BackupJob.h"
#include "worker/JobWorker.h"
#include "worker/WorkerProcess.h"

namespace {

// The delimiter is part of the prefix, so a file named like the folder, with no delimiter after
// it, does not match.
const std::string kSnapshotPrefix = std::string(BackupSnapshotFolder) + PathDelim;

std::string LowerExt(const std::string& name) { return LowerCase(ExtractFileExt(name)); }

// Case-sensitive, unlike WithoutFirst.
bool InSnapshotFolder(const std::string& name) { return name.find(kSnapshotPrefix) != std::string::npos; }

// The first occurrence of part, found without regard to case, taken out.
std::string WithoutFirst(std::string text, const std::string& part) {
  const size_t at = PosText(part, text);
  // E.g. WithoutFirst("Win10.VMWAREVM", ".vmwarevm") gives "Win10".
  if (at != std::string::npos) text.erase(at, part.size());
  return text;
}

bool EntryExists(const std::string& path) { return DirectoryExists(path) || FileExists(path); }

// A restore never writes into a folder that it did not make itself.
bool MakeNewFolder(const std::string& folder) {
  if (!CreateFolderPath(ExtractFilePath(folder))) return false;
  std::error_code error;
  // create_directory gives false for a folder that already exists, so an existing restore folder
  // counts as a failure.
  return std::filesystem::create_directory(folder, error);
}

// A machine file of the restore folder as lines, with what it takes to
// write it back in its own encoding and line ends.
struct TMachineText {
  TDecodedText Original;
  std::vector<std::string> Lines;
};

TMachineText ReadMachineText(const std::string& path) {
  const std::optional<std::string> bytes = ReadFileBytes(path);
  // Raised while a file is restored, this error leaves through RestoreFromVolume's catch and
  // becomes the job's end message.
  if (!bytes) throw EInOutError("I/O error reading \"" + path + "\"");
  TMachineText file;
  file.Original = DecodeText(*bytes);
  file.Lines = SplitLines(file.Original.Text);
  return file;
}

void WriteMachineText(const std::string& path, const TMachineText& file) {
  const std::string& text = file.Original.Text;
  // CR LF is used when the text had any CR LF or no LF at all, e.g. a one-line file without an
  // end; otherwise LF. Every line gets an ending, the last one included.
  const bool crlf = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos;
  std::string out;
  for (const std::string& line : file.Lines) out += line + (crlf ? "\r\n" : "\n");
  WriteFileAtomically(path, EncodeText(out, file.Original.Encoding));
}

// The line's text, without leading blanks and in lower case, begins with key.
bool BeginsWithKey(const std::string& line, const std::string& key) {
  // E.g. "  displayName = x", trimmed and lowered, begins with "displayname".
  return LowerCase(TrimLeft(line)).starts_with(key);
}

void WriteRestoreRow(const TjobWorker& job, int32_t eStatus, const std::string& text, bool bTextLog = false) {
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpRestore, eStatus, llDetail, text, bTextLog);
}

// The failure of a file whose restored copy or check went wrong.
bool Failed(const TjobWorker& job, const std::string& text, bool bTextLog = false) {
  WriteRestoreRow(job, jrFailed, text, bTextLog);
  // Returns true so that callers can write return Failed(...) or failed = Failed(...).
  return true;
}

struct TRestoreOutcome {
  std::string Message;  // the end text of a job that could not restore
  bool FilesFailed = false;
};

// First pass: every file but those of the snapshot folder. An archive of
// format 1.0 copied the memory file of a running machine while it changed,
// so its sum cannot match.
bool RestoreMachineFiles(const TjobWorker& job, const std::string& source, const std::string& folder,
                         const TBackupArchiveDetailList& details, bool patch, bool& hasSnapshotFiles) {
  bool failed = false;
  for (const TBackupArchiveDetailRecord& d : details) {
    const std::string name = BackslashToSlash(d.FileName);
    // Snapshot-folder files are left to the second pass, which runs only for a restore to the
    // running state.
    if (InSnapshotFolder(name)) {
      hasSnapshotFiles = true;
      continue;
    }
    // RestoreFile returns true on failure, so a file that passed just moves on.
    if (!RestoreFile(job, source, folder, d)) continue;
    // Under the patch, any failure of a .vmem, not only a sum mismatch, is only logged.
    if (patch && LowerExt(name) == ".vmem")
      WriteToLog("Restoring backup with broken vmsd file, ignoring md5sum error on memory backed file as it is "
                 "expected.");
    else
      failed = true;
  }
  return failed;
}

// Second pass of a restore to the running state: the saved state taken under
// the snapshot, into the restore folder itself.
bool RestoreSavedState(const TjobWorker& job, const std::string& source, const std::string& folder,
                       const TBackupArchiveDetailList& details) {
  bool failed = false;
  std::string stateFile;
  for (const TBackupArchiveDetailRecord& d : details) {
    const std::string name = BackslashToSlash(d.FileName);
    const std::string ext = LowerExt(name);
    // Only the state and memory files of the snapshot folder are taken.
    if (!InSnapshotFolder(name) || (ext != ".vmsn" && ext != ".vmem")) continue;
    if (RestoreFile(job, source, folder, d)) failed = true;
    // The restored .vmx is never pointed outside its own folder.
    if (ext == ".vmsn" && IsValidArchiveName(d.FileName)) stateFile = name;
  }
  // stateFile is set whether or not its copy passed the checks, and with several .vmsn files the
  // last wins; when there is none this is only logged and does not fail the job.
  if (!stateFile.empty()) RewriteCheckpointFile(folder, job.sVmx, stateFile);
  else WriteToLog("Virtual machine state file is missing cannot restore to running state.");
  return failed;
}

TRestoreOutcome RestoreArchive(const TjobWorker& job, const TBackupArchiveRecord& archive) {
  // Measured against the archive's TotalSize before anything is written.
  if (!TargetFreeSpaceCheck(job, archive.TotalSize, false))
    return {"Not enough free space at selected path to restore the backup."};
  const std::string made = CreateRestoreFolder(job, archive);
  if (made.empty()) return {"Error: Restore folder not found or could not be created."};
  const std::string folder = made + PathDelim;
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(archive.ID);
  // The restore folder made above stays in place.
  if (details.empty()) return {"Error: No files to restore have been found."};

  const TJobMetaData md = TJobMetaDataReader::WasRunningWhenBackedUp(archive);
  // Only hot backups of metadata version 1.0 get the patch.
  const bool patch = md.hotBackup && md.nVersion == MetaDataVersion1_0;
  if (patch) WriteToLog("Restoring backup with broken vmsd file, will have to patch that.");
  TAppDB::BackupArchiveZeroRunningTotals(job);
  ShowJobStep(job, StepStartingRestore);
  const std::string source = IncludeTrailingPathDelimiter(archive.TargetPath);
  TRestoreOutcome outcome;
  bool hasSnapshotFiles = false;
  outcome.FilesFailed = RestoreMachineFiles(job, source, folder, details, patch, hasSnapshotFiles);
  // Runs after the first pass has copied the machine files into the folder.
  if (patch) TJobMetaDataReader::PatchHotBackupVmsdBug(job, folder);
  // RestoreSavedState returns true when any state file failed.
  if (job.JobType == jtRestoreRunning && hasSnapshotFiles && RestoreSavedState(job, source, folder, details))
    outcome.FilesFailed = true;
  return outcome;
}

// From the archive's volume to the end of the restore; an error raised while
// files are written ends the job like a message, once the volume is released.
TRestoreOutcome RestoreFromVolume(const TjobWorker& job, const TBackupArchiveRecord& archive) {
  const TAutomount mount = ConnectTargetVolume(archive.Volume);
  TRestoreOutcome outcome;
  if (!mount.bConnected) {
    outcome.Message = "Unable to connect to Volume " + archive.Volume;
  } else {
    try {
      outcome = RestoreArchive(job, archive);
    } catch (const std::exception& e) {
      // Same form as the job guard's end message.
      outcome.Message = "Error: " + ExceptionClassName(e) + ": " + e.what();
    }
  }
  // The volume is released on every path, after a caught exception too.
  DisconnectAutomountedVolume(mount);
  return outcome;
}

}  // namespace

void RestoreJob(TjobWorker& job) {
  WriteToLog(FrameBlankLine());
  WriteToLog(FrameRuleLine());
  WriteToLog("Starting Restore Job");
  StartJob(job);
  TAppDB::updateCurrentJob(true, job.ArchiveID, job.sVmx, job.JobType);
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
  TRestoreOutcome outcome;
  if (archive.ID <= 0) outcome.Message = "Error: Virtual Machine ID was not found for the archive.";
  else outcome = RestoreFromVolume(job, archive);
  // A message takes precedence over file failures; success ends with status restored, which EndJob
  // reports onward as OK.
  if (!outcome.Message.empty()) EndJob(job, jrFailed, outcome.Message);
  else if (outcome.FilesFailed) EndJob(job, jrFailed, "Restore failed tests.");
  else EndJob(job, jrRestored, "Restored");
  WriteToLog(FrameBlankLine());
  WriteToLog(FrameRuleLine());
  WriteToLog("");
}

std::string CreateRestoreFolder(const TjobWorker& job, const TBackupArchiveRecord& archive) {
  const std::string name = VMPackageName(archive.SourcePath);
  const std::string base = IncludeTrailingPathDelimiter(job.sTarget) + name;
  // The first ten characters of BackupDateTime; a shorter string is used whole.
  std::string suffix = " - backup " + archive.BackupDateTime.substr(0, 10);
  // E.g. when base + suffix and base + suffix + " (1)" both exist, the first free number is taken
  // and the suffix becomes suffix + " (2)".
  if (EntryExists(base + suffix)) {
    int n = 1;
    while (EntryExists(base + suffix + " (" + std::to_string(n) + ")")) ++n;
    suffix += " (" + std::to_string(n) + ")";
  }
  // The folder is also refused when name plus suffix is not a bare name, and MakeNewFolder fails
  // for one that exists.
  const std::string folder = base + suffix;
  // A relative path would land wherever the worker happens to run.
  if (IsAbsolutePath(job.sTarget) && IsBareArchiveName(name + suffix) && MakeNewFolder(folder)) {
    WriteToLog("Created target folder " + folder);
    // restoreChangeVMName later appends this suffix, so the folder must be made before any .vmx is
    // restored.
    RestoreNameSuffix = suffix;
    return folder;
  }
  WriteToLog("Error unable to create folder " + folder);
  RestoreNameSuffix.clear();
  return "";
}

std::string VMPackageName(const std::string& sPath) {
  // E.g. ".../Win10.vmwarevm/" gives "Win10.vmwarevm", and then "Win10".
  std::string path = TrimRight(ExcludeTrailingPathDelimiter(BackslashToSlash(sPath)));
  const size_t slash = path.rfind(PathDelim);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The test is case-sensitive, but the removal is not.
  if (name.find(".vmwarevm") != std::string::npos) name = WithoutFirst(name, ".vmwarevm");
  WriteToLog("VM package name from [" + sPath + "] is [" + name + "]");
  return name;
}

bool RestoreFile(const TjobWorker& job, const std::string& sSourceFolder, const std::string& sRestoreFolder,
                 const TBackupArchiveDetailRecord& detail) {
  const std::string dname = BackslashToSlash(detail.FileName);
  // A name that is not a valid archive name is neither copied nor reported as OK.
  if (!IsValidArchiveName(detail.FileName)) {
    WriteToLog("Error - " + dname + " is not a file of the archive, it is not restored.");
    return Failed(job, dname + " backup source file not found.");
  }
  const bool isVmx = LowerExt(dname) == ".vmx";
  std::string source = sSourceFolder + dname;
  // A .vmx is stored under its .bvn name, so the source takes that name.
  if (isVmx) source = sSourceFolder + TAppDB::ShortBvnFromVmx(source);
  if (!FileExists(source)) {
    WriteToLog("Error - file not found " + source);
    return Failed(job, dname + " backup source file not found.");
  }

  WriteToLog("Restoring file: " + source);
  ShowJobStep(job, "");
  // Reports the source size before the copy.
  TAppDB::UpdateBackupArchiveProcessingFile(job.ArchiveID, detail.FileName, FileSizeByName(source), false);
  // The copy lands in the folder under its file name alone, so a snapshot-folder file ends up in
  // the restore folder's root.
  CopyFileToFolder(source, sRestoreFolder);
  // Renames the copy back to the .vmx name; if the rename fails, the existence check below fails
  // the file.
  if (isVmx) RenameRestoredVmx(sRestoreFolder + ExtractFileName(source));
  // Counted before the checks.
  TAppDB::IncrementBackupArchiveProcessedSize(job.ArchiveID);

  // The copy is looked for without the snapshot prefix, since it landed in the folder's root.
  const std::string name = WithoutFirst(dname, kSnapshotPrefix);
  const std::string restored = sRestoreFolder + name;
  if (!FileExists(restored)) {
    WriteToLog("Error: restored file does not exist " + dname);
    return Failed(job, dname + " restored file does not exist.");
  }
  bool failed = false;
  // A size failure writes its row with the text-log flag and does not stop the sum check, so one
  // file can get two failed rows.
  if (FileSizeByName(restored) != detail.FileSize)
    failed = Failed(job, detail.FileName + " file size differs from original.", true);
  // Skipped when the line has no sum or the environment disables hashing.
  if (!detail.Hash.empty() && !EnvironmentSettings.brevane_DisableFileHash) {
    ShowJobStep(job, StepVerifyingFile(name));
    const std::string hash = FileMD5Hash(restored);
    ShowJobStep(job, "");
    if (hash != detail.Hash) {
      WriteToLog("md5 sum mismatch " + detail.FileName + " \"" + detail.Hash + "\" <> \"" + hash + "\"");
      failed = Failed(job, detail.FileName + " md5 sum failed comparison.");
    }
  }
  // Runs after the checks, so size and sum are taken of the copy as archived.
  if (isVmx) restoreChangeVMName(sRestoreFolder + dname);
  if (!failed) WriteRestoreRow(job, jrOK, detail.FileName);
  return failed;
}

void restoreChangeVMName(const std::string& sVmx) {
  if (!FileExists(sVmx)) {
    WriteToLog("Error vmx file " + sVmx + " does not exist. restoreChangeVMName");
    return;
  }
  WriteToLog("Restore change VM name to add suffix \"" + RestoreNameSuffix + "\" to the name.");
  TMachineText vmx = ReadMachineText(sVmx);
  WriteToLog("Restore change VM name - load file \"" + sVmx + "\" has " + std::to_string(vmx.Lines.size()) +
             " lines.");
  ptrdiff_t at = -1;
  // The last matching line wins.
  for (size_t i = 0; i < vmx.Lines.size(); ++i)
    if (BeginsWithKey(vmx.Lines[i], "displayname")) at = ptrdiff_t(i);
  WriteToLog("Restore change VM name - found displayName at \"" + std::to_string(at) + "\".");
  // Without a displayName line the file is left untouched.
  if (at < 0) return;
  // E.g. the line displayName = "Win10" gives "Win10", then Win10, and is written back as
  // displayName = "Win10" followed by RestoreNameSuffix.
  std::string value = WithoutFirst(WithoutFirst(TrimLeft(vmx.Lines[size_t(at)]), "displayName"), "=");
  value = TiniReader::Dequote(Trim(value));
  vmx.Lines[size_t(at)] = "displayName = \"" + value + RestoreNameSuffix + "\"";
  WriteMachineText(sVmx, vmx);
}

void RewriteCheckpointFile(const std::string& sRestoreFolder, const std::string& sVmx, const std::string& sStateFile) {
  WriteToLog("Rewriting checkpoint file.");
  const std::string stateFile = BackslashToSlash(sStateFile);
  // The state file has to come from the snapshot folder.
  if (!InSnapshotFolder(stateFile)) {
    WriteToLog("Error - snapshot state file has no subfolder " + stateFile);
    return;
  }
  // The name relative to the restore folder, where the state file was copied.
  const std::string value = WithoutFirst(stateFile, kSnapshotPrefix);
  // The .vmx is looked for in the restore folder by the file name of job.sVmx.
  const std::string file = IncludeTrailingPathDelimiter(sRestoreFolder) + ExtractFileName(sVmx);
  if (!FileExists(file)) {
    WriteToLog("Error vmx file " + file + " does not exist. RewriteCheckpointFile");
    return;
  }
  WriteToLog("Fixing checkpoint file.");
  TMachineText vmx = ReadMachineText(file);
  // Keys such as checkpoint.vmState.readOnly name something else.
  ptrdiff_t at = -1;
  for (size_t i = 0; i < vmx.Lines.size(); ++i) {
    const std::string& line = vmx.Lines[i];
    // The last matching line is the one replaced.
    if (!BeginsWithKey(line, "checkpoint.vmstate") || ContainsText(line, "checkpoint.vmstate.")) continue;
    at = ptrdiff_t(i);
    WriteToLog("Found checkpoint at line " + std::to_string(i + 1));
    WriteToLog("> " + line);
  }
  const std::string line = "checkpoint.vmState = \"" + value + "\"";
  WriteToLog("Rewriting into " + line);
  // Without a matching line the key is appended at the end.
  if (at >= 0) vmx.Lines[size_t(at)] = line;
  else vmx.Lines.push_back(line);
  WriteMachineText(file, vmx);
}

void RenameRestoredVmx(const std::string& sFile) {
  // The new name is in the same folder and comes from ShortVmxFromBvn; a failed rename is only
  // logged.
  const std::string vmx = ExtractFilePath(sFile) + TAppDB::ShortVmxFromBvn(sFile);
  if (!RenameFile(sFile, vmx)) WriteToLog("Unable to rename " + sFile + " to " + vmx);
}
