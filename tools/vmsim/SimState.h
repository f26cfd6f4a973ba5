// The state folder that steers the vmrun and vmcli simulators. It holds
// "state.json" (machines, forced answers, options) and "calls.log", one JSON
// line per call of either tool. The folder is named by the environment
// variable BREVANE_VMSIM_STATE; without it the tools run on an empty state
// and log nothing.
#pragma once

#include <string>
#include <vector>

constexpr const char* SimStateVariable = "BREVANE_VMSIM_STATE";
constexpr const char* SimStateFileName = "state.json";
constexpr const char* SimCallLogFileName = "calls.log";

enum class TPowerState { Off, Running, Suspended };

struct TSimMachine {
  std::string Vmx;  // the path as the tools are given it, compared exactly
  TPowerState Power = TPowerState::Off;
  // What vmrun checkToolsState answers: "running", "installed", "unknown", ...
  std::string Tools = "unknown";
  bool Encrypted = false;
  std::string PassPhrase;
  // Run by the shared-VM agent: only that program sees and drives it with vmrun.
  bool Shared = false;
};

// Replaces or delays one command of one tool.
struct TForcedAnswer {
  std::string Tool;     // "vmrun" or "vmcli"
  std::string Command;  // vmrun: the command word ("snapshot"); vmcli: "Snapshot Take"
  std::string Vmx;      // empty: every machine
  bool Replace = true;  // false: only the delay, then the command runs as usual
  std::string Output;
  int ExitCode = 0;
  int DelayMs = 0;
  int Times = 0;  // 0: every call; N: the next N calls, then the entry is gone
};

struct TSimOptions {
  bool CRLF = false;           // answers end their lines with CR LF
  bool DeltaDisks = false;     // snapshots add delta disks and repoint the .vmx
  bool LeaveVmsdLock = false;  // snapshot commands leave "<name>.vmsd.lck" behind
  std::string SharedAgent = "BrevaneSharedVMM";
};

struct TSimState {
  TSimOptions Options;
  std::vector<TSimMachine> Machines;  // in the order they were first named
  std::vector<TForcedAnswer> Forced;

  const TSimMachine* Find(const std::string& vmx) const;
  // The machine's entry, appended when it has none.
  TSimMachine& Machine(const std::string& vmx);

  // An empty state when the folder or its file is missing.
  static TSimState Load(const std::string& folder);
  void Save(const std::string& folder) const;
  std::string ToText() const;
  static TSimState FromText(const std::string& text);
};

// The folder named by BREVANE_VMSIM_STATE with a trailing "/", or "".
std::string SimStateFolder();

struct TSimCall {
  std::string Tool;
  std::vector<std::string> Argv;  // the arguments after the program
  std::string Stdin;              // the bytes read from standard input
  int ExitCode = 0;
  std::string Caller;  // file name of the parent process's program
};

// One line: {"tool":..,"argv":[..],"stdin":"<hex>","exit":n,"caller":..}.
// Arguments are written as UTF-8 texts; standard input as hex, byte for byte.
void AppendCall(const std::string& folder, const TSimCall& call);
std::vector<TSimCall> ReadCalls(const std::string& folder);
