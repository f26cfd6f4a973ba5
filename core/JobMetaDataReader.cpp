/*
 * Reads and writes job.metadata, the ini record of one backup, and repairs the snapshot descriptor
 * (.vmsd) of a restored machine. Read fills a TJobMetaData through TMemIniFile, turning
 * config.version into ten-thousandths and rebuilding the file list from the [VM] keys.
 * WriteJobMetaData rebuilds the whole file through TbvnIniFile; createBackupMetaData and
 * updateBackupMetaData call it and catch and log its failures. WasRunningWhenBackedUp scans the
 * archived descriptor when the metadata is older than 1.1. PatchHotBackupVmsdBug copies the
 * descriptor to a .bak, drops the temporary snapshot's lines from that copy and writes the result
 * over the descriptor.
 */
#include "core/JobMetaDataReader.h"

#include <exception>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/MessageHook.h"
#include "core/ShellCommands.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "core/bvnIniFile.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// Each search resumes after the inserted text, so a replacement that itself contains from is not
// replaced again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Notes stay on one line of the file. "|" itself is not escaped, so a "|22"
// that the user typed comes back as a double quote; older files rely on that.
std::string EscapeNotes(std::string notes) {
  notes = ReplaceAll(notes, "\n", "|0A");
  notes = ReplaceAll(notes, "\r", "|0D");
  notes = ReplaceAll(notes, "'", "|27");
  return ReplaceAll(notes, "\"", "|22");
}

std::string UnescapeNotes(std::string notes) {
  notes = ReplaceAll(notes, "|0A", "\n");
  notes = ReplaceAll(notes, "|0D", "\r");
  notes = ReplaceAll(notes, "|27", "'");
  return ReplaceAll(notes, "|22", "\"");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number with "." into ten-thousandths, rounded at the fifth
// decimal; 0 for any other text.
TMetaDataVersion VersionNumber(const std::string& text) {
  // A whole part of 10^14 or more gives 0, which keeps whole * 10000 well within int64_t.
  const TMetaDataVersion maxWhole = 100000000000000;
  std::string s = Trim(text);
  size_t i = 0;
  // One leading sign is allowed; because the digit counter must end above zero, a bare sign or a
  // bare "." gives 0.
  bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  TMetaDataVersion whole = 0;
  size_t digits = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i, ++digits) {
    whole = whole * 10 + (s[i] - '0');
    if (whole >= maxWhole) return 0;
  }
  TMetaDataVersion fraction = 0;
  int places = 0;
  bool roundUp = false;
  if (i < s.size() && s[i] == '.') {
    // Only four decimals are kept, the fifth decides the rounding and later ones are ignored:
    // "1.23456" gives fraction 2345 and roundUp true, so the result is 12346.
    for (++i; i < s.size() && IsDigit(s[i]); ++i, ++digits) {
      if (places < 4) fraction = fraction * 10 + (s[i] - '0');
      else if (places == 4) roundUp = s[i] >= '5';
      ++places;
    }
  }
  // Any trailing text, such as "1.3a", gives 0.
  if (i != s.size() || digits == 0) return 0;
  // Pads to four decimals: "1.3" has fraction 3 in one place, which becomes 3000, and 1 * 10000 +
  // 3000 = 13000.
  for (; places < 4; ++places) fraction *= 10;
  TMetaDataVersion value = whole * 10000 + fraction + (roundUp ? 1 : 0);
  return negative ? -value : value;
}

// Only "true" or "yes", in any case and with blanks around them, count as on; anything else,
// including "1", is off.
bool IsOn(const std::string& value) {
  std::string v = LowerCase(Trim(value));
  return v == "true" || v == "yes";
}

// The entry of the [VM] keys that begin with prefix + "."; false when its
// name must not be used to build a path.
bool ReadFileEntry(const TMemIniFile& ini, const std::string& prefix, TJobFile& file) {
  file.Name = ini.ReadString("VM", prefix + ".Name", "");
  file.Hash = ini.ReadString("VM", prefix + ".md5sum", "");
  // A missing Size key reads as "0" and so parses without a log line.
  std::string size = ini.ReadString("VM", prefix + ".Size", "0");
  if (!TryStrToUInt64(size, file.Size)) {
    WriteToLog("Invalid size \"" + size + "\" of " + prefix + " in \"" + ini.FileName() + "\", read as 0");
    file.Size = 0;
  }
  if (!IsValidArchiveName(file.Name)) {
    WriteToLog("Invalid file name \"" + file.Name + "\" of " + prefix + " in \"" + ini.FileName() +
               "\", entry left out");
    return false;
  }
  file.Name = NormalizeArchiveName(file.Name);
  return true;
}

