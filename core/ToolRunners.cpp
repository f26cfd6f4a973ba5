/*
 * Formats job types, byte sizes and durations for messages, and runs the external tools named in
 * EnvironmentSettings: the hash tool for a file's MD5 sum, and the zip and unzip archivers through
 * TShell. The tool paths are read from the settings at each call, so "brevane.ini" must be loaded
 * before any of these run.
 */
#include "core/ToolRunners.h"

#include <algorithm>
#include <filesystem>

#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = KiB * KiB;
constexpr uint64_t GiB = MiB * KiB;
constexpr uint64_t TiB = GiB * KiB;
// Answered for a zero-length file without running the hash tool.
constexpr const char* kEmptyDataMD5 = "d41d8cd98f00b204e9800998ecf8427e";

// Whole units, and a tenth digit taken from the remainder in the next smaller
// unit divided by 100, shown only when it exceeds `threshold`.
std::string UnitText(uint64_t bytes, uint64_t unit, uint64_t threshold, const char* suffix) {
  uint64_t whole = bytes / unit;
  // E.g. 1677721 bytes in MB: 1677721 / 1024 = 1638, then 1638 % 1024 = 614 and 614 / 100 = 6,
  // giving "1.6 MB". For 1572864 bytes the digit is 5, which is not above the MB threshold of 5,
  // so the text is "1 MB".
  uint64_t digit = ((bytes / (unit / KiB)) % KiB) / 100;
  std::string text = std::to_string(whole);
  if (digit > threshold) text += "." + std::to_string(digit);
  return text + suffix;
}

// The hash tool's answer: exactly three lines, "md5..." / sum / "certutil:...success...".
std::string SumFromToolOutput(const std::string& output) {
  TStringList lines = TShell::StringLinesToStringList(output);
  // Anything but the three expected lines, including the tool's error text, yields "", which the
  // caller logs.
  if (lines.size() != 3 || !StartsText("md5", lines[0]) || !StartsText("certutil:", lines[2]) ||
      !ContainsText(lines[2], "success"))
    return std::string();
  std::string sum = lines[1];
  // Spaces are removed so the sum holds only the hex digits.
  std::erase(sum, ' ');
  return sum;
}

}  // namespace

std::string JobTypeToString(TJobType jobType) {
  switch (jobType) {
    case jtBackup:
    // An on-demand run reads as a backup and a running restore as a restore.
    case jtOnDemand: return "Backup";
    case jtRestore:
    case jtRestoreRunning: return "Restore";
    case jtDelete: return "Delete";
    case jtZip: return "Zip";
    case jtUnZip: return "Unzip";
    default: return std::string();
  }
}

std::string HumanReadableByteSize(uint64_t bytes) {
  // Below 1 MiB the kilobytes are truncated, so 1000 bytes read "0 kB".
  if (bytes < MiB) return std::to_string(bytes / KiB) + " kB";
  if (bytes < GiB) return UnitText(bytes, MiB, 5, " MB");
  if (bytes < TiB) return UnitText(bytes, GiB, 1, " GB");
  return UnitText(bytes, TiB, 1, " TB");
}

std::string DurationToString(int seconds) {
  if (seconds <= 300) return std::to_string(seconds) + " s";
  // The minutes are truncated: 301 seconds gives "5 min".
  return std::to_string(seconds / 60) + " min";
}

std::string FileMD5Hash(const std::string& fileName) {
  if (EnvironmentSettings.brevane_DisableFileHash) {
    WriteToLog("MD5 hash disabled.");
    return std::string();
  }
  if (!FileExists(fileName) && !DirectoryExists(fileName)) {
    WriteToLog("MD5 file/folder not found: " + fileName);
    return std::string();
  }
  if (FileSizeByName(fileName) == 0) return kEmptyDataMD5;
  std::string output;
  int code = TShell::RunScript(EnvironmentSettings.windows_md5,
                               {"-hashfile", "\"" + fileName + "\"", "MD5"}, output);
  // A positive exit code is logged, but the output is still parsed, and the "md5 hash" line is
  // logged even when the sum is empty.
  if (code > 0) WriteToLog("md5 Error " + std::to_string(code));
  std::string sum = SumFromToolOutput(output);
  if (sum.empty()) WriteToLog("Error: md5sum  " + output);
  WriteToLog("md5 hash " + Trim(sum));
  return sum;
}

void CopyFileToFolder(const std::string& fileName, const std::string& folder) {
  // Copy errors are caught here and dropped, so the caller never learns of a failed copy.
  std::error_code ignored;
  std::filesystem::copy_file(fileName, folder + ExtractFileName(fileName),
                             std::filesystem::copy_options::overwrite_existing, ignored);
}

int RunZipTool(const std::string& zipFileName, const std::string& workingFolder,
               const TScriptArguments& args, const TLaunchProcedure& progress) {
  TScriptArguments all = args;
  all.push_back(zipFileName);
  return TShell::LaunchTask(EnvironmentSettings.windows_zip, workingFolder, all, progress);
}

int RunUnzipTool(const std::string& fileName, const std::string& zipFileName,
                 const std::string& workingFolder, const TScriptArguments& args) {
  TScriptArguments all = args;
  all.push_back(zipFileName);
  all.push_back(fileName);
  std::string unused;
  // The tool's output is collected and thrown away; only the exit code reaches the caller.
  return TShell::RunTask(EnvironmentSettings.windows_unzip, workingFolder, all, unused);
}

int32_t HostUptimeMinutes() {
  // The value is clamped before narrowing so the int32_t cast cannot wrap.
  int64_t minutes = std::min<int64_t>(HostUptimeSeconds() / 60, INT32_MAX);
  WriteToLog("Host uptime is " + std::to_string(minutes) + " minutes.");
  return int32_t(minutes);
}
