/*
 * Builds the mount command line for an fstab entry and runs it through RunChildProcess, collecting
 * the program's output. For cifs and smb3 with a user name or password, the credentials go into a
 * new owner-only file in a folder made by mkdtemp, and both are removed once mount has run or
 * failed to start.
 */
#include "platform/Mount.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Process.h"

namespace {

bool TakesCredentialsFile(const std::string& fileSystem) { return fileSystem == "cifs" || fileSystem == "smb3"; }

// The three-character string includes NUL, so an embedded zero byte also counts as a break.
bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string CredentialsText(const std::string& userName, const std::string& password) {
  // Users type the Windows form "DOMAIN\user"; mount.cifs takes the domain on a line of its own.
  size_t backslash = userName.find('\\');
  std::string text = "username=" + (backslash == std::string::npos ? userName : userName.substr(backslash + 1)) + "\n";
  text += "password=" + password + "\n";
  if (backslash != std::string::npos) text += "domain=" + userName.substr(0, backslash) + "\n";
  return text;
}

std::vector<std::string> MountArguments(const std::string& mountProgram, const TFstabEntry& entry,
                                        const std::string& credentialsFile) {
  // "defaults" needs no -o of its own; credentials= is appended to any other options after a
  // comma.
  std::string options = entry.Options == "defaults" ? "" : entry.Options;
  if (!credentialsFile.empty()) options += (options.empty() ? "" : ",") + ("credentials=" + credentialsFile);
  std::vector<std::string> argv = {mountProgram, "-t", entry.FileSystem};
  if (!options.empty()) argv.insert(argv.end(), {"-o", options});
  // "--" ends option parsing, so a source or folder beginning with "-" is not read as an option.
  argv.insert(argv.end(), {"--", entry.Source, entry.MountPoint});
  return argv;
}

}  // namespace

int RunAndWait(const std::vector<std::string>& argv, std::string& output) {
  TChildProcess request;
  // argv.at(0) throws std::out_of_range for an empty vector.
  request.Program = argv.at(0);
  request.Arguments.assign(argv.begin() + 1, argv.end());
  TChildResult result = RunChildProcess(request);
  if (!result.Started) {
    output = "Cannot run " + argv[0] + ": " + result.StartError;
    return -1;
  }
  output = std::move(result.Output);
  return result.ExitCode;
}

int MountFstabEntry(const std::string& mountProgram, const TFstabEntry& entry, const std::string& userName,
                    const std::string& password, std::string& output) {
  // Other file systems, or an empty user name and password, mount with the entry's own options
  // only.
  if (!TakesCredentialsFile(entry.FileSystem) || (userName.empty() && password.empty()))
    return RunAndWait(MountArguments(mountProgram, entry, ""), output);
  // A line break would add lines of its own choosing to the credentials file.
  if (HasLineBreak(userName) || HasLineBreak(password)) {
    output = "The user name or password holds a line break.";
    return -1;
  }
  std::string folder = TempFolder() + "brevane-mount-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    output = std::strerror(errno);
    return -1;
  }
  std::string file = folder + "/credentials";
  int status = -1;
  if (WriteNewPrivateFile(file, CredentialsText(userName, password)))
    status = RunAndWait(MountArguments(mountProgram, entry, file), output);
  else
    output = std::strerror(errno);
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
  return status;
}
