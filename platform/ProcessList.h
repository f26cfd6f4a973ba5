// The programs running on this host, the children that this process starts
// and ends (also as another account), and the capabilities it holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TProcessEntry {
  int Pid = 0;
  std::string Name;     // the kernel's name of the program (at most 15 characters)
  std::string Program;  // argv[0] as the program was started
  unsigned Uid = 0;     // the effective user
};

// Read from /proc (program names, not /proc/<pid>/exe, which other accounts
// may not read). Processes that end during the scan are passed over.
std::vector<TProcessEntry> ProcessSnapshot();
int CurrentProcessId();
unsigned CurrentUserId();

struct TUserAccount {
  unsigned Uid = 0;
  unsigned Gid = 0;
  std::vector<unsigned> Groups;  // every group of the account, its own included
  std::string Name;
  std::string Home;
  std::string Shell;
};

// Answers false with an errno value when the account is unknown.
bool LookUpAccount(unsigned uid, TUserAccount& account, int& error);

struct TChildStart {
  std::string Program;  // started without arguments
  // "NAME=value" entries; none: this process's own environment.
  std::optional<std::vector<std::string>> Environment;
  // The account to run as; none: this process's own.
  std::optional<TUserAccount> Account;
};

// Starts the program in a session of its own with only the standard handles
// and does not wait. Answers its process id, or 0 with an errno value when it
// did not start: a child that cannot take on the account or run the program
// never runs anything.
int StartChild(const TChildStart& request, int& error);
// True while a child of this process runs; a child that has ended is reaped
// here, so its id is never mistaken for a later process's.
bool ChildIsRunning(int pid);
// Kills a child that still runs and reaps it.
void EndChild(int pid);

// Capabilities of this process by their names ("CAP_SETUID", ...).
// Answers -1 for a name that is not a capability.
int CapabilityByName(const std::string& name);
// Whether it is in the effective set; false with an errno value when the
// sets cannot be read.
bool ReadEffectiveCapability(int capability, bool& enabled, int& error);
// Raises a capability of the permitted set into the effective set.
bool EnableCapability(int capability);
