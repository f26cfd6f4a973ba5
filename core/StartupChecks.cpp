/*
 * Holds the worker's global settings and sets them up at start. InitializeWorker must run first:
 * it sets up the database object, reads the command line into the path globals and switches, and
 * fills missing paths from program parameters and defaults. Only then does it read the environment
 * settings file from UserAppSupportPath, so the file is looked up after usrapppath is known.
 * readEnvironmentSettings replaces EnvironmentSettings as a whole and sets AppLibraryPath and
 * UserLogFolder from it. PlayerMode is derived last from the VMware folder the settings name, and
 * ShutdownApplication disconnects the database and runs the handler from SetTerminateHandler.
 */
#include "core/StartupChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/AppDB.h"
#include "core/BvnApp.h"
#include "core/IniFiles.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Paths.h"
#include "platform/Text.h"

// Fixed at build time by the BREVANE_VERSION_TEXT macro.
const char* const BrevaneVersionText = BREVANE_VERSION_TEXT;

// These paths get a trailing delimiter when taken from the command line or from program
// parameters, and later code appends file names to them directly.
std::string SystemAppPath;
std::string AppLibraryPath;
std::string UserAppSupportPath;
// Set by InitializeWorker from IsPlayerOnly and read by VMwareProductName.
bool PlayerMode = false;
bool BKEMode = false;
std::string BackupNowVmx;
TEnvironmentSettings EnvironmentSettings;

namespace {

// Empty until SetTerminateHandler is called; ShutdownApplication skips an empty one.
std::function<void()> terminateHandler;

// Upper bounds applied when the settings file is read.
constexpr int kMaxSnapshotRetries = 35;
constexpr int kMaxSnapshotDelay = 3600;

bool ReadSwitch(const TMemIniFile& ini, const char* key, bool fallback) {
  // A key that exists but holds another word, such as "yes", reads as off, not as the fallback.
  return ini.ValueExists("base", key) ? IsSettingOn(ini.ReadString("base", key, "")) : fallback;
}

TEnvironmentSettings SettingsFromFile(const TMemIniFile& ini) {
  TEnvironmentSettings s;
  // Each text key is read through its member pointer, so adding an entry to EnvironmentTextKeys is
  // enough to load it; missing keys give empty strings.
  for (const auto& k : EnvironmentTextKeys()) s.*k.Member = ini.ReadString(k.Section, k.Key, "");
  s.brevane_DisableFileHash = ReadSwitch(ini, "brevane.DisableFileHash", false);
  s.brevane_SkipMissedJobs = ReadSwitch(ini, "brevane.SkipMissedJobs", false);
  s.ShutdownSnapshot = ReadSwitch(ini, "ShutdownSnapshot", false);
  s.ShutdownSnapshot_IgnoreFail = ReadSwitch(ini, "ShutdownSnapshot.IgnoreFail", false);
  s.check_localdisk = ReadSwitch(ini, "check.localdisk", true);
  // Retries is capped only from above at 35, while the delay is clamped to 0..3600, e.g. 5000
  // gives 3600 and -1 gives 0.
  s.ShutdownSnapshot_Retries =
      std::min(ini.ReadInteger("base", "ShutdownSnapshot.Retries", 3), kMaxSnapshotRetries);
  s.ShutdownSnapshot_Delay =
      std::clamp(ini.ReadInteger("base", "ShutdownSnapshot.Delay", 15), 0, kMaxSnapshotDelay);
  return s;
}

TEnvironmentSettings SettingsWithoutFile() {
  TEnvironmentSettings s;
  // Without a file only these two texts get values; every switch and number keeps its default from
  // TEnvironmentSettings.
  s.workstation_mainPath = DefaultVMwarePath;
  s.windows_md5 = "CertUtil";
  return s;
}

// Every dumped line goes to the system log, prefixed with the application name.
void Dump(const std::string& text) { WriteSystemLog(AppName + ": " + text); }

}  // namespace

