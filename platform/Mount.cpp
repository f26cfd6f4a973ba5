#include "platform/Mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Host.h"

extern char** environ;

namespace {

bool TakesCredentialsFile(const std::string& fileSystem) { return fileSystem == "cifs" || fileSystem == "smb3"; }

bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string CredentialsText(const std::string& userName, const std::string& password) {
  // Users type the Windows form "DOMAIN\user"; mount.cifs takes the domain on a line of its own.
  size_t backslash = userName.find('\\');
  std::string text = "username=" + (backslash == std::string::npos ? userName : userName.substr(backslash + 1)) + "\n";
  text += "password=" + password + "\n";
  if (backslash != std::string::npos) text += "domain=" + userName.substr(0, backslash) + "\n";
  return text;
}

bool WriteNewPrivateFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    done += size_t(n);
  }
  return ::close(fd) == 0;
}

std::vector<std::string> MountArguments(const std::string& mountProgram, const TFstabEntry& entry,
                                        const std::string& credentialsFile) {
  std::string options = entry.Options == "defaults" ? "" : entry.Options;
  if (!credentialsFile.empty()) options += (options.empty() ? "" : ",") + ("credentials=" + credentialsFile);
  std::vector<std::string> argv = {mountProgram, "-t", entry.FileSystem};
  if (!options.empty()) argv.insert(argv.end(), {"-o", options});
  argv.insert(argv.end(), {"--", entry.Source, entry.MountPoint});
  return argv;
}

}  // namespace

int RunAndWait(const std::vector<std::string>& argv, std::string& output) {
  output.clear();
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    output = std::strerror(errno);
    return -1;
  }
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  pid_t pid = 0;
  int started = ::posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (started != 0) {
    ::close(pipeEnds[0]);
    output = "Cannot run " + argv[0] + ": " + std::strerror(started);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, size_t(n));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

int MountFstabEntry(const std::string& mountProgram, const TFstabEntry& entry, const std::string& userName,
                    const std::string& password, std::string& output) {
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
