#include "worker/CompressJob.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/JobMetaDataReader.h"
#include "core/ShellCommands.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "worker/ArchiveFiles.h"
#include "worker/BackupJob.h"
#include "worker/JobWorker.h"
#include "worker/WorkerProcess.h"

namespace {

// Relative names of a zip's file entries with their sizes.
using TZipEntries = std::map<std::string, uint64_t>;

// The archive's folder as a path to work in; "" when the row holds none
// that is absolute, so that no name is ever taken relative to the working folder.
std::string ArchiveFolder(const TBackupArchiveRecord& archive) {
  if (!IsAbsolutePath(archive.TargetPath)) return "";
  return IncludeTrailingPathDelimiter(archive.TargetPath);
}

// Extracted means a file of its own: the archiver may also have made a link.
bool IsExtractedFile(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored));
}

void RowCompress(const TjobWorker& job, int32_t eStatus, const std::string& text, bool bTextLog) {
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCompress, eStatus, llDetail, text, bTextLog);
}

void RowDecompress(const TjobWorker& job, int32_t eStatus, const std::string& text, bool bTextLog) {
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpDecompress, eStatus, llDetail, text, bTextLog);
}

void RowNotInArchive(const TjobWorker& job, TLogProcess process, const std::string& name) {
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, process, jrFailed, llDetail, name + " is not a file of the archive.",
                   true);
}

// The file entries of the zip as the archiver lists them; nothing when it
// cannot read the zip (its exit code in code, 0 when it could).
std::optional<TZipEntries> ReadZipEntries(const std::string& tool, const std::string& folder,
                                          const std::string& zipName, int& code) {
  std::string output;
  code = TShell::RunTask(tool, folder, {"l", "-slt", "-sccUTF-8", "-spd", "--", zipName}, output);
  if (code != 0 || output.empty()) return std::nullopt;
  TZipEntries entries;
  bool inEntries = false;
  std::string path;
  for (std::string line : TShell::StringLinesToStringList(output)) {
    std::erase(line, '\r');
    if (line == "----------") inEntries = true;
    if (!inEntries) continue;
    if (line.starts_with("Path = ")) path = line.substr(7);
    else if (line == "Folder = +") path.clear();
    else if (line.starts_with("Size = ") && !path.empty() && !TryStrToUInt64(line.substr(7), entries[path]))
      entries.erase(path);
  }
  return entries;
}

// The zip holds every listed file at the size it has in the folder, and the
// archiver's test reads every entry back without an error.
bool ZipHoldsListedFiles(const TjobWorker& job, const std::string& folder, const std::string& zipName,
                         const TStringList& names) {
  int code = 0;
  const std::optional<TZipEntries> entries = ReadZipEntries(EnvironmentSettings.windows_zip, folder, zipName, code);
  if (entries) {
    for (const std::string& name : names) {
      const auto entry = entries->find(name);
      if (entry != entries->end() && entry->second == FileSize(folder + name)) continue;
      WriteToLog("Error: " + zipName + " does not hold " + folder + name);
      RowCompress(job, jrFailed, zipName + " does not hold " + name + ".", false);
      return false;
    }
    std::string output;
    code = TShell::RunTask(EnvironmentSettings.windows_zip, folder, {"t", "-spd", "--", zipName}, output);
    if (code == 0) return true;
  }
  WriteToLog("Error: " + zipName + " failed its test, zip returns error " + std::to_string(code));
  RowCompress(job, jrFailed, zipName + " test failed. Error is " + std::to_string(code), false);
  return false;
}

