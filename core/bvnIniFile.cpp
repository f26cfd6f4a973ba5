#include "core/bvnIniFile.h"

#include <exception>

#include "core/SupportLog.h"
#include "platform/Exceptions.h"

TbvnIniFile::~TbvnIniFile() {
  if (!AutoSave || !Modified()) return;
  try {
    Save();
  } catch (const std::exception& e) {
    try {
      WriteToLog("Error writing file " + FileName() + " Error Details: " + ExceptionClassName(e) +
                 "/" + e.what());
    } catch (...) {
      // A log that cannot be written either leaves nothing more to do here.
    }
  }
}
