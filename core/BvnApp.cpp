/*
 * Wraps the key store and the platform's rights helpers. Program parameters are read and written
 * under one fixed key of the local-machine hive. Folders and files are created with rights for the
 * shared accounts. WriteFirstRunTag uses the SystemAppLogPath parameter to decide where its tag
 * file goes.
 */
#include "core/BvnApp.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/Rights.h"

const char* const BrevaneRegistryKey = "\\Software\\Halvorn Solutions\\Brevane";

std::string TBvnApp::readProgramParam(const std::string& name) {
  return ReadKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, name);
}

void TBvnApp::writeProgramParam(const std::string& name, const std::string& value) {
  WriteKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, name, value);
}

bool TBvnApp::ForceDirectories(const std::string& folder) {
  CreateFolderPath(folder);
  // The result of CreateFolderPath is not checked; existence afterwards decides. A folder that was
  // already there also returns true and has its rights granted again.
  if (!DirectoryExists(folder)) return false;
  GrantFolderWriteAccessToUsers(folder);
  return true;
}

void TBvnApp::GrantFolderWriteAccessToUsers(const std::string& folder) {
  ::GrantFolderWriteAccessToUsers(folder);
}

bool TBvnApp::CreateFileWithEveryonePermissions(const std::string& fileName) {
  return ::CreateFileWithEveryonePermissions(fileName);
}

void TBvnApp::WriteFirstRunTag() {
  std::string folder = IncludeTrailingPathDelimiter(readProgramParam("SystemAppLogPath"));
  // Without a log folder the tag would land in whatever folder the process
  // happens to run in.
  if (folder.empty())
    throw EFCreateError("Cannot create file \"firstRun.tag\". SystemAppLogPath is not set");
  std::string path = folder + "firstRun.tag";
  if (!CreateFileWithEveryonePermissions(path))
    throw EFCreateError("Cannot create file \"" + path + "\".");
  // The text is appended with a CR LF line end.
  AppendFileBytes(path, "Installing brevaneWorker\r\n");
}
