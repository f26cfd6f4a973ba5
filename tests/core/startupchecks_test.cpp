/*
 * Tests the start-up code of the worker. It covers readEnvironmentSettings filling the global
 * EnvironmentSettings from brevane.ini, ReadCommandLine filling the global folder and mode
 * variables, and InitializeWorker combining both with the key store. It also checks the settings
 * dump, detection of a player-only VMware install, the first-run tag, shutdown and the current
 * user name. All of this works on process globals, so each test sets the ones it relies on
 * (UserAppSupportPath, AppName, key-store values) before the call. Log files are compared by their
 * text part only, through LoggedTexts.
 */
#include "core/StartupChecks.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/BvnApp.h"
#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/KeyStore.h"
#include "platform/Text.h"
#include "tests/support/TestInstall.h"

namespace {

// Puts the [base] section header, with the CRLF ending the settings files use, in front of the
// lines.
std::string WithBase(const std::string& lines) { return "[base]\r\n" + lines; }

// The text of the system log without time stamps.
std::vector<std::string> LoggedTexts(const std::string& logFile) {
  std::vector<std::string> texts;
  for (const auto& line : SplitLines(TTestInstall::Read(logFile)))
    if (line.size() > 25 && line[0] == ' ') texts.push_back(line.substr(25));
  return texts;
}

}  // namespace

TEST_F(InstallTest, EnvironmentSettingsApplyDefaultsAndLimits) {
  struct Case {
    const char* name;
    std::string ini;  // empty: no file
    std::function<void(const TEnvironmentSettings&)> check;
  } cases[] = {
      {"no file", "",
       [](const TEnvironmentSettings& s) {
         // With no file the defaults apply. With an empty file, in the next case, the tool paths
         // become empty while check_localdisk stays true.
         EXPECT_EQ(s.windows_md5, "CertUtil");
         EXPECT_EQ(s.workstation_mainPath, "/usr/bin/");
         EXPECT_TRUE(s.check_localdisk);
         EXPECT_EQ(s.ShutdownSnapshot_Retries, 3);
         EXPECT_EQ(s.ShutdownSnapshot_Delay, 15);
       }},
      {"empty file", WithBase(""),
       [](const TEnvironmentSettings& s) {
         EXPECT_EQ(s.windows_md5, "");
         EXPECT_EQ(s.workstation_mainPath, "");
         EXPECT_TRUE(s.check_localdisk);
       }},
      {"limits",
       WithBase("ShutdownSnapshot.Retries=99\r\nShutdownSnapshot.Delay=-5\r\n"),
       [](const TEnvironmentSettings& s) {
         // Retries is capped at 35 and Delay is raised to 0.
         EXPECT_EQ(s.ShutdownSnapshot_Retries, 35);
         EXPECT_EQ(s.ShutdownSnapshot_Delay, 0);
       }},
      {"lower limits",
       WithBase("ShutdownSnapshot.Retries = -2\r\nShutdownSnapshot.Delay=7200\r\n"),
       [](const TEnvironmentSettings& s) {
         // Delay is capped at 3600, while a negative Retries is kept as -2.
         EXPECT_EQ(s.ShutdownSnapshot_Retries, -2);
         EXPECT_EQ(s.ShutdownSnapshot_Delay, 3600);
       }},
      {"not a number", WithBase("ShutdownSnapshot.Delay=abc\r\n"),
       [](const TEnvironmentSettings& s) { EXPECT_EQ(s.ShutdownSnapshot_Delay, 15); }},
      {"switch texts",
       WithBase("check.localdisk='Off'\r\nbrevane.DisableFileHash=\"TRUE\"\r\n"
                "brevane.SkipMissedJobs=yes\r\nShutdownSnapshot= 1 \r\n"
                "ShutdownSnapshot.IgnoreFail=' on'\r\n"),
       [](const TEnvironmentSettings& s) {
         // Quotes around values are removed. 'Off' reads false and "TRUE" and " 1 " read true,
         // while "yes" and "' on'" read false.
         EXPECT_FALSE(s.check_localdisk);
         EXPECT_TRUE(s.brevane_DisableFileHash);
         EXPECT_FALSE(s.brevane_SkipMissedJobs);
         EXPECT_TRUE(s.ShutdownSnapshot);
         EXPECT_FALSE(s.ShutdownSnapshot_IgnoreFail);
       }},
      {"present but empty switch", WithBase("check.localdisk=\r\n"),
       [](const TEnvironmentSettings& s) { EXPECT_FALSE(s.check_localdisk); }},
      {"tool paths", "[SYSTEM]\r\nWindows.Md5=/opt/md5\r\n[vmware]\r\nworkstation.vmrun=\"/usr/bin/vmrun\"\r\n",
       [](const TEnvironmentSettings& s) {
         EXPECT_EQ(s.windows_md5, "/opt/md5");
         // Section names match without regard to case, and the quotes around the vmrun path are
         // kept.
         EXPECT_EQ(s.workstation_vmrun, "\"/usr/bin/vmrun\"");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file is deleted so that each case starts from only the file its ini
    // field describes.
    DeleteFile(install.DataFolder + "brevane.ini");
    if (!c.ini.empty()) install.Write("data/brevane.ini", c.ini);
    // readEnvironmentSettings looks for brevane.ini in this folder.
    UserAppSupportPath = install.DataFolder;
    readEnvironmentSettings();
    c.check(EnvironmentSettings);
  }
}

TEST_F(InstallTest, AMissingSettingsFileIsLoggedAndClearsTheUserLogFolder) {
  install.UseAsProgram("brevaneWorker");
  readEnvironmentSettings();
  EXPECT_EQ(UserLogFolder, "");
  // A missing file clears UserLogFolder and logs exactly these two lines.
  EXPECT_EQ(LoggedTexts(install.LogFolder + "brevaneWorker.log"),
            (std::vector<std::string>{
                "brevaneWorker: readEnvironmentSettings: no file found " + install.DataFolder + "brevane.ini",
                "brevaneWorker: Falling back to defaults "}));
}

TEST(ReadCommandLine, ParsesSwitchesAndFolders) {
  struct Case {
    std::vector<std::string> args;
    bool debug, bke;
    std::string app, lib, data, backupNow;
  } cases[] = {
      {{"DEBUG", " BKE "}, true, true, "", "", "", ""},
      {{"debug", "Bke", "DEBUG=1"}, false, false, "", "", "", ""},
      {{"usrapppath=/srv/data"}, false, false, "", "", "/srv/data/", ""},
      {{" USRAPPPATH = /srv/data/ "}, false, false, "", "", "/srv/data/", ""},
      {{"apppath=/a", "libpath=/l", "apppath=/b"}, false, false, "/b/", "/l/", "", ""},
      {{"backupnow=/vm/w10/w10.vmx", "other=1"}, false, false, "", "", "", "/vm/w10/w10.vmx"},
      {{"backupnow=/vm/a=b.vmx"}, false, false, "", "", "", "/vm/a=b.vmx"},
  };
  TTestInstall install;
  // Blank key-store values keep folders that are not on the command line empty.
  WriteKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, "SystemAppPath", "");
  WriteKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, "AppLibraryPath", "");
  WriteKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, "UserAppSupportPath", "");
  for (const auto& c : cases) {
    ResetProcessGlobals();
    // Both are set true first, so each case shows that ReadCommandLine turns them false when the
    // switch is absent.
    DebugMode = BKEMode = true;
    ReadCommandLine(c.args);
    EXPECT_EQ(DebugMode, c.debug) << c.args[0];
    EXPECT_EQ(BKEMode, c.bke) << c.args[0];
    EXPECT_EQ(SystemAppPath, c.app) << c.args[0];
    EXPECT_EQ(AppLibraryPath, c.lib) << c.args[0];
    EXPECT_EQ(UserAppSupportPath, c.data) << c.args[0];
    EXPECT_EQ(BackupNowVmx, c.backupNow) << c.args[0];
  }
}