TStringList ReadIncludeList(const std::string& path) {
  TStringList names;
  for (std::string line : TShell::StringLinesToStringList(ReadFileBytes(path).value_or(""))) {
    std::erase(line, '\r');
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// The names that the list will hold, or nothing when one of them, or the
// zip's name, cannot be used in the folder.
std::optional<TStringList> NamesToPack(const TjobWorker& job, const std::string& folder, const std::string& zipName,
                                       const TBackupArchiveDetailList& details) {
  TStringList names;
  if (FileExists(folder + JobMetaDataFileName)) names.push_back(JobMetaDataFileName);
  for (const TBackupArchiveDetailRecord& d : details) {
    if (!IsArchivedFileName(folder, d.FileName)) {
      RowNotInArchive(job, lpCompress, d.FileName);
      return std::nullopt;
    }
    names.push_back(ArchivedFileName(d.FileName));
  }
  // The zip must neither lie elsewhere nor replace a file that it packs.
  if (!IsBareArchiveName(zipName) || std::find(names.begin(), names.end(), zipName) != names.end()) {
    RowNotInArchive(job, lpCompress, zipName);
    return std::nullopt;
  }
  return names;
}

// Steps of a compress once the archive has detail lines; true when it failed.
bool CompressDetails(const TjobWorker& job, const TBackupArchiveRecord& archive,
                     const TBackupArchiveDetailList& details) {
  const std::string zipName = ChangeFileExt(ExtractFileName(job.sVmx), ".zip");
  TAppDB::BackupArchiveZeroRunningTotals(job);
  ShowJobStep(job, StepStartingCompress);
  const std::string folder = ArchiveFolder(archive);
  if (folder.empty()) {
    RowNotInArchive(job, lpCompress, archive.TargetPath);
    return true;
  }
  const std::optional<TStringList> names = NamesToPack(job, folder, zipName, details);
  if (!names) return true;
  const std::string list = folder + IncludeListFileName;
  if (FileExists(list)) DeleteFile(list);
  bool appendFailed = false;
  for (const std::string& name : *names) {
    appendFailed = AddToIncludeList(folder, IncludeListFileName, name);
    if (appendFailed) break;
  }
  bool failed = true;
  if (appendFailed) RowCompress(job, jrFailed, "Error creating include file" + list, true);
  else failed = ZipFileList(job, folder, zipName, IncludeListFileName);
  if (FileExists(list)) DeleteFile(list);
  if (failed) return true;
  // Recorded before the packed files go: a row that says "compressed" always
  // has its zip, also when the job stops while deleting.
  TAppDB::updateBackupArchiveCompressState(archive.ID, zipName, true, FileSize(folder + zipName));
  for (const std::string& name : *names)
    if (name != JobMetaDataFileName) DeleteFile(folder + name);
  const std::string snapshotFolder = folder + BackupSnapshotFolder;
  if (DirectoryExists(snapshotFolder)) RemoveFolderTree(snapshotFolder);
  return false;
}

bool CompressArchive(const TjobWorker& job) {
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
  if (archive.ID <= 0) return true;
  // A second compress would replace the zip, the only copy left.
  if (archive.bCompressed) {
    RowCompress(job, jrFailed, "Archive is already compressed into " + archive.ZipFileName + ".", true);
    return true;
  }
  const TAutomount mount = ConnectTargetVolume(archive.Volume);
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(job.ArchiveID);
  const bool failed = details.empty() || CompressDetails(job, archive, details);
  DisconnectAutomountedVolume(mount);
  return failed;
}

// A restored file must be the archived one: the size of its detail line and,
// while hashing is on, its MD5 sum. True when it failed.
bool VerifyExtractedFile(const TjobWorker& job, const std::string& folder, const TBackupArchiveDetailRecord& d) {
  const std::string name = ArchivedFileName(d.FileName);
  bool failed = false;
  if (FileSize(folder + name) != d.FileSize) {
    RowDecompress(job, jrFailed, d.FileName + " file size differs from original.", true);
    failed = true;
  }
  if (d.Hash.empty() || EnvironmentSettings.brevane_DisableFileHash) return failed;
  ShowJobStep(job, StepVerifyingFile(name));
  const std::string hash = FileMD5Hash(folder + name);
  ShowJobStep(job, "");
  if (hash == d.Hash) return failed;
  WriteToLog("md5 sum mismatch " + d.FileName + " \"" + d.Hash + "\" <> \"" + hash + "\"");
  RowDecompress(job, jrFailed, d.FileName + " md5 sum failed comparison.", false);
  return true;
}

// Extracts "job.metadata" and every archived file in line order until the
// first failure; true when one failed.
bool ExtractDetails(const TjobWorker& job, const std::string& folder, const std::string& zipName,
                    const TBackupArchiveDetailList& details) {
  // The archiver answers 0 for a name that the zip lacks, so every name is
  // looked up in its listing first.
  std::optional<TZipEntries> entries;
  if (FileExists(folder + zipName)) {
    int code = 0;
    entries = ReadZipEntries(EnvironmentSettings.windows_unzip, folder, zipName, code);
    if (!entries) {
      RowDecompress(job, jrFailed, zipName + " cannot be read. Error is " + std::to_string(code), true);
      return true;
    }
  }
  // A backup that failed has no "job.metadata", and its zip none either.
  if (entries && !entries->contains(JobMetaDataFileName)) {
    WriteToLog(zipName + " holds no " + JobMetaDataFileName + ", nothing to extract for it.");
  } else if (UnzipFile(job, folder, zipName, JobMetaDataFileName, 0)) {
    return true;
  }
  for (const TBackupArchiveDetailRecord& d : details) {
    const std::string name = ArchivedFileName(d.FileName);
    if (entries && IsValidArchiveName(d.FileName) && !entries->contains(name)) {
      WriteToLog("Error: " + zipName + " does not hold " + name);
      RowDecompress(job, jrFailed, name + " unzipped file does not exist.", false);
      return true;
    }
    if (UnzipFile(job, folder, zipName, d.FileName, d.FileSize) || VerifyExtractedFile(job, folder, d)) return true;
  }
  return false;
}

bool DecompressDetails(const TjobWorker& job, const TBackupArchiveRecord& archive,
                       const TBackupArchiveDetailList& details) {
  const std::string zipName = archive.ZipFileName;
  TAppDB::BackupArchiveZeroRunningTotals(job);
  ShowJobStep(job, StepStartingDecompress);
  const std::string folder = ArchiveFolder(archive);
  // An empty name is the archive that was never compressed: its zip is not found.
  if (folder.empty() || !(zipName.empty() || IsBareArchiveName(zipName))) {
    RowNotInArchive(job, lpDecompress, folder.empty() ? archive.TargetPath : zipName);
    return true;
  }
  if (ExtractDetails(job, folder, zipName, details)) return true;
  // Recorded before the zip goes: a row that says "compressed" always has its zip.
  TAppDB::updateBackupArchiveCompressState(archive.ID, "", false, 0);
  if (FileExists(folder + zipName)) DeleteFile(folder + zipName);
  return false;
}

bool DecompressArchive(const TjobWorker& job) {
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
  if (archive.ID <= 0) return true;
  const TAutomount mount = ConnectTargetVolume(archive.Volume);
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(job.ArchiveID);
  const bool failed = details.empty() || DecompressDetails(job, archive, details);
  DisconnectAutomountedVolume(mount);
  return failed;
}

void StartArchiveJob(const TjobWorker& job, const std::string& title) {
  WriteToLog(FrameBlankLine());
  WriteToLog(FrameRuleLine());
  WriteToLog(title);
  StartJob(job);
  TAppDB::updateCurrentJob(true, job.ArchiveID, job.sVmx, job.JobType);
}

void EndArchiveJob(const TjobWorker& job, int32_t eStatus, const std::string& sInfo) {
  EndJob(job, eStatus, sInfo);
  WriteToLog(FrameBlankLine());
  WriteToLog(FrameRuleLine());
  WriteToLog("");
}

// The percentage of the line taken from a chunk: the digits right before its
// first "%" (0 when there are none).
int32_t PercentOf(const std::string& line) {
  const std::string before = Trim(line.substr(0, line.find('%')));
  size_t digits = before.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(before[digits - 1]))) --digits;
  return StrToIntDef(before.substr(digits), 0);
}

}  // namespace

