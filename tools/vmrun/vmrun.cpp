// A stand-in for VMware's vmrun, steered by the simulator's state folder:
//   vmrun [-T ws|player] [-vp password] list
//   vmrun ... listSnapshots <vmx> [showTree]
//   vmrun ... snapshot <vmx> <name>
//   vmrun ... deleteSnapshot <vmx> <name> [andDeleteChildren]
//   vmrun ... checkToolsState <vmx>
//   vmrun ... start <vmx> [gui|nogui] | stop <vmx> [hard|soft] | suspend <vmx> [hard|soft]
// Errors are "Error: ..." lines with exit code 255, as the real tool gives them.
// vmrun never reads its standard input.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"
#include "tools/vmsim/SimMachine.h"
#include "tools/vmsim/SimSnapshots.h"
#include "tools/vmsim/SimTool.h"

namespace {

// Exit code of every answer built by Error; it is also handed to RunSimulatorCall in main.
constexpr int ErrorExit = 255;

struct TVmrunLine {
  std::string HostType = "ws";
  std::string Password;  // -vp
  bool HasPassword = false;
  std::string Command;
  std::vector<std::string> Params;
};

// Leading dash arguments are read as pairs, each option taking the next argument as its value, so
// an unrecognised option also swallows one argument; the first non-dash argument becomes the
// command and the rest are parameters.
TVmrunLine Parse(const std::vector<std::string>& args) {
  TVmrunLine line;
  size_t i = 0;
  for (; i < args.size() && args[i].starts_with("-"); i += 2) {
    std::string value = i + 1 < args.size() ? args[i + 1] : "";
    if (args[i] == "-T") line.HostType = value;
    if (args[i] == "-vp") {
      line.Password = value;
      line.HasPassword = true;
    }
  }
  if (i < args.size()) line.Command = args[i++];
  // A trailing option with no value leaves i past the end: args {"-T"} gives i = 2 with size 1, so
  // min clamps to 1 and Params is empty, while HostType becomes "" and Run rejects it.
  line.Params.assign(args.begin() + std::min(i, args.size()), args.end());
  return line;
}

TSimAnswer Error(const std::string& text) { return TSimAnswer{"Error: " + text + "\n", ErrorExit}; }

// Shared machines run under the shared-VM agent; vmrun in any other program
// neither lists nor opens them.
bool VisibleTo(const TSimMachine& machine, const TSimContext& context) {
  return !machine.Shared || context.Caller == context.State.Options.SharedAgent;
}

// Only running machines the caller may see are listed, in the state's machine order; with none,
// the output is just "Total running VMs: 0".
TSimAnswer List(const TSimContext& context) {
  std::vector<std::string> running;
  for (const TSimMachine& m : context.State.Machines)
    if (m.Power == TPowerState::Running && VisibleTo(m, context)) running.push_back(m.Vmx);
  std::string out = "Total running VMs: " + std::to_string(running.size()) + "\n";
  for (const std::string& vmx : running) out += vmx + "\n";
  return TSimAnswer{out};
}

TSimAnswer ListSnapshotNames(const std::string& vmx) {
  std::vector<TSimSnapshot> snapshots = ListSnapshots(vmx);
  std::string out = "Total snapshots: " + std::to_string(snapshots.size()) + "\n";
  for (const TSimSnapshot& s : snapshots) out += s.DisplayName + "\n";
  return TSimAnswer{out};
}

// The name must match exactly one display name; both no match and duplicates give an error and
// delete nothing.
TSimAnswer DeleteByName(const std::string& vmx, const std::string& name, const TSimOptions& options) {
  std::vector<int> uids;
  for (const TSimSnapshot& s : ListSnapshots(vmx))
    if (s.DisplayName == name) uids.push_back(s.Uid);
  if (uids.empty()) return Error("A snapshot with the name does not exist");
  if (uids.size() > 1) return Error("The name does not uniquely identify one snapshot");
  DeleteSnapshot(vmx, uids[0], options);
  return TSimAnswer{};
}

// start sets Running from any state, a no-op when already running; stop and suspend need a running
// machine. The gui, nogui, hard and soft parameters are not read.
TSimAnswer Power(TSimContext& context, const std::string& vmx, const std::string& command) {
  TPowerState now = context.State.Machine(vmx).Power;
  if (SameText(command, "start")) {
    ChangePower(context.State, vmx, TPowerState::Running);
    return TSimAnswer{};
  }
  if (now != TPowerState::Running) return Error("The virtual machine is not powered on: " + vmx);
  ChangePower(context.State, vmx, SameText(command, "stop") ? TPowerState::Off : TPowerState::Suspended);
  return TSimAnswer{};
}

// Checks run in this order: known command, enough parameters, .vmx present, machine visible,
// password. Only then does the command run, and the arity table is what makes Params[0] and
// Params[1] safe to read.
TSimAnswer MachineCommand(TSimContext& context, const TVmrunLine& line) {
  static const std::vector<std::pair<const char*, size_t>> arity = {
      {"listSnapshots", 1}, {"snapshot", 2}, {"deleteSnapshot", 2}, {"checkToolsState", 1},
      {"start", 1},         {"stop", 1},     {"suspend", 1}};
  auto known = std::find_if(arity.begin(), arity.end(), [&](const auto& a) { return SameText(a.first, line.Command); });
  if (known == arity.end()) return Error("Unrecognized command: " + line.Command);
  if (line.Params.size() < known->second) return Error("Invalid number of arguments");
  const std::string& vmx = line.Params[0];
  TVmxFile file(vmx);
  const TSimMachine* machine = context.State.Find(vmx);
  if (!file.Exists()) return Error("Cannot open VM: " + vmx + ", The virtual machine cannot be found");
  if (machine && !VisibleTo(*machine, context))
    return Error("Cannot open VM: " + vmx + ", The virtual machine is in use by another program");
  // Encrypted if the .vmx has a key safe or the state says so; -vp is accepted only when the state
  // holds the machine, marks it encrypted and its PassPhrase matches, so an encrypted .vmx missing
  // from the state is always refused.
  bool encrypted = file.Encrypted() || (machine && machine->Encrypted);
  if (encrypted && !(line.HasPassword && machine && machine->Encrypted && line.Password == machine->PassPhrase))
    return Error("The virtual machine is encrypted; its password is needed (-vp)");
  // A .vmx the state does not hold counts as powered off, so its snapshot gets no memory file.
  TPowerState power = machine ? machine->Power : TPowerState::Off;
  const std::string& command = line.Command;
  if (SameText(command, "listSnapshots")) return ListSnapshotNames(vmx);
  if (SameText(command, "snapshot")) {
    TakeSnapshot(vmx, line.Params[1], power, context.State.Options);
    return TSimAnswer{};
  }
  if (SameText(command, "deleteSnapshot")) return DeleteByName(vmx, line.Params[1], context.State.Options);
  if (SameText(command, "checkToolsState")) return TSimAnswer{(machine ? machine->Tools : "unknown") + "\n"};
  return Power(context, vmx, command);
}

// The host type is checked before the command, so a bad -T wins over a missing command; list needs
// no .vmx and skips every per-machine check.
TSimAnswer Run(TSimContext& context) {
  TVmrunLine line = Parse(context.Args);
  if (line.HostType != "ws" && line.HostType != "player") return Error("Unknown host type: " + line.HostType);
  if (line.Command.empty()) return Error("No command given");
  if (SameText(line.Command, "list")) return List(context);
  return MachineCommand(context, line);
}

// Yields the command word and its first parameter, or empty text when no parameters follow.
TSimCommand Identify(const std::vector<std::string>& args) {
  TVmrunLine line = Parse(args);
  return TSimCommand{line.Command, line.Params.empty() ? "" : line.Params[0]};
}

}  // namespace

int main(int argc, char** argv) {
  return RunSimulatorCall(TSimTool{"vmrun", false, ErrorExit, Identify, Run}, argc, argv);
}