const std::vector<TEnvironmentTextKey>& EnvironmentTextKeys() {
  using S = TEnvironmentSettings;
  // Built once, on the first call; each entry pairs a section and a key with the member that
  // receives the value.
  static const std::vector<TEnvironmentTextKey> keys = {
      {"base", "homePath", &S::homePath},
      {"base", "brevane.mainPath", &S::brevane_mainPath},
      {"base", "brevane.AppLibraryPath", &S::brevane_AppLibraryPath},
      {"base", "brevane.UserAppLogPath", &S::brevane_UserAppLogPath},
      {"vmware", "workstation.mainPath", &S::workstation_mainPath},
      {"vmware", "workstation.vmcli", &S::workstation_vmcli},
      {"vmware", "workstation.vmrun", &S::workstation_vmrun},
      {"vmware", "workstation.kvm", &S::workstation_kvm},
      {"vmware", "workstation.player", &S::workstation_player},
      {"system", "windows.rsync", &S::windows_rsync},
      {"system", "windows.tar", &S::windows_tar},
      {"system", "windows.zip", &S::windows_zip},
      {"system", "windows.unzip", &S::windows_unzip},
      {"system", "windows.md5", &S::windows_md5},
  };
  return keys;
}

bool IsSettingOn(const std::string& text) {
  std::string v = LowerCase(Trim(text));
  // One pair of matching single or double quotes is removed after trimming and lower-casing, so "
  // 'TRUE' " counts as on.
  for (char quote : {'\'', '"'})
    if (v.size() >= 2 && v.front() == quote && v.back() == quote) v = v.substr(1, v.size() - 2);
  return v == "on" || v == "true" || v == "1";
}

void readEnvironmentSettings() {
  std::string path = UserAppSupportPath + EnvironmentSettingsFileName;
  if (FileExists(path)) {
    EnvironmentSettings = SettingsFromFile(TMemIniFile(path));
    // With a file, AppLibraryPath and UserLogFolder take the file's values even when those are
    // empty, replacing any libpath given on the command line.
    AppLibraryPath = EnvironmentSettings.brevane_AppLibraryPath;
    UserLogFolder = EnvironmentSettings.brevane_UserAppLogPath;
    return;
  }
  WriteSystemLog(AppName + ": readEnvironmentSettings: no file found " + path);
  WriteSystemLog(AppName + ": Falling back to defaults ");
  // Without a file, AppLibraryPath keeps its earlier value and the user log folder is cleared.
  EnvironmentSettings = SettingsWithoutFile();
  UserLogFolder.clear();
}

void LogEnvironmentSettings() {
  const TEnvironmentSettings& s = EnvironmentSettings;
  Dump("vmware path " + s.workstation_mainPath);
  Dump("app bundle " + s.brevane_mainPath);
  Dump("User app Support Path " + UserAppSupportPath);
  Dump("vmcli " + s.workstation_vmcli);
  Dump("vmrun " + s.workstation_vmrun);
  Dump("kvm " + s.workstation_kvm);
  Dump("player " + s.workstation_player);
  Dump("rsync " + s.windows_rsync);
  Dump("tar " + s.windows_tar);
  Dump("md5 " + s.windows_md5);
  // Switches are logged only when on, snapshot details only when snapshots are enabled, and
  // check.localdisk only when it is off.
  if (s.brevane_DisableFileHash) Dump("Disabled MD5 hash in settings.");
  if (s.brevane_SkipMissedJobs) Dump("Skip Missed Jobs is enabled in settings.");
  if (s.ShutdownSnapshot) {
    Dump("Shutdown VM Backup Snapshots enabled.");
    Dump("Snapshot Retries " + std::to_string(s.ShutdownSnapshot_Retries));
    Dump("Snapshot Delay between retries " + std::to_string(s.ShutdownSnapshot_Delay));
    Dump("Snapshot ignore fail " + BoolToStr(s.ShutdownSnapshot_IgnoreFail));
  }
  if (!s.check_localdisk)
    Dump("Virtual disk check if disk is outside of the VM folder has been disabled.");
}