void CompressJob(TjobWorker& job) {
  StartArchiveJob(job, "Starting Zip Job");
  if (CompressArchive(job)) EndArchiveJob(job, jrFailed, "Compress failed");
  else EndArchiveJob(job, jrCompressed, "Compressed");
}

void DecompressJob(TjobWorker& job) {
  StartArchiveJob(job, "Starting Unzip Job");
  if (DecompressArchive(job)) EndArchiveJob(job, jrFailed, "Decompress failed");
  else EndArchiveJob(job, jrDecompressed, "Decompressed");
}

bool ZipFileList(const TjobWorker& job, const std::string& sFolder, const std::string& sZipName,
                 const std::string& sListName) {
  const std::string list = sFolder + sListName;
  if (!FileExists(list)) {
    WriteToLog("Error - file not found " + list);
    RowCompress(job, jrFailed, list + " compress filelist not found.", false);
    return true;
  }
  WriteToLog("Zipping files: " + list);
  const std::string zip = sFolder + sZipName;
  if (FileExists(zip)) DeleteFile(zip);
  // UTF-8 list, names taken literally (no wildcards), progress on standard
  // output and nothing else; "--" keeps a zip name with a leading "-" a name.
  const int code = RunZipTool(sZipName, sFolder,
                              {"a", "-scsUTF-8", "-spd", "-i@" + sListName, "-bsp1", "-bso0", "-bse0", "--"},
                              ZipProgress);
  if (!FileExists(zip) || code != 0) {
    WriteToLog("Error: file to compress not created " + sZipName + " zip returns error " + std::to_string(code));
    RowCompress(job, jrFailed,
                code != 0 ? sZipName + " Zip error:" + std::to_string(code) : sZipName + " file does not exist.",
                false);
    return true;
  }
  if (!ZipHoldsListedFiles(job, sFolder, sZipName, ReadIncludeList(list))) return true;
  RowCompress(job, jrOK, sZipName, false);
  return false;
}

