// The in-memory ini file that writes itself back after a change. Callers call
// Save() where the file must reach the disk, inside their own error handling;
// the destructor only saves what is still unsaved, and never throws.
#pragma once

#include <string>

#include "core/IniFiles.h"

class TbvnIniFile : public TMemIniFile {
 public:
  explicit TbvnIniFile(const std::string& fileName) : TMemIniFile(fileName) {}
  ~TbvnIniFile() override;

  bool AutoSave = true;
};
