/*
 * Answers host and process facts from POSIX calls and /proc; failures come back as an empty text
 * or zero, except the account lookup, which raises.
 */
#include "platform/Host.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

std::string CurrentAccountName() {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // getpwuid_r reports errors in its return value, not errno; a missing entry returns 0 with found
  // null, so ENOENT is set before raising.
  int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found) {
    errno = rc ? rc : ENOENT;
    RaiseLastOSError("user name");
  }
  return LowerCase(found->pw_name);
}

std::string HostComputerName() {
  char name[256] = {};
  // One byte is held back so the zeroed buffer keeps a terminator even when the name is cut short.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  std::string host = name;
  return host.substr(0, host.find('.'));
}

std::string ProgramFileFolder() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  return ExtractFilePath(std::string(buffer.data(), size_t(n)));
}

std::string TempFolder() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) return IncludeTrailingPathDelimiter(value);
  }
  return "/tmp/";
}

int64_t HostUptimeSeconds() {
  auto text = ReadFileBytes("/proc/uptime");
  if (!text) return 0;
  return int64_t(std::strtod(text->c_str(), nullptr));
}
