/*
 * Keeps one brevaneWorker running. RunBrevaneService hands the unit and three events to
 * ServiceMain, whose Execute event runs ServiceExecute. That loop first sets the paths and log
 * names and notes whether the account is root. It then sleeps 500 ms per pass and tries a start
 * every second pass: as root the worker is started as the console user unless one already runs
 * there, otherwise as a child of this process. FWorkerPID is shared by the loop, the running check
 * and ServiceStop, and it only ever holds the id of a worker this service started.
 */
#include "services/BrevaneServiceHandler.h"

#include <cstdio>
#include <exception>

#include "core/BvnApp.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Host.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/ProcessList.h"
#include "platform/Rights.h"
#include "platform/Text.h"
#include "services/ServiceUnit.h"
#include "services/WinRunAs.h"

const char* const BrevaneServiceName = "BrevaneSvc";
const char* const BrevaneServiceDisplayName = "Brevane Service";
const char* const BrevaneServiceDescription =
    "The Brevane Service Application manages the background process brevaneWorker for making "
    "Virtual Machine backups.";
const char* const WorkerProgramName = "brevaneWorker";

namespace {

std::string ProgramFolderParam(const std::string& name) {
  return IncludeTrailingPathDelimiter(TBvnApp::readProgramParam(name));
}

// Read anew at every start, so a moved installation is followed.
std::string WorkerPath() { return ProgramFolderParam("SystemAppPath") + WorkerProgramName; }

}  // namespace

TServiceUnit TBrevaneSvc::Unit() {
  return {BrevaneServiceName, BrevaneServiceDisplayName, BrevaneServiceDescription,
          ProgramFileFolder() + "BrevaneService"};
}

void TBrevaneSvc::ServiceAfterInstall() {
  WriteKeyStoreValue(THive::LocalMachine, ServiceKey(Unit()), "Description", BrevaneServiceDescription);
  TBvnApp::WriteFirstRunTag();
}

void TBrevaneSvc::InitializeBrevaneServiceCtrl() {
  FbRunsAsSystem = false;
  FlimitLogWrite = 0;
  AppName = "BrevaneService";
  SystemLogFile = AppName + ".log";
  SystemAppPath = ProgramFolderParam("SystemAppPath");
  SystemLogFolder = ProgramFolderParam("SystemAppLogPath");
  // Without a log folder the service logs where the worker does then.
  if (SystemLogFolder.empty()) SystemLogFolder = TempFolder();
  UserAppSupportPath = ProgramFolderParam("UserAppSupportPath");
  AppLibraryPath = ProgramFolderParam("AppLibraryPath");
  for (const std::string& line : ServiceBanner("Started Brevane Service")) WriteSystemLog(line);
  // The service uses no setting; this only logs a missing file.
  readEnvironmentSettings();
  WriteSystemLog(AppName + " " + BrevaneVersionText + " (" + std::to_string(CurrentProcessId()) + ")");
  std::string account = GetCurrentUserName();
  // The account name is compared in upper case, so "root" and "Root" both select the start as the
  // console user.
  if (UpperCase(account) == "ROOT") {
    FbRunsAsSystem = true;
    WriteSystemLog(AppName + " service is installed as SYSTEM.");
  } else {
    WriteSystemLog(AppName + " service is installed as " + LowerCase(account));
  }
}

void TBrevaneSvc::ServiceExecute() {
  InitializeBrevaneServiceCtrl();
  // The counter goes 1, 2, 0, 1, 2: the first start is tried after one 500 ms pause, then about
  // once a second.
  int counter = 0;
  while (!StopRequested()) {
    if (++counter > 1) {
      uint32_t pid = FbRunsAsSystem ? runWorkerProcessAsCurrentDesktopUser() : runWorkerProcess();
      // A 0 answer leaves FWorkerPID as the start method set it: kept while the old worker still
      // runs, 0 after a failed start or when the console user's own worker runs.
      if (pid != 0) FWorkerPID = pid;
      counter = 0;
    }
    Sleep(500);
  }
}

void TBrevaneSvc::ServiceStop() {
  // The service has no worker of its own, so there is nothing to end.
  if (FWorkerPID == 0) return;
  EndChild(int(FWorkerPID));
  FWorkerPID = 0;
}

// The worker is this process's child: until it is reaped here its id cannot
// pass to another process.
bool TBrevaneSvc::WorkerProcessIsRunning() { return FWorkerPID != 0 && ChildIsRunning(int(FWorkerPID)); }

uint32_t TBrevaneSvc::runWorkerProcess() {
  if (WorkerProcessIsRunning()) return 0;
  // The old id is dropped before the start, so a failed start leaves 0 and ServiceStop then ends
  // nothing.
  FWorkerPID = 0;
  TChildStart request;
  request.Program = WorkerPath();
  int error = 0;
  int pid = StartChild(request, error);
  // A failed start answers 0 and the loop tries again on a later pass.
  if (pid == 0) return 0;
  WriteSystemLog("Started BrevaneWorker with PID (" + std::to_string(pid) + ").");
  return uint32_t(pid);
}

uint32_t TBrevaneSvc::runWorkerProcessAsCurrentDesktopUser() {
  if (WorkerProcessIsRunning()) return 0;
  FWorkerPID = 0;
  WriteSystemLog(AppName + " service is installed as SYSTEM.");
  // A worker that the user started is left alone and not taken over.
  if (TWinRunAs::IsProcessRunningAsDesktopUser(WorkerProgramName)) {
    // Example: a pass that finds the user's worker, then one that finds none, log "already
    // running" once and then "starting now" once; further passes in the same state log nothing.
    if (FlimitLogWrite != 2) WriteSystemLog(AppName + " already running as current desktop user.");
    FlimitLogWrite = 2;
    return 0;
  }
  if (FlimitLogWrite != 1) WriteSystemLog(AppName + " not running as current desktop user, starting now.");
  FlimitLogWrite = 1;
  uint32_t pid = TWinRunAs::runWorkerAsCurrentDesktopUser(WorkerPath());
  if (pid != 0)
    WriteSystemLog("Started BrevaneWorker with PID (" + std::to_string(pid) + ") as current Desktop user.");
  return pid;
}

int RunBrevaneService(const std::vector<std::string>& arguments) {
  UseSharedFileModes();
  TBrevaneSvc service;
  TServiceEvents events;
  events.AfterInstall = TBrevaneSvc::ServiceAfterInstall;
  // The lambdas keep a reference to the local service, which lives until ServiceMain returns after
  // running Execute and Stop on it.
  events.Execute = [&service] { service.ServiceExecute(); };
  events.Stop = [&service] { service.ServiceStop(); };
  return ServiceMain(TBrevaneSvc::Unit(), arguments, events);
}
