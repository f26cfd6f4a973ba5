// Process-wide paths and tool settings, the environment settings file
// "brevane.ini", the worker's command line and start-up, and the orderly end
// that every program uses.
#pragma once

#include <functional>
#include <string>
#include <vector>

extern const char* const BrevaneVersionText;  // "3.0.676"

// Folders ending in "/", empty until start-up fills them.
extern std::string SystemAppPath;
extern std::string AppLibraryPath;
extern std::string UserAppSupportPath;
extern bool PlayerMode;

// The worker's command line.
extern bool BKEMode;
extern std::string BackupNowVmx;

// One member per key of "brevane.ini", named by the key with "_" for ".".
struct TEnvironmentSettings {
  std::string homePath;
  std::string brevane_mainPath;
  std::string brevane_AppLibraryPath;
  std::string brevane_UserAppLogPath;
  bool brevane_DisableFileHash = false;
  bool brevane_SkipMissedJobs = false;
  bool ShutdownSnapshot = false;
  int ShutdownSnapshot_Retries = 3;
  int ShutdownSnapshot_Delay = 15;
  bool ShutdownSnapshot_IgnoreFail = false;
  bool check_localdisk = true;
  std::string workstation_mainPath;
  std::string workstation_vmcli;
  std::string workstation_vmrun;
  std::string workstation_kvm;
  std::string workstation_player;
  std::string windows_rsync;
  std::string windows_tar;
  std::string windows_zip;
  std::string windows_unzip;
  std::string windows_md5;
};
extern TEnvironmentSettings EnvironmentSettings;

// The text keys of "brevane.ini" with their section and member, shared by the
// reader, the desktop's writer and the settings dump.
struct TEnvironmentTextKey {
  const char* Section;
  const char* Key;
  std::string TEnvironmentSettings::*Member;
};
const std::vector<TEnvironmentTextKey>& EnvironmentTextKeys();

constexpr const char* EnvironmentSettingsFileName = "brevane.ini";
// VMware's folder when "brevane.ini" is missing.
constexpr const char* DefaultVMwarePath = "/usr/bin/";

void readEnvironmentSettings();
bool IsSettingOn(const std::string& text);
void LogEnvironmentSettings();
void ReadCommandLine(const std::vector<std::string>& arguments);
int InitializeWorker(const std::vector<std::string>& arguments);
// Disconnects the database, runs the terminate handler (the desktop's event
// loop) and, in a program with an AppName, ends the process with exit code 0.
void ShutdownApplication();
void SetTerminateHandler(std::function<void()> handler);
std::string GetCurrentUserName();
bool IsPlayerOnly(const std::string& folder);
std::string VMwareProductName();
