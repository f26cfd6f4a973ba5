/*
 * Keeps the general settings ini in UserAppSupportPath. Read parses it into TXRSettingsData with
 * defaults for missing keys, and CreateDefaults writes a first copy only when none exists.
 * changeBackupState edits the backup switch in place.
 */
#include "core/XRSettings.h"

#include "core/IniFiles.h"
#include "core/MessageHook.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Files.h"

namespace {

constexpr const char* kSection = "General";
constexpr const char* kSupportedVersion = "1.0";

}  // namespace

std::string TXRSettings::FileName() { return UserAppSupportPath + GeneralSettingsFileName; }

TXRSettingsData TXRSettings::Read() {
  TXRSettingsData data;
  const std::string path = FileName();
  // With no file, the returned data keeps its defaults: FileExists false and backups off.
  if (!FileExists(path)) return data;
  TMemIniFile ini(path);
  data.FileExists = true;
  data.Config = path;
  data.Main.configVersion = ini.ReadString(kSection, "config.version", kSupportedVersion);
  data.Main.backupEnabled = vlBool(ini.ReadString(kSection, "Backup.Enabled", "false"));
  return data;
}

void TXRSettings::CreateDefaults() {
  const std::string path = FileName();
  if (FileExists(path)) return;
  TIniFile ini(path);
  ini.WriteString(kSection, "config.version", kSupportedVersion);
  ini.WriteString(kSection, "Backup.Enabled", "true");
}

void TXRSettings::changeBackupState(bool bSelected) {
  TIniFile ini(FileName());
  // Any config.version other than the supported one, including a missing key, leaves the file
  // unwritten.
  if (ini.ReadString(kSection, "config.version", "") == kSupportedVersion) {
    ini.WriteString(kSection, "backup.Enabled", bSelected ? "true" : "false");
    ini.UpdateFile();
    return;
  }
  if (AppName.empty()) {
    // With the file gone, the next CreateDefaults call writes a fresh default copy.
    DeleteFile(ini.FileName());
    ShowMessageBox(
        "Error: There was a problem reading the general settings file while trying to make a "
        "change.\r\nYour last change in settings is most likely ignored.\r\nPlease restart the "
        "application and try again.");
  } else {
    WriteSystemLog("Error: was not able to parse the generalSettings.ini file ");
  }
}
