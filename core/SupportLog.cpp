/*
 * Decides where a program's log lines go and writes them. WriteToLog picks the system log for
 * programs with an AppName and the user log otherwise. WriteLogLine makes the folder and file,
 * rolls the file over once it has grown past MaxLogFileSize, and appends one stamped line ending
 * in CR LF. The folder and file names are globals that start-up fills; while a folder is empty,
 * lines sent to it are dropped.
 */
#include "core/SupportLog.h"

#include "core/BvnApp.h"
#include "platform/Clock.h"
#include "platform/Files.h"

std::string AppName;
bool DebugMode = false;
std::string UserLogFolder;
std::string UserLogFile;
std::string SystemLogFolder;
std::string SystemLogFile;

namespace {

const char* const kCreatingLine = "Creating new log...\r\n";
const char* const kRolloverLine = "Rollover new log...\r\n";

std::string CopyName(const std::string& path, int n) { return path + "." + std::to_string(n); }

}  // namespace

void WriteToLog(const std::string& text) {
  if (!AppName.empty()) WriteSystemLog(text);
  else WriteUserLog(text);
}

void WriteSystemLog(const std::string& text) {
  // In debug mode, system lines go to Debugging.log in the user log folder instead.
  if (DebugMode) WriteLogLine(UserLogFolder, "Debugging.log", text);
  else WriteLogLine(SystemLogFolder, SystemLogFile, text);
}

void WriteUserLog(const std::string& text) { WriteLogLine(UserLogFolder, UserLogFile, text); }

void WriteLogLine(const std::string& folder, const std::string& fileName, const std::string& text) {
  if (folder.empty() || !EnsureLogFolder(folder)) return;
  std::string path = folder + fileName;
  CreateIfNotExistsFile(path);
  // The rollover runs before the append, so a file grows past the limit by one line at most before
  // it is moved aside.
  RolloverLogFile(path);
  AppendFileBytes(path, LogTimeStamp() + text + "\r\n");
}

uint64_t FileSizeByName(const std::string& path) { return FileSize(path); }

bool CreateIfNotExistsFile(const std::string& path) {
  if (!FileExists(path)) AppendFileBytes(path, kCreatingLine);
  return FileExists(path);
}

bool EnsureLogFolder(const std::string& folder) {
  if (!DirectoryExists(folder)) TBvnApp::ForceDirectories(folder);
  return DirectoryExists(folder);
}

void RolloverLogFile(const std::string& path) {
  if (!FileExists(path)) {
    AppendFileBytes(path, kCreatingLine);
    return;
  }
  if (FileSizeByName(path) <= MaxLogFileSize) return;
  // Nine old copies are kept. .9 is deleted, then .8 down to .1 each move up one number; counting
  // down means no rename lands on a copy not yet moved. The live file then becomes .1.
  DeleteFile(CopyName(path, 9));
  for (int n = 8; n >= 1; --n)
    if (FileExists(CopyName(path, n))) RenameFile(CopyName(path, n), CopyName(path, n + 1));
  // A file that cannot be moved aside keeps growing rather than being emptied,
  // so no logged line is lost; the next line tries again.
  if (!RenameFile(path, CopyName(path, 1))) return;
  WriteFileBytes(path, kRolloverLine);
}

std::string LogTimeStamp() {
  std::string stamp = FormatDateTimeStamp(Now());
  // Position 10 follows the ten characters of "yyyy-mm-dd", so whatever the formatter puts between
  // date and time becomes a space.
  stamp[10] = ' ';
  return " " + stamp + " ";
}
