// A stand-in for VMware's vmcli, steered by the simulator's state folder:
//   vmcli <vmx> Snapshot Query [-f json]
//   vmcli <vmx> Snapshot Take <name>
//   vmcli <vmx> Snapshot Delete <uid>
//   vmcli <vmx> Tools Query [-f json]
//   vmcli <vmx> Chipset Query [-f json]
//   vmcli <vmx> Power Start [-s] | Power Stop [-o hard|soft] | Power Suspend [-o hard|soft]
// Standard input is read to its end. An encrypted machine opens only with its
// pass phrase: the bytes up to the first line feed or NUL, in UTF-8.
// Errors are "Error: ..." lines with exit code 1.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Text.h"
#include "tools/vmsim/SimMachine.h"
#include "tools/vmsim/SimSnapshots.h"
#include "tools/vmsim/SimTool.h"

using json = nlohmann::ordered_json;

namespace {

constexpr int ErrorExit = 1;
constexpr int DefaultMemorySize = 2048;

TSimAnswer Error(const std::string& text) { return TSimAnswer{"Error: " + text + "\n", ErrorExit}; }

std::string Arg(const std::vector<std::string>& args, size_t i) { return i < args.size() ? args[i] : ""; }

bool WantsJson(const std::vector<std::string>& args) {
  for (size_t i = 3; i + 1 < args.size(); ++i)
    if ((args[i] == "-f" || args[i] == "--format") && SameText(args[i + 1], "json")) return true;
  return false;
}

// The plain form of an answer: "name: value" lines, array elements as "- " blocks.
std::string PlainText(const json& value, const std::string& indent = "") {
  std::string out;
  for (const auto& [name, member] : value.items()) {
    if (member.is_array()) {
      out += indent + name + ":\n";
      for (const json& element : member)
        out += indent + (element.is_object() ? "-\n" + PlainText(element, indent + "  ") : "- " + element.dump() + "\n");
    } else {
      out += indent + name + ": " + (member.is_string() ? member.get<std::string>() : member.dump()) + "\n";
    }
  }
  return out;
}

TSimAnswer Answer(const json& value, const std::vector<std::string>& args) {
  return TSimAnswer{WantsJson(args) ? value.dump() + "\n" : PlainText(value)};
}

json SnapshotList(const std::string& vmx) {
  json list = json::array();
  for (const TSimSnapshot& s : ListSnapshots(vmx))
    list.push_back({{"uid", s.Uid}, {"displayName", s.DisplayName}, {"description", s.Description}, {"parent", s.Parent}});
  return {{"current", TSimVmsd::Load(VmsdPath(vmx)).Current}, {"snapshots", list}};
}

// Tools "running" run their daemon (status 1); "installed" ones are stopped
// (status 0); any other state lists no applications.
json ToolsApplications(const std::string& tools) {
  json applications = json::array();
  if (tools == "running" || tools == "installed") {
    int status = tools == "running" ? 1 : 0;
    applications.push_back({{"name", "daemon"}, {"status", status}, {"version", "12.3.5"}});
    applications.push_back({{"name", "user"}, {"status", status}, {"version", "12.3.5"}});
  }
  return {{"applications", applications}};
}

json Chipset(const TVmxFile& file) {
  int32_t memory = 0, cpus = 0;
  if (!TryStrToInt(file.Get("memsize"), memory)) memory = DefaultMemorySize;
  if (!TryStrToInt(file.Get("numvcpus"), cpus)) cpus = 1;
  return {{"memorySize", memory}, {"numCPUs", cpus}};
}

std::string PassPhraseOf(const std::string& input) { return input.substr(0, input.find_first_of(std::string("\n\0", 2))); }

TSimAnswer Snapshot(TSimContext& context, const std::string& vmx, const std::string& command) {
  const std::vector<std::string>& args = context.Args;
  const TSimMachine* machine = context.State.Find(vmx);
  if (SameText(command, "Query")) return Answer(SnapshotList(vmx), args);
  if (SameText(command, "Take")) {
    if (Arg(args, 3).empty()) return Error("A snapshot name is needed");
    TakeSnapshot(vmx, args[3], machine ? machine->Power : TPowerState::Off, context.State.Options);
    return TSimAnswer{};
  }
  if (SameText(command, "Delete")) {
    int32_t uid = 0;
    if (!TryStrToInt(Arg(args, 3), uid) || !DeleteSnapshot(vmx, uid, context.State.Options))
      return Error("Snapshot not found: " + Arg(args, 3));
    return TSimAnswer{};
  }
  return Error("Unknown command: Snapshot " + command);
}

TSimAnswer Power(TSimContext& context, const std::string& vmx, const std::string& command) {
  TPowerState now = context.State.Machine(vmx).Power;
  if (SameText(command, "Start")) {
    ChangePower(context.State, vmx, TPowerState::Running);
    return TSimAnswer{};
  }
  bool stop = SameText(command, "Stop");
  if (!stop && !SameText(command, "Suspend")) return Error("Unknown command: Power " + command);
  if (now != TPowerState::Running) return Error("The virtual machine is not powered on");
  ChangePower(context.State, vmx, stop ? TPowerState::Off : TPowerState::Suspended);
  return TSimAnswer{};
}

TSimAnswer Run(TSimContext& context) {
  const std::vector<std::string>& args = context.Args;
  const std::string vmx = Arg(args, 0);
  const std::string module = Arg(args, 1);
  const std::string command = Arg(args, 2);
  TVmxFile file(vmx);
  if (vmx.empty() || !file.Exists()) return Error("Failed to open the virtual machine: " + vmx);
  const TSimMachine* machine = context.State.Find(vmx);
  if (file.Encrypted() || (machine && machine->Encrypted)) {
    if (!machine || !machine->Encrypted || PassPhraseOf(context.Stdin) != machine->PassPhrase)
      return Error("Incorrect password");
  }
  if (SameText(module, "Snapshot")) return Snapshot(context, vmx, command);
  if (SameText(module, "Power")) return Power(context, vmx, command);
  if (SameText(module, "Tools") && SameText(command, "Query"))
    return Answer(ToolsApplications(machine ? machine->Tools : "unknown"), args);
  if (SameText(module, "Chipset") && SameText(command, "Query")) return Answer(Chipset(file), args);
  return Error("Unknown command: " + module + " " + command);
}

TSimCommand Identify(const std::vector<std::string>& args) {
  return TSimCommand{Arg(args, 1) + " " + Arg(args, 2), Arg(args, 0)};
}

}  // namespace

int main(int argc, char** argv) {
  return RunSimulatorCall(TSimTool{"vmcli", true, ErrorExit, Identify, Run}, argc, argv);
}
