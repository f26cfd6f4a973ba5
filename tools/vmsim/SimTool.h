// The frame of one simulator call: read the arguments and standard input,
// load the state, apply a forced answer or run the command, print the answer
// (with CR LF when the state says so) and log the call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/vmsim/SimState.h"

struct TSimAnswer {
  std::string Output;
  int ExitCode = 0;
};

// What a forced answer is matched against.
struct TSimCommand {
  std::string Key;  // vmrun: the command word; vmcli: module and command, "Snapshot Take"
  std::string Vmx;
};

struct TSimContext {
  std::vector<std::string> Args;
  std::string Stdin;
  std::string Caller;
  TSimState State;  // saved after the command when it changed
};

struct TSimTool {
  std::string Name;  // "vmrun", "vmcli"
  bool ReadsStdin = false;
  int ErrorExitCode = 1;  // for an error the frame itself meets
  std::function<TSimCommand(const std::vector<std::string>& args)> Identify;
  std::function<TSimAnswer(TSimContext& context)> Run;
};

int RunSimulatorCall(const TSimTool& tool, int argc, char** argv);

// The file name of the program that started this process.
std::string ParentProgramName();
