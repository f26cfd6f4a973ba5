#include "services/BrevaneSharedVMCtrl.h"

#include "core/AppDB.h"
#include "core/BvnApp.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/Rights.h"
#include "vmware/vmrunCommands.h"

namespace {

constexpr const char* kRequestStatus = "Q";

void LogHalted() { WriteToLog(AppName + ": " + BrevaneVersionText + " Halted."); }

std::string RequiredVersionText() {
  return "Required Worker database version " + std::to_string(RequiredDatabaseVersion);
}

std::string RegistryFolder(const std::string& name) {
  return IncludeTrailingPathDelimiter(TBvnApp::readProgramParam(name));
}

// The line logged before a task runs; empty for a task that is not served.
std::string TaskLine(const TSharedVMRecord& request) {
  switch (request.Task) {
    case svmtCreateSnapshot:
      return "create VM snapshot for " + request.Vmx;
    case svmtDeleteSnapshot:
      return "Delete VM snapshot for " + request.Vmx;
    case svmtListRunning:
      return "List running VMs ";
    case svmtListSnapshots:
      return "List snapshots for " + request.Vmx;
    case svmtToolsState:
      return "Is VMware Tools installed for " + request.Vmx + "?";
    default:
      return "";
  }
}

std::string RunTask(TSharedVMTask task, const std::string& vmx) {
  switch (task) {
    case svmtCreateSnapshot:
      return Tvmrun::createVirtualMachineSnapshot(vmx, false);
    case svmtDeleteSnapshot:
      return Tvmrun::deleteVirtualMachineSnapshot(vmx, false);
    case svmtListRunning:
      return Tvmrun::ListRunningVirtualMachines(false);
    case svmtListSnapshots:
      return Tvmrun::ListVirtualMachineSnapshots(vmx, false);
    case svmtToolsState:
      return Tvmrun::hasVirtualMachineToolsInstalledString(vmx);
    default:
      return "";
  }
}

// Points the vmrun setting at another file for one run and back afterwards.
class TVmrunOverride {
 public:
  explicit TVmrunOverride(const std::string& path) : saved_(EnvironmentSettings.workstation_vmrun) {
    EnvironmentSettings.workstation_vmrun = path;
  }
  ~TVmrunOverride() { EnvironmentSettings.workstation_vmrun = saved_; }
  TVmrunOverride(const TVmrunOverride&) = delete;
  TVmrunOverride& operator=(const TVmrunOverride&) = delete;

 private:
  std::string saved_;
};

// Every account of the shared group can write "brevane.ini" and the mailbox
// row, so as root a request runs only a vmrun, and touches only a machine's
// files (its snapshot lock folder is removed and its .vmsd copied), that no
// other account can change; a refused request gets the empty output of a
// tool that could not run. The request runs with the resolved paths, which no
// link can redirect any more. Without root the system's own rights already
// keep the service within what its account may do.
std::string RunTrusted(const TSharedVMRecord& request) {
  if (!RunsAsRoot()) return RunTask(request.Task, request.Vmx);
  const std::string tool = RootProtectedFile(EnvironmentSettings.workstation_vmrun);
  if (tool.empty()) {
    WriteToLog("File " + EnvironmentSettings.workstation_vmrun +
               " is missing or can be changed by an account other than root; vmrun is not run.");
    return "";
  }
  std::string vmx;
  if (request.Task != svmtListRunning) {
    vmx = RootProtectedFile(request.Vmx);
    if (vmx.empty()) {
      WriteToLog("The VM " + request.Vmx +
                 " is missing or its file can be changed by an account other than root; the request is not run.");
      return "";
    }
  }
  TVmrunOverride resolved(tool);
  return RunTask(request.Task, vmx);
}

}  // namespace

TServiceUnit TBrevaneSharedVMCtrl::Unit() {
  return {"BrevaneSharedVMCtrl", "Brevane Shared VM Manager",
          "The Brevane Shared VM Manager Application manages the automation API used specifically for shared "
          "virtual machines.",
          ProgramFileFolder() + SharedVMServiceProgram};
}