std::string WriteErrorText(const std::string& fileName, const std::string& details) {
  return "Error writing file \"" + fileName + "\" Error Details: " + details;
}

std::string ReadFileOrRaise(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) throw EInOutError("I/O error reading \"" + path + "\"");
  return *bytes;
}

std::vector<std::string> ReadLines(const std::string& path) {
  return SplitLines(DecodeText(ReadFileOrRaise(path)).Text);
}

// The lines of the descriptor that belong to the snapshot: their key begins
// with "snapshotN.". A value that merely mentions such a name (a file name of
// another snapshot) does not count.
bool BelongsToSnapshot(const std::string& line, const std::string& snapshotKey) {
  // Without "=" the whole line is the key. The snapshot key ends in "." (see
  // PatchHotBackupVmsdBug), so "snapshot1." does not match "snapshot10.uid".
  std::string key = LowerCase(Trim(line.substr(0, line.find('='))));
  return key.compare(0, snapshotKey.size(), snapshotKey) == 0;
}

// The number after key and "=": `snapshot.current = "5"` gives 5. A value
// that is not an integer is logged and counts as 0, so its line stays.
int32_t DescriptorValue(const std::string& line, const std::string& key) {
  std::string rest = line;
  // Removes the key's text and then the first "=", which leaves the quoted value: ` = "5"` becomes
  // ` "5"`, and trimming and dequoting give 5.
  rest.erase(PosText(key, rest), key.size());
  size_t eq = rest.find('=');
  if (eq != std::string::npos) rest.erase(eq, 1);
  std::string text = TiniReader::Dequote(Trim(rest));
  int32_t value = 0;
  if (TryStrToInt(text, value)) return value;
  WriteToLog("'" + text + "' is not a valid integer value, line left as it is: " + line);
  return 0;
}

std::string CounterLine(const std::string& key, int32_t value) {
  return key + " = \"" + std::to_string(value) + "\"";
}

// With one snapshot gone, the count drops by one and the current snapshot
// must name one that is still there.
void AdjustSnapshotCounters(std::vector<std::string>& lines) {
  // -1 means not seen. Only positive values replace these, so a counter line that reads 0 or is
  // not a number stays unchanged.
  int32_t maxUid = -1, newCount = -1, newCurrent = -1;
  ptrdiff_t curLine = -1;
  for (size_t j = 0; j < lines.size(); ++j) {
    const std::string t = TrimLeft(lines[j]);
    const std::string lower = LowerCase(t);
    size_t dot = t.find('.');
    std::string head = dot == std::string::npos ? std::string() : LowerCase(t.substr(0, dot));
    // head is the text before the first dot, so a line such as `snapshot1.uid = "3"` counts;
    // maxUid ends as the largest positive uid among the remaining snapshots.
    if (!head.empty() && lower.find(head + ".uid") != std::string::npos) {
      int32_t v = DescriptorValue(t, head + ".uid");
      if (v > 0 && v > maxUid) maxUid = v;
      WriteToLog("iSnapShotUID = " + std::to_string(maxUid));
    }
    if (lower.find("snapshot.current") != std::string::npos) {
      WriteToLog("Changing - " + t);
      int32_t v = DescriptorValue(t, "snapshot.current");
      if (v > 0) {
        // If several current lines have a positive value, the last one is the one adjusted below.
        curLine = ptrdiff_t(j);
        newCurrent = v - 1;
        // Both rewritten counter lines get a fixed spelling and spacing, whatever the original
        // line had.
        lines[j] = CounterLine("snapshot.current", newCurrent);
        WriteToLog("into - " + lines[j]);
      }
    }
    if (lower.find("snapshot.numsnapshots") != std::string::npos) {
      WriteToLog("Changing - " + t);
      int32_t v = DescriptorValue(t, "snapshot.numsnapshots");
      if (v > 0) {
        newCount = v - 1;
        lines[j] = CounterLine("snapshot.numSnapshots", newCount);
        WriteToLog("into - " + lines[j]);
      }
    }
  }
  // With no snapshot left, the current line is removed. Otherwise a decremented current above
  // every remaining uid is set to the largest uid: with uids 1 and 2 and current 4, the current
  // becomes 3 and then 2.
  if (newCount == 0 && curLine >= 0) {
    WriteToLog("Snapshot count = 0, dropping current snapshot line.");
    lines.erase(lines.begin() + curLine);
  } else if (maxUid >= 0 && newCurrent > maxUid && curLine >= 0) {
    WriteToLog("Current snapshot uid is adjusted from " + std::to_string(newCurrent) + " to " +
               std::to_string(maxUid));
    lines[size_t(curLine)] = CounterLine("snapshot.current", maxUid);
  }
}

