#include "services/BrevaneServiceHandler.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "core/BvnApp.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Host.h"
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

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { TBrevaneSvc::RequestStop(); }

std::string ProgramFolderParam(const std::string& name) {
  return IncludeTrailingPathDelimiter(TBvnApp::readProgramParam(name));
}

// Read anew at every start, so a moved installation is followed.
std::string WorkerPath() { return ProgramFolderParam("SystemAppPath") + WorkerProgramName; }

void WriteBanner() {
  const std::string blank = "|" + std::string(75, ' ') + "|";
  const std::string rule = "|" + std::string(75, '-') + "|";
  std::string title = "| Started Brevane Service";
  title.resize(76, ' ');
  for (const std::string& line : {blank, rule, title + "|", rule, blank}) WriteSystemLog(line);
}

bool IsSwitch(const std::string& argument, const char* name) {
  return argument.size() > 1 && (argument[0] == '/' || argument[0] == '-') &&
         SameText(argument.substr(1), name);
}

}  // namespace

void TBrevaneSvc::Install() {
  InstallServiceUnit({BrevaneServiceName, BrevaneServiceDisplayName, BrevaneServiceDescription,
                      ProgramFileFolder() + "BrevaneService"});
  TBvnApp::WriteFirstRunTag();
}

void TBrevaneSvc::Uninstall() { UninstallServiceUnit(BrevaneServiceName); }

void TBrevaneSvc::RequestStop() { stopRequested = 1; }

bool TBrevaneSvc::Terminated() { return stopRequested != 0; }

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
  WriteBanner();
  // The service uses no setting; this only logs a missing file.
  readEnvironmentSettings();
  WriteSystemLog(AppName + " " + BrevaneVersionText + " (" + std::to_string(CurrentProcessId()) + ")");
  std::string account = GetCurrentUserName();
  if (UpperCase(account) == "ROOT") {
    FbRunsAsSystem = true;
    WriteSystemLog(AppName + " service is installed as SYSTEM.");
  } else {
    WriteSystemLog(AppName + " service is installed as " + LowerCase(account));
  }
}

void TBrevaneSvc::ServiceExecute() {
  InitializeBrevaneServiceCtrl();
  int counter = 0;
  while (!Terminated()) {
    if (++counter > 1) {
      uint32_t pid = FbRunsAsSystem ? runWorkerProcessAsCurrentDesktopUser() : runWorkerProcess();
      if (pid != 0) FWorkerPID = pid;
      counter = 0;
    }
    Sleep(500);
  }
}

void TBrevaneSvc::ServiceStop() {
  if (FWorkerPID == 0) return;
  EndChild(int(FWorkerPID));
  FWorkerPID = 0;
}

// The worker is this process's child: until it is reaped here its id cannot
// pass to another process.
bool TBrevaneSvc::WorkerProcessIsRunning() { return FWorkerPID != 0 && ChildIsRunning(int(FWorkerPID)); }

uint32_t TBrevaneSvc::runWorkerProcess() {
  if (WorkerProcessIsRunning()) return 0;
  FWorkerPID = 0;
  TChildStart request;
  request.Program = WorkerPath();
  int error = 0;
  int pid = StartChild(request, error);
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
  bool install = false, uninstall = false;
  for (const std::string& argument : arguments) {
    install = install || IsSwitch(argument, "install");
    uninstall = uninstall || IsSwitch(argument, "uninstall");
  }
  if (install || uninstall) {
    try {
      if (install) TBrevaneSvc::Install();
      else TBrevaneSvc::Uninstall();
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", ExceptionClassName(e).c_str(), e.what());
      return 1;
    }
  }
  UseSharedFileModes();
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);
  TBrevaneSvc service;
  try {
    service.ServiceExecute();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Service failed on execute: %s\n", e.what());
    return 1;
  }
  service.ServiceStop();
  return 0;
}
