// What the two background services share as system services: the program
// block with its "/install" and "/uninstall" switches, the systemd unit that
// they write and remove, the service's key in the key store, the stop request
// that SIGTERM makes, and the framed lines with which a service starts its log.
//
// Without a switch a service runs in the foreground until it is asked to stop:
// that is how systemd runs it (Type=simple), and how tests run it.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TServiceUnit {
  std::string Name;         // the unit is Name + ".service"
  std::string DisplayName;  // the unit's Description=, and DisplayName in the service's key
  std::string Description;  // written into the service's key by the AfterInstall event
  std::string Program;      // the program file that the unit starts
};

struct TServiceEvents {
  // After the unit is installed; the service's key exists by then.
  std::function<void()> AfterInstall;
  // The work loop; it returns once StopRequested() is true.
  std::function<void()> Execute;
  // After Execute has returned, also when it raised.
  std::function<void()> Stop;
};

// Where units go: the folder named by BREVANE_SYSTEMD_UNIT_DIR, in which case
// systemctl is never asked (tests), else /etc/systemd/system/.
constexpr const char* ServiceUnitFolderVariable = "BREVANE_SYSTEMD_UNIT_DIR";
std::string ServiceUnitFolder();
std::string ServiceUnitFile(const TServiceUnit& unit);
std::string ServiceUnitText(const TServiceUnit& unit);
// "\SYSTEM\CurrentControlSet\Services\" + Name under HKEY_LOCAL_MACHINE.
std::string ServiceKey(const TServiceUnit& unit);

// Write (or remove) the unit and the service's key, and have systemd load
// (or forget) the unit. Raise an exception with the reason on failure.
void InstallService(const TServiceUnit& unit);
void UninstallService(const TServiceUnit& unit);

// SIGTERM (systemd's stop and shutdown) and SIGINT only set the stop request.
void WatchStopSignals();
bool StopRequested();

// "|" + text padded with blanks to 75 characters + "|": 77 characters.
std::string FramedLine(const std::string& text);
// The five lines that open a service's log: blank, rule, " " + title, rule, blank.
std::vector<std::string> ServiceBanner(const std::string& title);

// The program block: "/install" or "/uninstall" (also "--install",
// "--uninstall") and their result on the console; otherwise the service runs
// until it is stopped. An error that escapes Execute is written to standard
// error as "Service failed on execute: " + its text and gives exit code 1.
int ServiceMain(const TServiceUnit& unit, const std::vector<std::string>& arguments, const TServiceEvents& events);
