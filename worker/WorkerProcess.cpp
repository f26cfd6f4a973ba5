/*
 * Runs the worker program: it names the app, clears the restore suffix, initializes, logs the
 * start banner and checks the database before entering the tick loop. Each tick clears WorkerJob,
 * rereads the settings, rebuilds the queue every 60th tick when backups are enabled, then takes
 * the next job and dispatches it. An exception leaving the loop is printed to stdout, and the exit
 * code is 0 either way.
 */
#include "worker/WorkerProcess.h"

#include <cstdio>
#include <exception>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "worker/JobWorker.h"

int WorkerTickCounter = 0;
std::string RestoreNameSuffix;
TGeneralItem GeneralSettings;
TjobWorker WorkerJob;

namespace {

// Each frame line is this width plus two bars, so 77 characters.
constexpr size_t kFrameInnerWidth = 75;
// Scheduled work is computed into the queue every minute.
constexpr int kQueueTickInterval = 60;

void LogHalted() { WriteToLog(AppName + ": " + BrevaneVersionText + " Halted."); }

std::string RequiredVersionText() {
  return "Required Worker database version " + std::to_string(RequiredDatabaseVersion);
}

}  // namespace

std::string FrameBlankLine() { return "|" + std::string(kFrameInnerWidth, ' ') + "|"; }

std::string FrameRuleLine() { return "|" + std::string(kFrameInnerWidth, '-') + "|"; }

std::string FrameTitleLine(const std::string& title) {
  std::string inner = " " + title;
  // A title longer than 74 characters is not cut, so its line runs past 77.
  if (inner.size() < kFrameInnerWidth) inner.resize(kFrameInnerWidth, ' ');
  return "|" + inner + "|";
}

void LogFirstRun() {
  WriteToLog(FrameTitleLine("Starting brevaneWorker process"));
  std::string tag = IncludeTrailingPathDelimiter(SystemLogFolder) + FirstRunTagName;
  // The tag's presence marks the first start after install; deleting it shows the banner only
  // once, and a failed delete means it shows again next start.
  if (!FileExists(tag)) return;
  for (const std::string& line : {FrameBlankLine(), FrameRuleLine(), FrameTitleLine("first Run brevaneWorker"),
                                  FrameRuleLine(), FrameBlankLine()})
    WriteToLog(line);
  WriteToLog(AppName + " " + BrevaneVersionText);
  if (!DeleteFile(tag)) WriteToLog(FrameTitleLine("Deleting firstRun tag failed"));
}

void CheckDatabase() {
  std::string path = IncludeTrailingPathDelimiter(UserAppSupportPath) + DatabaseFileName;
  // A missing file halts before any connection is attempted.
  if (!FileExists(path)) {
    WriteToLog("Error: Database not found, stopping brevaneWorker.");
    WriteToLog(RequiredVersionText() + " at " + path);
    Sleep(DatabaseHaltPauseMs);
    LogHalted();
    // A console program has no event loop to ask: the request is the halt.
    WriteToLog("After terminate.");
    ShutdownApplication();
    return;
  }
  TAppDB::connectToSQLDatabase();
  int32_t version = TAppDB::SQLDatabaseVersion();
  if (version == RequiredDatabaseVersion) return;
  WriteToLog("Error: Database version mismatch, stopping brevaneWorker.");
  WriteToLog(RequiredVersionText() + " is not equal to actual database version " + std::to_string(version));
  // The connection is closed before halting, unlike the missing-file path, which never opened one.
  TAppDB::disconnectSQLDatabase();
  Sleep(DatabaseHaltPauseMs);
  LogHalted();
  ShutdownApplication();
}

bool BackupEnabled() {
  // Rereading each tick makes a settings change take effect within a second.
  GeneralSettings = TXRSettings::Read().Main;
  if (GeneralSettings.backupEnabled) return true;
  // Debug mode together with BKE mode counts as enabled even when backups are off.
  return DebugMode && BKEMode;
}

void WorkerTick(int i, const TJobDispatchTable& table) {
  WorkerJob = EmptyJobWorker();
  bool enabled = BackupEnabled();
  // With ticks 0 to 899, this runs at 0, 60, …, 840, so 15 times per run.
  if (enabled && i % kQueueTickInterval == 0) TAppDB::CalculateJobQueue();
  WorkerJob = GetNextJob(enabled);
  DispatchJob(WorkerJob, table);
}

int WorkerMain(const std::vector<std::string>& arguments) {
  AppName = "brevaneWorker";
  RestoreNameSuffix.clear();
  InitializeWorker(arguments);
  LogFirstRun();
  try {
    CheckDatabase();
    for (WorkerTickCounter = 0; WorkerTickCounter < WorkerTickCount; ++WorkerTickCounter) {
      WorkerTick(WorkerTickCounter);
      Sleep(WorkerTickPauseMs);
    }
    TAppDB::disconnectSQLDatabase();
  } catch (const std::exception& e) {
    std::printf("%s: %s\n", ExceptionClassName(e).c_str(), e.what());
  }
  return 0;
}