TEST_F(InstallTest, EmptyFoldersComeFromTheKeyStore) {
  // Without the blanked key-store values, the folders left off the command line are filled from
  // the key store.
  ReadCommandLine({"libpath=/l"});
  EXPECT_EQ(SystemAppPath, install.ProgramFolder);
  EXPECT_EQ(AppLibraryPath, "/l/");
  EXPECT_EQ(UserAppSupportPath, install.DataFolder);
}

TEST_F(InstallTest, WorkerStartUpFindsItsFoldersAndSettings) {
  std::string other = install.Root + "other/";
  install.Write("other/brevane.ini",
                "[base]\r\nbrevane.AppLibraryPath=/lib/here/\r\nbrevane.UserAppLogPath=" +
                    install.Root + "user/\r\n");
  AppName = "brevaneWorker";
  // The settings file found in the usrapppath folder supplies the library path and the user log
  // folder, while the system log folder comes from the key store.
  EXPECT_EQ(InitializeWorker({"usrapppath=" + other, "DEBUG"}), 1);
  EXPECT_EQ(UserAppSupportPath, other);
  EXPECT_EQ(AppLibraryPath, "/lib/here/");
  EXPECT_EQ(UserLogFolder, install.Root + "user/");
  EXPECT_EQ(UserLogFile, "brevaneWorker.log");
  EXPECT_EQ(SystemLogFolder, install.LogFolder);
  EXPECT_EQ(SystemLogFile, "brevaneWorker.log");
  EXPECT_TRUE(DebugMode);
}