// The descriptor keeps the text encoding and line ends it had.
std::string DescriptorBytes(const std::vector<std::string>& lines, const TDecodedText& original) {
  // A text without any line break counts as CR LF. Each line gets a line end, the last one
  // included, and EncodeText writes back the original encoding.
  bool crlf = original.Text.find("\r\n") != std::string::npos || original.Text.find('\n') == std::string::npos;
  std::string text;
  for (const std::string& line : lines) text += line + (crlf ? "\r\n" : "\n");
  return EncodeText(text, original.Encoding);
}

void RewriteVmsd(const std::string& source, const std::string& target, const std::string& prefix) {
  std::string p = LowerCase(prefix);
  if (!FileExists(source)) {
    WriteToLog("Error source vmsd file " + source);
    return;
  }
  WriteToLog("Going to drop snap " + p);
  // The lines come from the source copy, but the encoding comes from the target, the file that is
  // replaced.
  std::vector<std::string> lines = ReadLines(source);
  TDecodedText original = DecodeText(ReadFileOrRaise(target));
  WriteToLog("vmsd - load file \"" + source + "\" has " + std::to_string(lines.size()) + " lines.");
  std::vector<std::string> kept;
  std::string snapshotKey = Trim(p);
  for (const std::string& line : lines) {
    // Kept lines lose their leading blanks.
    std::string t = TrimLeft(line);
    if (BelongsToSnapshot(t, snapshotKey)) WriteToLog("Dropping - " + t);
    else kept.push_back(t);
  }
  // When every line belonged to the snapshot, the target is left as it was.
  if (kept.empty()) return;
  AdjustSnapshotCounters(kept);
  // The counters are adjusted only over the kept lines, and the target is written once, after all
  // changes.
  WriteFileAtomically(target, DescriptorBytes(kept, original));
}

}  // namespace

TJobMetaData TJobMetaDataReader::createEmpty() { return TJobMetaData(); }

TJobMetaData TJobMetaDataReader::Read(const std::string& sFileName) {
  TJobMetaData md = createEmpty();
  // When there is no file, the result is the empty record with FileExists false.
  if (!FileExists(sFileName)) return md;
  TMemIniFile ini(sFileName);
  md.FileExists = true;
  md.Config = sFileName;
  // A missing version reads as "0.0", so nVersion is 0, below every MetaDataVersion constant.
  md.configVersion = ini.ReadString("Job", "config.version", "0.0");
  md.nVersion = VersionNumber(md.configVersion);
  md.jobType = ini.ReadString("Job", "jobType", "");
  md.sourcePath = ini.ReadString("Job", "sourcePath", "");
  md.vmx = ini.ReadString("Job", "vmx", "");
  md.hostType = ini.ReadString("Job", "hostType", "");
  md.hostOS = ini.ReadString("Job", "hostOS", "");
  md.hostName = ini.ReadString("Job", "hostName", "");
  md.startDate = ini.ReadString("Job", "startDate", "");
  md.endDate = ini.ReadString("Job", "endDate", "");
  md.notes = UnescapeNotes(ini.ReadString("Job", "notes", ""));
  md.hotBackup = IsOn(ini.ReadString("Job", "hotBackup", "false"));

  // A new entry starts where the prefix of the key names changes, so the
  // keys of one file are expected together.
  std::string previous;
  // Keys file1.Name, file1.Size and file2.Name give two entries; if file1's keys were split by
  // file2's, file1 would be read twice. Keys whose prefix does not start with "file" are skipped
  // but still reset previous.
  for (const std::string& key : ini.ReadSection("VM")) {
    size_t dot = key.find('.');
    std::string prefix = dot == std::string::npos ? std::string() : key.substr(0, dot);
    TJobFile file;
    if (prefix.starts_with("file") && prefix != previous && ReadFileEntry(ini, prefix, file)) {
      md.Files.push_back(file);
      // TotalSize counts only the entries that were kept.
      md.TotalSize += file.Size;
    }
    previous = prefix;
  }
  return md;
}

