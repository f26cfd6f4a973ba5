/*
 * Drives the vmrun and vmcli simulators through a state folder under the test install. The
 * constructor creates the folder, saves a default state into it and exports its path in the
 * variable the simulators read, and the destructor removes that variable again. Every setter goes
 * through Edit, which loads the whole state, applies one change and saves it back. Readers such as
 * Power, State and Calls load a fresh copy on each call, so they see what the simulator processes
 * wrote since the last edit.
 */
#include "tests/support/VMwareSimulator.h"

#include <cstdlib>

#include "core/StartupChecks.h"
#include "platform/Files.h"
#include "tools/vmsim/SimMachine.h"
#include "tools/vmsim/SimSnapshots.h"

// Saving a default state before anything else gives a simulator started with no setter called a
// state to load; the final argument 1 lets setenv overwrite a value left in this process by an
// earlier simulator object.
TVMwareSimulator::TVMwareSimulator(const TTestInstall& install) : folder_(install.Root + "vmsim/") {
  CreateFolderPath(folder_);
  TSimState().Save(folder_);
  setenv(SimStateVariable, folder_.c_str(), 1);
}

// Only the variable goes away; the state folder stays inside the install's temporary root.
TVMwareSimulator::~TVMwareSimulator() { unsetenv(SimStateVariable); }

std::string TVMwareSimulator::VmrunProgram() { return BuiltProgram("vmrun"); }

std::string TVMwareSimulator::VmcliProgram() { return BuiltProgram("vmcli"); }

void TVMwareSimulator::UseInSettings() const {
  EnvironmentSettings.workstation_vmrun = VmrunProgram();
  EnvironmentSettings.workstation_vmcli = VmcliProgram();
}

// Because the state is loaded fresh for each edit, changes the simulator processes saved in
// between, such as used-up forced answers or power changes, are kept rather than overwritten by an
// older copy.
template <typename Change>
void TVMwareSimulator::Edit(Change change) {
  TSimState state = TSimState::Load(folder_);
  change(state);
  state.Save(folder_);
}

void TVMwareSimulator::PowerOn(const std::string& vmx) {
  Edit([&](TSimState& s) { ChangePower(s, vmx, TPowerState::Running); });
}

void TVMwareSimulator::Suspend(const std::string& vmx) {
  Edit([&](TSimState& s) { ChangePower(s, vmx, TPowerState::Suspended); });
}

void TVMwareSimulator::PowerOff(const std::string& vmx) {
  Edit([&](TSimState& s) { ChangePower(s, vmx, TPowerState::Off); });
}

// A machine the state does not know yet counts as Off, the same default AddSnapshot uses.
TPowerState TVMwareSimulator::Power(const std::string& vmx) const {
  const TSimState state = State();
  const TSimMachine* machine = state.Find(vmx);
  return machine ? machine->Power : TPowerState::Off;
}

std::string TVMwareSimulator::MemoryFile(const std::string& vmx) {
  return MachineFolderOf(vmx) + MemoryFileName(vmx);
}

std::string TVMwareSimulator::SuspendFile(const std::string& vmx) {
  return MachineFolderOf(vmx) + SuspendStateFileName(vmx);
}

void TVMwareSimulator::SetToolsState(const std::string& vmx, const std::string& state) {
  Edit([&](TSimState& s) { s.Machine(vmx).Tools = state; });
}

void TVMwareSimulator::SetEncrypted(const std::string& vmx, const std::string& passPhrase) {
  Edit([&](TSimState& s) {
    s.Machine(vmx).Encrypted = true;
    s.Machine(vmx).PassPhrase = passPhrase;
  });
}

void TVMwareSimulator::SetShared(const std::string& vmx, bool shared) {
  Edit([&](TSimState& s) { s.Machine(vmx).Shared = shared; });
}

void TVMwareSimulator::SetSharedAgent(const std::string& programName) {
  Edit([&](TSimState& s) { s.Options.SharedAgent = programName; });
}

// The machine's current power, or Off when it is unknown, is passed so the snapshot is taken as
// for that state; nothing goes through Edit here.
int TVMwareSimulator::AddSnapshot(const std::string& vmx, const std::string& name) {
  const TSimState state = State();
  const TSimMachine* machine = state.Find(vmx);
  return TakeSnapshot(vmx, name, machine ? machine->Power : TPowerState::Off, state.Options);
}

std::vector<std::string> TVMwareSimulator::SnapshotNames(const std::string& vmx) const {
  std::vector<std::string> names;
  for (const TSimSnapshot& s : ListSnapshots(vmx)) names.push_back(s.DisplayName);
  return names;
}

void TVMwareSimulator::SetCRLF(bool on) {
  Edit([&](TSimState& s) { s.Options.CRLF = on; });
}

void TVMwareSimulator::SetDeltaDisks(bool on) {
  Edit([&](TSimState& s) { s.Options.DeltaDisks = on; });
}

void TVMwareSimulator::SetLeaveVmsdLock(bool on) {
  Edit([&](TSimState& s) { s.Options.LeaveVmsdLock = on; });
}

// Entries are appended, so earlier forced answers for the same command stay in the list; Replace
// true makes the given output and exit code stand in for the command.
void TVMwareSimulator::ForceAnswer(const std::string& tool, const std::string& command, const std::string& output,
                                   int exitCode, int times, const std::string& vmx) {
  Edit([&](TSimState& s) {
    s.Forced.push_back(TForcedAnswer{.Tool = tool, .Command = command, .Vmx = vmx, .Replace = true,
                                     .Output = output, .ExitCode = exitCode, .Times = times});
  });
}

// Replace false with empty output and exit code 0 marks a pure wait, after which the command runs
// as usual.
void TVMwareSimulator::ForceDelay(const std::string& tool, const std::string& command, int delayMs, int times,
                                  const std::string& vmx) {
  Edit([&](TSimState& s) {
    s.Forced.push_back(TForcedAnswer{.Tool = tool, .Command = command, .Vmx = vmx, .Replace = false,
                                     .Output = "", .ExitCode = 0, .DelayMs = delayMs, .Times = times});
  });
}

std::vector<TSimCall> TVMwareSimulator::Calls() const { return ReadCalls(folder_); }

// Deleting the log file is all ClearCalls does; Calls then reads an empty list.
void TVMwareSimulator::ClearCalls() { DeleteFile(folder_ + SimCallLogFileName); }

TSimState TVMwareSimulator::State() const { return TSimState::Load(folder_); }
