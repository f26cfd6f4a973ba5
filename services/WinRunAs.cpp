/*
 * Starts a program as the user of the active seat0 session, and checks a process snapshot to see
 * whether a program already runs as that user or as this process's account.
 * runWorkerAsCurrentDesktopUser drives the launch. It first needs any active user session, then
 * makes sure each capability in kPrivileges is in effect, enabling the missing ones, and only then
 * calls LaunchAsConsoleUser. Each failure on that path writes one line to the system log and ends
 * with 0. OSErrorText and HResultToText, both built on Hex, turn error codes into log text.
 */
#include "services/WinRunAs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/SupportLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessList.h"
#include "platform/Text.h"
#include "platform/UserSession.h"

namespace {

// What starting and later ending a process of another user takes.
const char* const kPrivileges[] = {"CAP_SETGID", "CAP_SETUID", "CAP_KILL"};

// Upper-case hexadecimal without leading zeros: 5 gives "0x5" and 0x80004005 gives "0x80004005".
// The longest result takes 11 of the 16 bytes, counting the terminator.
std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", code);
  return text;
}

// The session that seat0 shows, when a user is in it: the log-in screen's
// own account does not count.
bool ConsoleSession(TLoginSession& console, int& error) {
  std::vector<TLoginSession> sessions;
  if (!ListLoginSessions(sessions, error)) return false;
  // Only the first session that matches is used. A failed listing returns false with the error
  // that ListLoginSessions set.
  for (const TLoginSession& s : sessions)
    if (s.Seat == "seat0" && s.State == "active" && s.Class == "user") {
      console = s;
      return true;
    }
  // ENXIO marks the case where the sessions were listed but none matched, so the caller's log line
  // still carries an error text.
  error = ENXIO;
  return false;
}

// The user's own environment, as a log-in would set it up; nothing of the
// service's environment reaches the user's program.
std::vector<std::string> UserEnvironment(const TUserAccount& account) {
  std::vector<std::string> environment = {
      "HOME=" + account.Home,
      "LOGNAME=" + account.Name,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "SHELL=" + account.Shell,
      "USER=" + account.Name,
  };
  std::string runtime = "/run/user/" + std::to_string(account.Uid);
  // XDG_RUNTIME_DIR is added only when that folder exists; otherwise the user gets just the five
  // fixed entries.
  if (DirectoryExists(runtime)) environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  return environment;
}

bool RunsAs(const std::string& fileName, unsigned uid) {
  // A process counts when its owner is uid and either its name or the file part of its program
  // path equals fileName.
  for (const TProcessEntry& p : ProcessSnapshot())
    if (p.Uid == uid && (SameText(p.Name, fileName) || SameText(ExtractFileName(p.Program), fileName)))
      return true;
  return false;
}

}  // namespace

std::string HResultToText(uint32_t code) {
  static const std::pair<uint32_t, const char*> named[] = {
      {0x00000000, "0x00000000 (S_OK)"},          {0x00000001, "0x00000001 (S_FALSE)"},
      {0x80004001, "0x80004001 (E_NOTIMPL)"},     {0x80004002, "0x80004002 (E_NOINTERFACE)"},
      {0x80004003, "0x80004003 (E_POINTER)"},     {0x80004004, "0x80004004 (E_ABORT)"},
      {0x80004005, "0x80004005 (E_FAIL)"},        {0x8000FFFF, "0x8000FFFF (E_UNEXPECTED)"},
      {0x80070005, "0x80070005 (E_ACCESSDENIED)"}, {0x80070006, "0x80070006 (E_HANDLE)"},
      {0x8007000E, "0x8007000E (E_OUTOFMEMORY)"}, {0x80070057, "0x80070057 (E_INVALIDARG)"},
  };
  for (const auto& [value, text] : named)
    if (value == code) return text;
  return Hex(code);
}

std::string OSErrorText(int code) { return Hex(uint32_t(code)) + " (" + std::strerror(code) + ")"; }

bool HasActiveSession() {
  std::vector<TLoginSession> sessions;
  int error = 0;
  if (!ListLoginSessions(sessions, error)) return false;
  // Unlike ConsoleSession, this accepts a session on any seat, so LaunchAsConsoleUser can still
  // fail afterwards when no session is on seat0.
  for (const TLoginSession& s : sessions)
    if (s.State == "active" && s.Class == "user") return true;
  return false;
}

bool HasPrivilege(const std::string& name) {
  int capability = CapabilityByName(name);
  // CapabilityByName returns a negative value for a name it does not know; that name is logged
  // with the EINVAL text and treated as not held.
  if (capability < 0) {
    WriteSystemLog("Error Lookup Privilege (" + OSErrorText(EINVAL) + ").");
    return false;
  }
  bool enabled = false;
  int error = 0;
  if (!ReadEffectiveCapability(capability, enabled, error)) {
    WriteSystemLog("Error getting token information (" + OSErrorText(error) + ").");
    return false;
  }
  return enabled;
}

bool EnablePrivilege(const std::string& name) {
  int capability = CapabilityByName(name);
  return capability >= 0 && EnableCapability(capability);
}

uint32_t LaunchAsConsoleUser(const std::string& programPath) {
  TLoginSession console;
  int error = 0;
  if (!ConsoleSession(console, error)) {
    WriteSystemLog("Error getting ActiveConsole SessionID (" + OSErrorText(error) + ").");
    return 0;
  }
  TChildStart request;
  request.Program = programPath;
  // The optional is given an account before LookUpAccount fills it, so *request.Account refers to
  // a real object during the call.
  request.Account.emplace();
  if (!LookUpAccount(console.Uid, *request.Account, error)) {
    WriteSystemLog("Error duplicating token (" + OSErrorText(error) + ").");
    return 0;
  }
  request.Environment = UserEnvironment(*request.Account);
  int pid = StartChild(request, error);
  if (pid == 0) WriteSystemLog("Error creating process as User (" + OSErrorText(error) + ").");
  // StartChild's 0 on failure passes straight through, so every failing path of this function
  // returns 0.
  return uint32_t(pid);
}

std::optional<unsigned> ConsoleUserSid() {
  TLoginSession console;
  int error = 0;
  if (!ConsoleSession(console, error)) return std::nullopt;
  return console.Uid;
}

uint32_t TWinRunAs::runWorkerAsCurrentDesktopUser(const std::string& programPath) {
  if (!HasActiveSession()) {
    WriteSystemLog(AppName + " No user is currently logged in, cannot run as current user.");
    return 0;
  }
  // Missing capabilities are enabled in the order of kPrivileges. The first one that cannot be
  // enabled ends the call with 0 before anything is started.
  for (const std::string name : kPrivileges) {
    if (HasPrivilege(name)) continue;
    WriteSystemLog("We do not have " + name + ", will try to set it now.");
    if (!EnablePrivilege(name)) {
      WriteSystemLog("Failed to set " + name + ", not able to run under current user.");
      return 0;
    }
    WriteSystemLog("Success setting " + name + ".");
  }
  return LaunchAsConsoleUser(programPath);
}

bool TWinRunAs::IsProcessRunningAsDesktopUser(const std::string& fileName) {
  std::optional<unsigned> uid = ConsoleUserSid();
  return uid && RunsAs(fileName, *uid);
}

bool TWinRunAs::IsProcessRunningAsCurrentUser(const std::string& fileName) {
  return RunsAs(fileName, CurrentUserId());
}
