/*
 * Tests the general settings file in the install's data folder: creating defaults, parsing the
 * backup switch and version, and rewriting the switch. SetUp points UserAppSupportPath at the data
 * folder, so every TXRSettings call resolves there, and Read reports that full path in Config.
 * When changeBackupState meets a version it does not accept, the outcome depends on which program
 * is running: in the default run the file is deleted and a message box text is raised, while under
 * another program name a log line is written and the file is kept. TearDown removes the message
 * box handler so a handler that captures test locals cannot outlive the test.
 */
#include "core/XRSettings.h"

#include "core/MessageHook.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "tests/support/TestInstall.h"

namespace {

class XRSettingsTest : public InstallTest {
 protected:
  void SetUp() override { UserAppSupportPath = install.DataFolder; }
  void TearDown() override { SetMessageBoxHandler(nullptr); }
  std::string Path() const { return install.DataFolder + "generalSettings.ini"; }
  void Write(const std::string& text) { install.Write("data/generalSettings.ini", text); }
};

TEST_F(XRSettingsTest, CreateDefaultsWritesTheFileOnlyWhenMissing) {
  TXRSettings::CreateDefaults();
  // The defaults use CRLF line ends, which the second call shows it does not rewrite over an
  // existing LF file.
  EXPECT_EQ(TTestInstall::Read(Path()), "[General]\r\nconfig.version=1.0\r\nBackup.Enabled=true\r\n");

  Write("[General]\nconfig.version=1.0\nBackup.Enabled=false\n");
  TXRSettings::CreateDefaults();
  EXPECT_EQ(TTestInstall::Read(Path()), "[General]\nconfig.version=1.0\nBackup.Enabled=false\n");
}

// Only "true" and "yes" in any case count as enabled, and spaces around '=' are allowed. "on",
// "1", an empty value, a quoted value and a missing line all read as false.
TEST_F(XRSettingsTest, Read) {
  struct Case {
    std::string line;
    bool enabled;
  } cases[] = {{"Backup.Enabled=true", true},   {"backup.enabled = Yes", true},
               {"Backup.Enabled=on", false},    {"Backup.Enabled=1", false},
               {"Backup.Enabled=", false},      {"", false},
               {"Backup.Enabled=\"true\"", false}};
  for (const auto& c : cases) {
    Write("[General]\r\n" + c.line + "\r\n");
    TXRSettingsData data = TXRSettings::Read();
    EXPECT_EQ(data.Main.backupEnabled, c.enabled) << c.line;
    EXPECT_TRUE(data.FileExists);
    EXPECT_EQ(data.Config, Path());
    // None of these files has a config.version line, yet each reads as "1.0", so an existing file
    // without the key reports "1.0".
    EXPECT_EQ(data.Main.configVersion, "1.0");
  }
  Write("[General]\r\nconfig.version=1.1\r\n");
  EXPECT_EQ(TXRSettings::Read().Main.configVersion, "1.1");

  // A missing file leaves every field at its empty default, Config included.
  DeleteFile(Path());
  TXRSettingsData missing = TXRSettings::Read();
  EXPECT_FALSE(missing.FileExists);
  EXPECT_EQ(missing.Config, "");
  EXPECT_EQ(missing.Main.configVersion, "");
  EXPECT_FALSE(missing.Main.backupEnabled);
}

TEST_F(XRSettingsTest, ChangeBackupStateWritesTheSwitch) {
  Write("[General]\r\nconfig.version=1.0\r\n");
  TXRSettings::changeBackupState(true);
  // A missing switch is appended with the key spelled "backup.Enabled", after the existing lines.
  EXPECT_EQ(TTestInstall::Read(Path()), "[General]\r\nconfig.version=1.0\r\nbackup.Enabled=true\r\n");
  EXPECT_TRUE(TXRSettings::Read().Main.backupEnabled);

  // A quoted "1.0" version is still accepted, and an existing switch line keeps its own key
  // spelling while only its value changes.
  Write("[General]\r\nconfig.version=\"1.0\"\r\nBackup.Enabled=true\r\n");
  TXRSettings::changeBackupState(false);
  EXPECT_EQ(TTestInstall::Read(Path()),
            "[General]\r\nconfig.version=\"1.0\"\r\nBackup.Enabled=false\r\n");
}

TEST_F(XRSettingsTest, AnUnknownVersionInTheDesktopDeletesTheFileAndTellsTheUser) {
  std::vector<std::string> shown;
  SetMessageBoxHandler([&](const std::string& text) { shown.push_back(text); });
  // "1.1", "1.00" and an empty version are all rejected, so the comparison is exact text against
  // "1.0".
  for (const char* version : {"1.1", "1.00", ""}) {
    Write(std::string("[General]\r\nconfig.version=") + version + "\r\nBackup.Enabled=false\r\n");
    TXRSettings::changeBackupState(true);
    EXPECT_FALSE(FileExists(Path())) << version;
    EXPECT_FALSE(TXRSettings::Read().FileExists);
  }
  TXRSettings::changeBackupState(true);  // a missing file takes the same path
  // Three rejected files plus the missing one give four messages, all with the same text.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0],
            "Error: There was a problem reading the general settings file while trying to make a "
            "change.\r\nYour last change in settings is most likely ignored.\r\n"
            "Please restart the application and try again.");
}

TEST_F(XRSettingsTest, AnUnknownVersionElsewhereIsLoggedAndTheFileKept) {
  // Running under another program name turns a rejected version into a log line instead of a
  // deletion.
  install.UseAsProgram("brevaneWorker");
  Write("[General]\r\nconfig.version=1.1\r\nBackup.Enabled=false\r\n");
  TXRSettings::changeBackupState(true);
  EXPECT_EQ(TTestInstall::Read(Path()), "[General]\r\nconfig.version=1.1\r\nBackup.Enabled=false\r\n");
  EXPECT_NE(TTestInstall::Read(SystemLogFolder + SystemLogFile)
                .find("Error: was not able to parse the generalSettings.ini file \r\n"),
            std::string::npos);
}

}  // namespace