TEST_F(InstallTest, WorkerLogsIntoTempWithoutALogFolderAndFindsItsLibrary) {
  // A blank log path makes the worker log into the temp folder. A blank library path falls back to
  // the program folder's Library subfolder.
  WriteKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, "SystemAppLogPath", "");
  WriteKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, "AppLibraryPath", "");
  AppName = "brevaneWorker";
  InitializeWorker({});
  EXPECT_EQ(SystemLogFolder, install.TempFolder);
  EXPECT_EQ(AppLibraryPath, install.ProgramFolder + "Library/");
  EXPECT_TRUE(FileExists(install.TempFolder + "brevaneWorker.log"));
}

TEST_F(InstallTest, SettingsDumpNamesEveryToolAndTheSwitchesThatApply) {
  install.UseAsProgram("brevaneWorker");
  install.Write("data/brevane.ini",
                "[base]\r\nbrevane.mainPath=/opt/brevane/\r\nbrevane.DisableFileHash=on\r\n"
                "ShutdownSnapshot=true\r\nShutdownSnapshot.Retries=4\r\ncheck.localdisk=0\r\n"
                "[vmware]\r\nworkstation.mainPath=/usr/bin/\r\nworkstation.vmrun=/usr/bin/vmrun\r\n"
                "[system]\r\nwindows.md5=CertUtil\r\nwindows.zip=/usr/bin/7za\r\n");
  readEnvironmentSettings();
  LogEnvironmentSettings();
  std::string p = "brevaneWorker: ";
  // The tools are listed in a fixed order, and a tool without a path prints its name with a
  // trailing space. Delay shows its default of 15 and IgnoreFail prints False, while
  // check.localdisk=0 yields the disabled line.
  EXPECT_EQ(LoggedTexts(install.LogFolder + "brevaneWorker.log"),
            (std::vector<std::string>{
                p + "vmware path /usr/bin/", p + "app bundle /opt/brevane/",
                p + "User app Support Path " + install.DataFolder, p + "vmcli ",
                p + "vmrun /usr/bin/vmrun", p + "kvm ", p + "player ", p + "rsync ", p + "tar ",
                p + "md5 CertUtil", p + "Disabled MD5 hash in settings.",
                p + "Shutdown VM Backup Snapshots enabled.", p + "Snapshot Retries 4",
                p + "Snapshot Delay between retries 15", p + "Snapshot ignore fail False",
                p + "Virtual disk check if disk is outside of the VM folder has been disabled."}));
}

TEST_F(InstallTest, PlayerOnlyWhenOnlyThePlayerIsInstalled) {
  struct Case {
    bool player, workstation, expected;
  } cases[] = {{true, false, true}, {true, true, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    // The case's index in the array gives each case its own folder.
    std::string folder = install.Root + "vmware" + std::to_string(&c - cases);
    CreateFolderPath(folder);
    if (c.player) WriteFileBytes(folder + "/vmplayer", "");
    if (c.workstation) WriteFileBytes(folder + "/vmware", "");
    // Only a folder with vmplayer and no vmware counts as player-only.
    EXPECT_EQ(IsPlayerOnly(folder), c.expected);
  }
  PlayerMode = true;
  EXPECT_EQ(VMwareProductName(), "VMware Player");
}

TEST_F(InstallTest, FirstRunTagHoldsOneLineForEveryAccount) {
  TBvnApp::WriteFirstRunTag();
  std::string tag = install.LogFolder + "firstRun.tag";
  EXPECT_EQ(TTestInstall::Read(tag), "Installing brevaneWorker\r\n");
  struct stat st;
  ASSERT_EQ(::stat(tag.c_str(), &st), 0);
  // The tag must be readable and writable by every account.
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  WriteKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, "SystemAppLogPath", "");
  // With a blank log path the tag file cannot be created.
  EXPECT_THROW(TBvnApp::WriteFirstRunTag(), EFCreateError);
}

TEST_F(InstallTest, ShutdownEndsAProgramWithAnAppNameOnly) {
  int terminated = 0;
  // Without an AppName, shutdown only calls the terminate handler. With an AppName set, it ends
  // the process with exit code 0, which EXPECT_EXIT checks in a child process.
  SetTerminateHandler([&] { ++terminated; });
  ShutdownApplication();
  EXPECT_EQ(terminated, 1);
  AppName = "brevaneWorker";
  EXPECT_EXIT(ShutdownApplication(), testing::ExitedWithCode(0), "");
}

TEST(CurrentUser, IsTheLowerCasedAccountName) {
  std::string name = GetCurrentUserName();
  EXPECT_FALSE(name.empty());
  // The name must be non-empty and already lower case.
  EXPECT_EQ(name, LowerCase(name));
}