void ReadCommandLine(const std::vector<std::string>& arguments) {
  // The switches and BackupNowVmx are reset on every call, but the three path globals are not, so
  // a path left out keeps its earlier value until the fallback below.
  DebugMode = false;
  BKEMode = false;
  BackupNowVmx.clear();
  for (const std::string& raw : arguments) {
    std::string argument = Trim(raw);
    // Switch words must match exactly and in case after trimming, unlike keys, which are
    // lower-cased; DEBUG=x is not the switch.
    if (argument == "DEBUG") DebugMode = true;
    else if (argument == "BKE") BKEMode = true;
    size_t eq = argument.find('=');
    // The text after the first '=' is the value, e.g. "AppPath = /opt/b" gives SystemAppPath
    // "/opt/b/".
    if (eq == std::string::npos) continue;
    std::string key = LowerCase(Trim(argument.substr(0, eq)));
    std::string value = Trim(argument.substr(eq + 1));
    if (key == "apppath") SystemAppPath = IncludeTrailingPathDelimiter(value);
    else if (key == "libpath") AppLibraryPath = IncludeTrailingPathDelimiter(value);
    else if (key == "usrapppath") UserAppSupportPath = IncludeTrailingPathDelimiter(value);
    else if (key == "backupnow") BackupNowVmx = value;
  }
  // Any path that is still blank is read from the program parameter of the same name.
  for (auto [folder, name] : {std::pair{&SystemAppPath, "SystemAppPath"},
                              std::pair{&AppLibraryPath, "AppLibraryPath"},
                              std::pair{&UserAppSupportPath, "UserAppSupportPath"}})
    if (Trim(*folder).empty())
      *folder = IncludeTrailingPathDelimiter(TBvnApp::readProgramParam(name));
}

int InitializeWorker(const std::vector<std::string>& arguments) {
  TAppDB::initSQLDatabaseObject();
  ReadCommandLine(arguments);
  UserLogFile = AppName + ".log";
  // ProgramFileFolder is used only when neither apppath nor the SystemAppPath parameter gave a
  // folder.
  if (SystemAppPath.empty()) SystemAppPath = ProgramFileFolder();
  SystemLogFolder = IncludeTrailingPathDelimiter(TBvnApp::readProgramParam("SystemAppLogPath"));
  // An empty SystemAppLogPath parameter falls back to the temporary folder.
  if (SystemLogFolder.empty()) SystemLogFolder = TempFolder();
  // Defaults to the Library sub-folder beside the program; readEnvironmentSettings may replace it
  // right after.
  if (AppLibraryPath.empty()) AppLibraryPath = SystemAppPath + "Library/";
  SystemLogFile = "brevaneWorker.log";
  readEnvironmentSettings();
  if (!DirectoryExists(SystemLogFolder)) {
    TBvnApp::ForceDirectories(SystemLogFolder);
    // A folder that still cannot be created is reported on standard output only, since the log
    // folder itself is missing, and start-up goes on.
    if (!DirectoryExists(SystemLogFolder))
      std::printf("Folder %s does not exist.\n", SystemLogFolder.c_str());
  }
  PlayerMode = IsPlayerOnly(EnvironmentSettings.workstation_mainPath);
  // Always returns 1; the problems above are logged or printed, not returned.
  return 1;
}

void SetTerminateHandler(std::function<void()> handler) { terminateHandler = std::move(handler); }

void ShutdownApplication() {
  TAppDB::disconnectSQLDatabase();
  if (terminateHandler) terminateHandler();
  // The process ends only when AppName is non-empty, after streams are flushed, because _Exit
  // skips atexit handlers and stream flushing; with an empty name the call returns.
  if (!AppName.empty()) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

std::string GetCurrentUserName() { return CurrentAccountName(); }

bool IsPlayerOnly(const std::string& folder) {
  std::string f = IncludeTrailingPathDelimiter(folder);
  // A folder with vmplayer but no vmware counts as Player only; both present or both missing give
  // false.
  return FileExists(f + "vmplayer") && !FileExists(f + "vmware");
}

std::string VMwareProductName() { return PlayerMode ? "VMware Player" : "VMware Workstation"; }