void TJobMetaDataReader::WriteJobMetaData(const std::string& fileName, const TJobMetaData& md) {
  TbvnIniFile ini(fileName);
  // Saved below, where a failure reaches the caller.
  ini.AutoSave = false;
  // Every existing section is erased first, so the keys of files no longer in md do not survive.
  for (const std::string& section : ini.ReadSections()) ini.EraseSection(section);
  ini.WriteString("Job", "config.version", md.configVersion);
  ini.WriteString("Job", "jobType", md.jobType);
  ini.WriteString("Job", "hotBackup", md.hotBackup ? "true" : "false");
  ini.WriteString("Job", "sourcePath", md.sourcePath);
  ini.WriteString("Job", "vmx", md.vmx);
  // hostType and hostOS are always written as these fixed values; the ones in md are ignored.
  ini.WriteString("Job", "hostType", "workstation");
  ini.WriteString("Job", "hostOS", "linux");
  ini.WriteString("Job", "hostName", md.hostName);
  ini.WriteString("Job", "startDate", md.startDate);
  ini.WriteString("Job", "endDate", md.endDate);
  ini.WriteString("Job", "notes", EscapeNotes(md.notes));
  // files.Count goes into [Job]; Read does not use it and counts the [VM] entries instead.
  ini.WriteString("Job", "files.Count", std::to_string(md.Files.size()));
  for (size_t i = 0; i < md.Files.size(); ++i) {
    const TJobFile& file = md.Files[i];
    // Entries are numbered from 1 in the order of md.Files, which keeps each file's keys together
    // as Read expects.
    std::string prefix = "file" + std::to_string(i + 1);
    ini.WriteString("VM", prefix + ".Name", file.Name);
    ini.WriteString("VM", prefix + ".Size", std::to_string(file.Size));
    // An empty hash writes no md5sum key, and Read gives it back as "".
    if (!file.Hash.empty()) ini.WriteString("VM", prefix + ".md5sum", file.Hash);
  }
  // This is the only point where the file is written, and its exception goes to the caller.
  ini.Save();
}

void TJobMetaDataReader::updateBackupMetaData(const TJobMetaData& JobMD) {
  WriteToLog("updating metadata file at \"" + JobMD.Config + "\" file count = " +
             std::to_string(JobMD.Files.size()));
  // A record with no files is never written, so the existing file stays as it was.
  if (JobMD.Files.empty()) return;
  try {
    WriteJobMetaData(JobMD.Config, JobMD);
    // Only a failed write falls through to the log lines and the message below.
    return;
  } catch (const std::exception& e) {
    WriteToLog(WriteErrorText(JobMD.Config, ExceptionClassName(e) + "/" + e.what()));
  } catch (...) {
    WriteToLog(WriteErrorText(JobMD.Config, "unknown"));
  }
  WriteToLog("Error updating file " + JobMD.Config);
  // The message goes to ShowMessageBox only when AppName is empty; without a handler there, it
  // still ends up in the log.
  if (AppName.empty())
    ShowMessageBox(
        "Unable to save job metadata. This can become a problem later when you try to import your VM. Please "
        "report it.");
}