void TBrevaneSharedVMCtrl::ServiceAfterInstall() {
  const TServiceUnit unit = Unit();
  WriteKeyStoreValue(THive::LocalMachine, ServiceKey(unit), "Description", unit.Description);
}

bool TBrevaneSharedVMCtrl::InitializeBrevaneSharedVMCtrl() {
  AppName = "BrevaneSharedVMCtrl";
  SystemLogFile = AppName + ".log";
  SystemAppPath = RegistryFolder("SystemAppPath");
  SystemLogFolder = RegistryFolder("SystemAppLogPath");
  // As the worker does, rather than logging into the root folder.
  if (SystemLogFolder.empty()) SystemLogFolder = TempFolder();
  UserAppSupportPath = RegistryFolder("UserAppSupportPath");
  AppLibraryPath = RegistryFolder("AppLibraryPath");
  for (const std::string& line : ServiceBanner("Started Brevane Shared VM Manager")) WriteToLog(line);
  TAppDB::initSQLDatabaseObject();
  while (!OpenSQLDatabase())
    if (StopRequested()) return false;
  readEnvironmentSettings();
  return true;
}

bool TBrevaneSharedVMCtrl::OpenSQLDatabase() {
  const std::string path = IncludeTrailingPathDelimiter(UserAppSupportPath) + DatabaseFileName;
  if (!FileExists(path)) {
    WriteToLog("Error: Database not found, stopping brevaneSharedVMM.");
    WriteToLog(RequiredVersionText() + " at " + path);
    SleepBeforeSQLConnectRetry();
    LogHalted();
    return false;
  }
  TAppDB::connectToSQLDatabase();
  const int32_t version = TAppDB::SQLDatabaseVersion();
  if (version == RequiredDatabaseVersion) return true;
  WriteToLog("Error: Database version mismatch, stopping brevaneSharedVMM.");
  WriteToLog(RequiredVersionText() + " is not equal to actual database version " + std::to_string(version));
  TAppDB::disconnectSQLDatabase();
  SleepBeforeSQLConnectRetry();
  LogHalted();
  return false;
}

void TBrevaneSharedVMCtrl::SleepBeforeSQLConnectRetry() {
  for (int round = 0; round < SharedVMConnectRetryRounds; ++round) {
    Sleep(SharedVMServicePauseMs);
    if (StopRequested()) return;
  }
}

void TBrevaneSharedVMCtrl::ServiceExecute() {
  if (!InitializeBrevaneSharedVMCtrl()) return;
  // The first read comes after one pause, then one every second pause.
  for (int counter = 0; !StopRequested();) {
    if (++counter > 1) {
      const TSharedVMRecord row = TAppDB::ReadSharedVMData();
      if (row.Status == kRequestStatus) ProcessvmrunRequest(row);
      counter = 0;
    }
    Sleep(SharedVMServicePauseMs);
  }
}

void TBrevaneSharedVMCtrl::ServiceStop() { TAppDB::disconnectSQLDatabase(); }

void TBrevaneSharedVMCtrl::ProcessvmrunRequest(const TSharedVMRecord& request) {
  WriteToLog(FramedLine("  Processing a request"));
  const std::string line = TaskLine(request);
  // An unserved task keeps the row a request until the client gives up.
  if (line.empty()) return;
  WriteToLog(line);
  const std::string output = RunTrusted(request);
  // Written only while the row still holds this request: a request that the
  // client withdrew after its time-out must not get an answer.
  if (!TAppDB::AnswerSharedVMRequest(request, output))
    WriteToLog("The request was withdrawn before its answer was written.");
  WriteToLog(output);
}

int SharedVMServiceMain(const std::vector<std::string>& arguments) {
  TServiceEvents events;
  events.AfterInstall = TBrevaneSharedVMCtrl::ServiceAfterInstall;
  events.Execute = TBrevaneSharedVMCtrl::ServiceExecute;
  events.Stop = TBrevaneSharedVMCtrl::ServiceStop;
  return ServiceMain(TBrevaneSharedVMCtrl::Unit(), arguments, events);
}
