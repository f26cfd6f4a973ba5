// Starts the worker as the user who is logged on at the console (the active
// session of seat0), in that user's environment, and tells whether a program
// already runs as that user. Its lines go to the service's log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class TWinRunAs {
 public:
  // The new process id, or 0 when nothing was started.
  static uint32_t runWorkerAsCurrentDesktopUser(const std::string& programPath);
  // A running program of that name (compared without regard to case) belongs
  // to the user of the console session.
  static bool IsProcessRunningAsDesktopUser(const std::string& fileName);
  // The same test against the account of this process.
  static bool IsProcessRunningAsCurrentUser(const std::string& fileName);
};

// Routines of the unit.
bool HasActiveSession();
bool HasPrivilege(const std::string& name);
bool EnablePrivilege(const std::string& name);
uint32_t LaunchAsConsoleUser(const std::string& programPath);
// The user of the active console session; none when nobody is logged on there.
std::optional<unsigned> ConsoleUserSid();

// A result code as text: the names of the common result codes, else "0x" and
// its hexadecimal digits.
std::string HResultToText(uint32_t code);
// An errno value for the log: "0x" and its hexadecimal digits, then the
// system's text in parentheses.
std::string OSErrorText(int code);