void TJobMetaDataReader::createBackupMetaData(const TjobWorker& job, TDateTime dtEnd) {
  std::string name = IncludeTrailingPathDelimiter(job.sTarget) + JobMetaDataFileName;
  TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(job.ArchiveID);
  WriteToLog("create metadata file at \"" + name + "\" file count = " + std::to_string(details.size()));
  if (details.empty()) return;
  TJobMetaData md;
  // Version 1.3 (13000) is at least MetaDataVersion1_1, so readers trust the hotBackup value of
  // this file.
  md.configVersion = "1.3";
  md.jobType = JobTypeToString(job.JobType);
  md.hotBackup = job.bHotBackup;
  md.sourcePath = ExtractFilePath(job.sVmx);
  md.vmx = job.sVmx;
  md.hostName = TShell::GetComputerName();
  md.startDate = FormatDateTimeStamp(job.dtStart);
  md.endDate = FormatDateTimeStamp(dtEnd);
  // Files follow the order of the detail rows; each row's FileName, FileSize and Hash fill Name,
  // Size and Hash.
  for (const TBackupArchiveDetailRecord& d : details) md.Files.push_back({d.FileName, d.FileSize, d.Hash});
  // The new file replaces an old one only once it is complete, so there is
  // nothing to delete first.
  std::string failure;
  try {
    WriteJobMetaData(name, md);
    return;
  } catch (const std::exception& e) {
    failure = ExceptionClassName(e) + "/" + e.what();
  } catch (...) {
    failure = "unknown";
  }
  // Besides the support log, the failure is stored as a log row of this archive.
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, 5, 2, 0, WriteErrorText(name, failure), true);
  WriteToLog("Error writing file " + name);
}

TJobMetaData TJobMetaDataReader::WasRunningWhenBackedUp(const TBackupArchiveRecord& BA) {
  std::string folder = IncludeTrailingPathDelimiter(BA.TargetPath);
  TJobMetaData md = Read(folder + JobMetaDataFileName);
  // From 1.1 on, hotBackup is taken as written; older files are checked against the archived
  // descriptor below.
  if (md.nVersion >= MetaDataVersion1_1) return md;
  TVMRecord vm = TAppDB::VMRecordforID(BA.VMID);
  // Without a machine record, or without a vmx base name, the metadata is returned as read.
  if (vm.VMID < 0) return md;
  std::string baseName = ChangeFileExt(ExtractFileName(vm.Vmx), "");
  if (baseName.empty()) return md;
  std::string vmsd = folder + baseName + ".vmsd";
  // This is cleared before the existence check, so a missing descriptor means no hot backup.
  md.hotBackup = false;
  if (!FileExists(vmsd)) return md;
  for (const std::string& line : ReadLines(vmsd))
    if (line.find(TemporarySnapshotName) != std::string::npos) md.hotBackup = true;
  return md;
}

void TJobMetaDataReader::PatchHotBackupVmsdBug(const TjobWorker& job, const std::string& sRestorePath) {
  std::string baseName = ChangeFileExt(ExtractFileName(job.sVmx), "");
  std::string vmsd, bak, line;
  if (!baseName.empty()) {
    vmsd = IncludeTrailingPathDelimiter(sRestorePath) + baseName + ".vmsd";
    if (!FileExists(vmsd)) {
      WriteToLog("vmsd file to patch not found: " + vmsd);
    } else {
      bak = vmsd + ".bak";
      WriteToLog("creating backup of vmsd file as \"" + bak + "\"");
      // The descriptor is copied to .bak before any change. RewriteVmsd reads from the copy and
      // replaces the original, and the copy stays.
      WriteFileBytes(bak, ReadFileOrRaise(vmsd));
      for (const std::string& l : ReadLines(bak))
        if (l.find(TemporarySnapshotName) != std::string::npos) line = l;
    }
  }
  size_t dot = line.find('.');
  // The prefix keeps its dot: `snapshot2.displayName = ...` gives "snapshot2.". An empty base name
  // or a missing descriptor leaves line empty, so the call ends with a log line.
  std::string prefix = dot == std::string::npos ? std::string() : line.substr(0, dot + 1);
  if (prefix.empty()) {
    WriteToLog("snapshot to remove from vmsd not found in: " + line);
    return;
  }
  WriteToLog("snapshot to remove from vmsd is: " + prefix);
  RewriteVmsd(bak, vmsd, prefix);
}
