// "generalSettings.ini" in the data folder: whether scheduled backups are on.
#pragma once

#include <string>

#include "core/iniReader.h"

constexpr const char* GeneralSettingsFileName = "generalSettings.ini";

struct TGeneralItem {
  std::string configVersion;
  bool backupEnabled = false;
};

struct TXRSettingsData {
  bool FileExists = false;
  std::string Encoding;  // always empty
  std::string Config;    // the path of the file read; empty when there was none
  TGeneralItem Main;
  void Clear() { *this = TXRSettingsData(); }
};

class TXRSettings : public TiniReader {
 public:
  static std::string FileName();
  // A missing file reads as FileExists false with scheduled backups off.
  static TXRSettingsData Read();
  // Writes config.version=1.0 and Backup.Enabled=true when the file is missing.
  static void CreateDefaults();
  // Writes the switch when config.version is exactly "1.0". Otherwise the
  // desktop program deletes the file and tells the user; other programs log.
  static void changeBackupState(bool bSelected);
};
