/*
 * Gives each test a private temporary installation. The constructor creates the folder tree,
 * points the registry, TEMP and XDG_DATA_HOME variables into it and writes the program's path keys
 * to the key store. Process-wide globals and injected hooks are reset both on construction and on
 * destruction, so settings from one test never carry over to the next. The destructor also deletes
 * the tree. UseAsProgram then makes the globals point at this installation's folders under a given
 * program name.
 */
#include "tests/support/TestInstall.h"

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>

#include "core/AppDB.h"
#include "core/DiskFree.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/WinNetAPI.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"

// Clears every global listed and sets each injected source, handler and limit back to null, "" or
// 0.
void ResetProcessGlobals() {
  AppName.clear();
  DebugMode = false;
  UserLogFolder.clear();
  UserLogFile.clear();
  SystemLogFolder.clear();
  SystemLogFile.clear();
  SystemAppPath.clear();
  AppLibraryPath.clear();
  UserAppSupportPath.clear();
  PlayerMode = false;
  BKEMode = false;
  BackupNowVmx.clear();
  EnvironmentSettings = TEnvironmentSettings();
  SetClock(nullptr);
  SetSleeper(nullptr);
  SetTerminateHandler(nullptr);
  SetMountInfoPath("");
  SetVolumeSpaceReader(nullptr);
  SetVolumeSpaceTimeLimit(0);
  SetShareConnector(nullptr);
  TDiskFree::SetNetworkPlacesSource(nullptr);
  SetQueueUptimeSource(nullptr);
}

TTestInstall::TTestInstall() {
  // Captured once: every installation points TEMP at a folder of its own.
  static const std::string base = [] {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return std::string(tmp && *tmp ? tmp : "/tmp");
  }();
  std::string pattern = base + "/brevane-test-XXXXXX";
  // mkdtemp fills in the XXXXXX inside pattern's own buffer and returns null on failure.
  char* made = mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("cannot create a temporary folder");
  Root = IncludeTrailingPathDelimiter(made);
  ProgramFolder = Root + "program/";
  LibraryFolder = ProgramFolder + "Library/";
  DataFolder = Root + "data/";
  LogFolder = Root + "log/";
  TempFolder = Root + "temp/";
  RegistryFile = Root + "etc/registry.ini";
  UserRegistryFile = Root + "home/registry.ini";
  for (const auto& f : {ProgramFolder, LibraryFolder, DataFolder, LogFolder, TempFolder})
    CreateFolderPath(f);
  // The overwrite flag 1 replaces values left behind by an earlier installation in the same
  // process.
  setenv("BREVANE_REGISTRY", RegistryFile.c_str(), 1);
  setenv("BREVANE_USER_REGISTRY", UserRegistryFile.c_str(), 1);
  setenv("TEMP", TempFolder.c_str(), 1);
  // Shell folders such as the network locations lie in the installation, never in the user's home.
  setenv("XDG_DATA_HOME", (Root + "home/.local/share/").c_str(), 1);
  // Removed so that a time scale from the outer environment cannot reach the tests.
  unsetenv("BREVANE_TIME_SCALE");
  const char* key = "\\Software\\Halvorn Solutions\\Brevane";
  WriteKeyStoreValue(THive::LocalMachine, key, "SystemAppPath", ProgramFolder);
  WriteKeyStoreValue(THive::LocalMachine, key, "AppLibraryPath", LibraryFolder);
  WriteKeyStoreValue(THive::LocalMachine, key, "UserAppSupportPath", DataFolder);
  WriteKeyStoreValue(THive::LocalMachine, key, "SystemAppLogPath", LogFolder);
  WriteKeyStoreValue(THive::LocalMachine, key, "CodecPasswordConstant", CodecPassword);
  ResetProcessGlobals();
}

TTestInstall::~TTestInstall() {
  ResetProcessGlobals();
  std::error_code ignored;
  // Uses the error_code overload so that a failed removal cannot throw from the destructor.
  std::filesystem::remove_all(Root, ignored);
}

// The path is relative to Root; missing parent folders are created, and the full path is returned.
std::string TTestInstall::Write(const std::string& relative, const std::string& bytes) const {
  std::string path = Root + relative;
  CreateFolderPath(ExtractFileDir(path));
  WriteFileBytes(path, bytes);
  return path;
}

// A missing or unreadable file reads as "" instead of failing.
std::string TTestInstall::Read(const std::string& path) { return ReadFileBytes(path).value_or(""); }

// Both the system log and the user log are named appName + ".log". The userlog/ folder is only
// named here and is not created.
void TTestInstall::UseAsProgram(const std::string& appName) const {
  AppName = appName;
  SystemAppPath = ProgramFolder;
  AppLibraryPath = LibraryFolder;
  UserAppSupportPath = DataFolder;
  SystemLogFolder = LogFolder;
  SystemLogFile = appName + ".log";
  UserLogFolder = Root + "userlog/";
  UserLogFile = appName + ".log";
}

std::string BuiltProgram(const std::string& name) { return std::string(BREVANE_BIN_DIR) + "/" + name; }
