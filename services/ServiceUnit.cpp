/*
 * Installs, removes and runs a program as a service. When the folder variable is unset or empty,
 * the unit file goes to /etc/systemd/system and systemctl reloads, enables or disables it. When
 * the variable names a folder, the file is written there and systemctl is never called. Both ways
 * also write or delete the unit's key store entry. ServiceMain chooses by its first argument: an
 * install or uninstall switch does that and returns. Anything else runs the Execute event, which
 * polls a flag set by SIGTERM or SIGINT, and then always runs the Stop event.
 */
#include "services/ServiceUnit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/KeyStore.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

constexpr size_t kFrameInnerWidth = 75;
constexpr const char* kSystemUnitFolder = "/etc/systemd/system/";

// Set only by the signal handler and never cleared, so once a stop is asked every later
// StopRequested answers true.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void OnStopSignal(int) { stopRequested = 1; }

// systemd reads "%" as the start of a specifier and splits ExecStart at blanks.
std::string ExecStartValue(const std::string& program) {
  std::string escaped;
  for (char c : program) {
    // Example: "/opt/my app/50%" becomes "/opt/my app/50%%" and is then quoted because of the
    // blank.
    if (c == '%') escaped += '%';
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // Quotes are added only when a blank, tab, quote or backslash remains; a plain path is written
  // bare.
  return escaped.find_first_of(" \t\"\\") == std::string::npos ? escaped : "\"" + escaped + "\"";
}

// Values of the unit file hold one line each.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

bool UsesSystemd() {
  const char* folder = std::getenv(ServiceUnitFolderVariable);
  // An unset or empty variable means the real systemd folder and systemctl calls; any other value
  // redirects the unit file and skips systemctl.
  return !folder || !*folder;
}

void Systemctl(const std::vector<std::string>& arguments) {
  TChildProcess request;
  request.Program = "systemctl";
  request.Arguments = arguments;
  TChildResult result = RunChildProcess(request);
  std::string command = "systemctl";
  for (const std::string& a : arguments) command += " " + a;
  // A program that could not start gives code 0, while a failed run gives its exit code and
  // trimmed output.
  if (!result.Started) throw EOSError(0, command + ": " + result.StartError);
  if (result.ExitCode != 0)
    throw EOSError(result.ExitCode, command + " failed with exit code " + std::to_string(result.ExitCode) + ": " +
                                        Trim(result.Output));
}

// "/install", "-install" or "--install", in any case.
bool IsSwitch(const std::string& argument, const char* name) {
  for (const char* lead : {"/", "--", "-"})
    if (SameText(argument, std::string(lead) + name)) return true;
  return false;
}

}  // namespace

std::string ServiceUnitFolder() {
  return UsesSystemd() ? kSystemUnitFolder : IncludeTrailingPathDelimiter(std::getenv(ServiceUnitFolderVariable));
}

std::string ServiceUnitFile(const TServiceUnit& unit) { return ServiceUnitFolder() + unit.Name + ".service"; }

std::string ServiceUnitText(const TServiceUnit& unit) {
  // Started at boot, in a process of its own, as root, without dependencies
  // and without being restarted after a failure.
  return "[Unit]\n"
         "Description=" + OneLine(unit.DisplayName) + "\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + ExecStartValue(unit.Program) + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string ServiceKey(const TServiceUnit& unit) { return "\\SYSTEM\\CurrentControlSet\\Services\\" + unit.Name; }

void InstallService(const TServiceUnit& unit) {
  const std::string folder = ServiceUnitFolder();
  if (!CreateFolderPath(folder)) throw EFCreateError("Cannot create folder \"" + folder + "\".");
  // Written before systemctl runs, so daemon-reload already reads the new text.
  WriteFileAtomically(ServiceUnitFile(unit), ServiceUnitText(unit));
  WriteKeyStoreValue(THive::LocalMachine, ServiceKey(unit), "DisplayName", unit.DisplayName);
  if (!UsesSystemd()) return;
  Systemctl({"daemon-reload"});
  // Enabled without being started: the service first runs at the next boot or on an explicit
  // start.
  Systemctl({"enable", unit.Name + ".service"});
}

void UninstallService(const TServiceUnit& unit) {
  // A running service goes on until it is stopped or the host shuts down.
  if (UsesSystemd() && FileExists(ServiceUnitFile(unit))) Systemctl({"disable", unit.Name + ".service"});
  if (FileExists(ServiceUnitFile(unit)) && !DeleteFile(ServiceUnitFile(unit)))
    throw EFCreateError("Cannot delete file \"" + ServiceUnitFile(unit) + "\".");
  DeleteKeyStoreKey(THive::LocalMachine, ServiceKey(unit));
  // Reloaded after the file is gone, so systemd drops the unit.
  if (UsesSystemd()) Systemctl({"daemon-reload"});
}

void WatchStopSignals() {
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);
}

bool StopRequested() { return stopRequested != 0; }

std::string FramedLine(const std::string& text) {
  std::string inner = text;
  // Text of 75 characters or more is kept whole, and the right bar moves out. Example: "abc" gives
  // "|", then "abc" and 72 blanks, then "|".
  if (inner.size() < kFrameInnerWidth) inner.resize(kFrameInnerWidth, ' ');
  return "|" + inner + "|";
}

std::vector<std::string> ServiceBanner(const std::string& title) {
  const std::string blank = FramedLine(""), rule = "|" + std::string(kFrameInnerWidth, '-') + "|";
  return {blank, rule, FramedLine(" " + title), rule, blank};
}

int ServiceMain(const TServiceUnit& unit, const std::vector<std::string>& arguments, const TServiceEvents& events) {
  // Only the first argument counts; any other argument, or none, runs the service.
  const bool install = !arguments.empty() && IsSwitch(arguments.front(), "install");
  const bool uninstall = !arguments.empty() && IsSwitch(arguments.front(), "uninstall");
  try {
    if (install) {
      InstallService(unit);
      if (events.AfterInstall) events.AfterInstall();
      std::printf("Service %s installed.\n", unit.Name.c_str());
      return 0;
    }
    if (uninstall) {
      UninstallService(unit);
      std::printf("Service %s uninstalled.\n", unit.Name.c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    // A failure in install, uninstall or AfterInstall is printed with its exception class and
    // gives exit code 1.
    std::fprintf(stderr, "%s: %s\n", ExceptionClassName(e).c_str(), e.what());
    return 1;
  }
  // The handlers are set only on this path, so install and uninstall keep the default signal
  // behaviour.
  WatchStopSignals();
  int exitCode = 0;
  try {
    if (events.Execute) events.Execute();
  } catch (const std::exception& e) {
    // The journal keeps what a service writes to standard error.
    std::fprintf(stderr, "Service failed on execute: %s\n", e.what());
    exitCode = 1;
  }
  // Stop runs even after Execute threw, so the service's cleanup still happens.
  if (events.Stop) events.Stop();
  return exitCode;
}