bool CreateIfNotExistsIncludeList(const std::string& sFile) {
  if (FileExists(sFile)) return true;
  WriteToLog("CreateIfNotExistsIncludeList : Creating");
  try {
    WriteFileBytes(sFile, "");
  } catch (const std::exception& e) {
    WriteToLog(WriteErrorText(sFile, e));
  }
  const bool created = FileExists(sFile);
  WriteToLog(created ? "CreateIfNotExistsIncludeList : Created OK" : "CreateIfNotExistsIncludeList : Failed creating.");
  return created;
}

bool AddToIncludeList(const std::string& sFolder, const std::string& sListName, const std::string& sLine) {
  const std::string list = sFolder + sListName;
  if (!DirectoryExists(sFolder) || !CreateIfNotExistsIncludeList(list)) return false;
  try {
    AppendFileBytes(list, sLine + "\r\n");
  } catch (const std::exception& e) {
    WriteToLog(WriteErrorText(list, e));
    return true;
  }
  WriteToLog("Adding to Include.lst " + sLine);
  return false;
}

void ZipProgress(const std::string& sChunk) {
  // The archiver rewrites its progress line on a terminal with CR, into a
  // pipe with backspaces; both end a line here, and the blanks that wipe the
  // old text make no line.
  std::string text = sChunk;
  std::erase(text, '\n');
  for (char& c : text)
    if (c == '\r' || c == '\b') c = '\n';
  TStringList lines;
  for (const std::string& line : TShell::StringLinesToStringList(text))
    if (!Trim(line).empty()) lines.push_back(line);
  if (lines.empty()) return;
  std::string line = lines.back();
  for (size_t back = 2; line.find('%') == std::string::npos && back <= std::min<size_t>(3, lines.size()); ++back)
    line = lines[lines.size() - back];
  TAppDB::updateCurrentJobProgress(line.find('%') == std::string::npos ? 0 : PercentOf(line));
}

bool UnzipFile(const TjobWorker& job, const std::string& sFolder, const std::string& sZipName,
               const std::string& sName, uint64_t iFileSize) {
  const std::string name = ArchivedFileName(sName);
  const std::string zip = sFolder + sZipName;
  if (!FileExists(zip)) {
    WriteToLog("Error - file not found " + zip);
    RowDecompress(job, jrFailed, sZipName + " backup source file not found.", false);
    return true;
  }
  if (!IsArchivedFileName(sFolder, sName)) {
    RowNotInArchive(job, lpDecompress, sName);
    return true;
  }
  WriteToLog("UnZipping file: " + name);
  TAppDB::UpdateBackupArchiveProcessingFile(job.ArchiveID, name, iFileSize, false);
  const int code = RunUnzipTool(name, sZipName, sFolder, {"x", "-y", "-spd", "--"});
  TAppDB::IncrementBackupArchiveProcessedSize(job.ArchiveID);
  if (!IsExtractedFile(sFolder + name)) {
    WriteToLog("Error: file to decompress does not exist " + name);
    RowDecompress(job, jrFailed, name + " unzipped file does not exist.", false);
    return true;
  }
  if (code != 0) {
    RowDecompress(job, jrFailed, name + " unzip failed. Error is " + std::to_string(code), true);
    return true;
  }
  RowDecompress(job, jrOK, name, false);
  return false;
}
