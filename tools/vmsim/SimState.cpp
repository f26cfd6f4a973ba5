/*
 * Keeps the simulators' shared state and call log as files in one folder. TSimState goes to and
 * from state.json through ToText and FromText, and Load and Save add the folder handling. An empty
 * folder name makes Load return an empty state and Save do nothing. Each tool call is appended to
 * calls.log as one compact JSON line, with its standard input stored as hex so that any bytes
 * survive, and ReadCalls parses those lines back in the order they were written.
 */
#include "tools/vmsim/SimState.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

using json = nlohmann::json;

namespace {

// Any value other than Running or Suspended, Off included, is written as "off".
const char* PowerText(TPowerState p) {
  switch (p) {
    case TPowerState::Running: return "running";
    case TPowerState::Suspended: return "suspended";
    default: return "off";
  }
}

// The match is exact and case-sensitive, so any other text, such as "Running" or "paused", reads
// as Off.
TPowerState PowerFromText(const std::string& text) {
  if (text == "running") return TPowerState::Running;
  if (text == "suspended") return TPowerState::Suspended;
  return TPowerState::Off;
}

// Writes two lowercase digits per byte, high half first, so the bytes 0x0A 0xFF give "0aff".
// Iterating as unsigned char keeps c >> 4 within 0..15 for bytes of 0x80 and above; a signed char
// would make the index negative.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads two digits at a time, so "0aff" gives the bytes 0x0A 0xFF. The i + 1 < size test drops a
// trailing odd digit, and std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += char(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Indent -1 puts the whole object on one line, and JSON escapes newlines inside strings, so each
// call stays on one log line. The replace handler substitutes invalid UTF-8 in an argument instead
// of letting dump throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Linear search by exact path; nullptr when no machine has that path.
const TSimMachine* TSimState::Find(const std::string& vmx) const {
  for (const TSimMachine& m : Machines)
    if (m.Vmx == vmx) return &m;
  return nullptr;
}

// The returned reference points into Machines and stays valid only until the vector next grows,
// for example through a later call that appends.
TSimMachine& TSimState::Machine(const std::string& vmx) {
  for (TSimMachine& m : Machines)
    if (m.Vmx == vmx) return m;
  TSimMachine machine;
  machine.Vmx = vmx;
  Machines.push_back(machine);
  return Machines.back();
}

// Object keys come out sorted under nlohmann's default object type, so equal states give equal
// text. RunCommand compares this text to decide whether to save.
std::string TSimState::ToText() const {
  json j;
  j["options"] = {{"crlf", Options.CRLF},
                  {"deltaDisks", Options.DeltaDisks},
                  {"leaveVmsdLock", Options.LeaveVmsdLock},
                  {"sharedAgent", Options.SharedAgent}};
  j["machines"] = json::array();
  for (const TSimMachine& m : Machines)
    j["machines"].push_back({{"vmx", m.Vmx},
                             {"power", PowerText(m.Power)},
                             {"tools", m.Tools},
                             {"encrypted", m.Encrypted},
                             {"passPhrase", m.PassPhrase},
                             {"shared", m.Shared}});
  j["forced"] = json::array();
  for (const TForcedAnswer& f : Forced)
    j["forced"].push_back({{"tool", f.Tool},
                           {"command", f.Command},
                           {"vmx", f.Vmx},
                           {"replace", f.Replace},
                           {"output", f.Output},
                           {"exitCode", f.ExitCode},
                           {"delayMs", f.DelayMs},
                           {"times", f.Times}});
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

TSimState TSimState::FromText(const std::string& text) {
  TSimState state;
  // With exceptions off, malformed text yields a discarded value, which is not an object. Bad JSON
  // and a top-level array therefore end in the same EInOutError.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) throw EInOutError("the simulator state is not a JSON object");
  // Missing keys take the defaults below, and SharedAgent falls back to the member's own initial
  // value. A key that is present but has the wrong type makes value() throw instead.
  const json options = j.value("options", json::object());
  state.Options.CRLF = options.value("crlf", false);
  state.Options.DeltaDisks = options.value("deltaDisks", false);
  state.Options.LeaveVmsdLock = options.value("leaveVmsdLock", false);
  state.Options.SharedAgent = options.value("sharedAgent", state.Options.SharedAgent);
  for (const json& m : j.value("machines", json::array()))
    state.Machines.push_back(TSimMachine{.Vmx = m.value("vmx", ""),
                                         .Power = PowerFromText(m.value("power", "off")),
                                         .Tools = m.value("tools", "unknown"),
                                         .Encrypted = m.value("encrypted", false),
                                         .PassPhrase = m.value("passPhrase", ""),
                                         .Shared = m.value("shared", false)});
  for (const json& f : j.value("forced", json::array()))
    state.Forced.push_back(TForcedAnswer{.Tool = f.value("tool", ""),
                                         .Command = f.value("command", ""),
                                         .Vmx = f.value("vmx", ""),
                                         .Replace = f.value("replace", true),
                                         .Output = f.value("output", ""),
                                         .ExitCode = f.value("exitCode", 0),
                                         .DelayMs = f.value("delayMs", 0),
                                         .Times = f.value("times", 0)});
  return state;
}

// The folder must end in a path delimiter, as SimStateFolder returns it, because the file name is
// appended directly. A missing file gives an empty state, while a file that is not a JSON object
// throws from FromText.
TSimState TSimState::Load(const std::string& folder) {
  if (folder.empty()) return TSimState();
  auto text = ReadFileBytes(folder + SimStateFileName);
  return text ? FromText(*text) : TSimState();
}

void TSimState::Save(const std::string& folder) const {
  if (folder.empty()) return;
  // The folder is created first so that the first save into a new folder succeeds.
  CreateFolderPath(folder);
  WriteFileAtomically(folder + SimStateFileName, ToText());
}

std::string SimStateFolder() {
  // When the variable is unset the result is "", which makes Load, Save and AppendCall do nothing.
  // The trailing delimiter lets callers append file names directly.
  const char* value = std::getenv(SimStateVariable);
  return value ? IncludeTrailingPathDelimiter(value) : std::string();
}

void AppendCall(const std::string& folder, const TSimCall& call) {
  if (folder.empty()) return;
  json j = {{"tool", call.Tool},
            {"argv", call.Argv},
            {"stdin", Hex(call.Stdin)},
            {"exit", call.ExitCode},
            {"caller", call.Caller}};
  CreateFolderPath(folder);
  // Appending instead of rewriting keeps earlier calls in the log, in call order.
  AppendFileBytes(folder + SimCallLogFileName, Dump(j) + "\n");
}

std::vector<TSimCall> ReadCalls(const std::string& folder) {
  std::vector<TSimCall> calls;
  // A missing log reads as no calls.
  for (const std::string& line : SplitLines(ReadFileBytes(folder + SimCallLogFileName).value_or(""))) {
    json j = json::parse(line, nullptr, false);
    // One malformed line stops the whole read, and the message carries that line.
    if (!j.is_object()) throw EInOutError("a line of the call log is not a JSON object: " + line);
    calls.push_back(TSimCall{.Tool = j.value("tool", ""),
                             .Argv = j.value("argv", std::vector<std::string>()),
                             .Stdin = Unhex(j.value("stdin", "")),
                             .ExitCode = j.value("exit", 0),
                             .Caller = j.value("caller", "")});
  }
  return calls;
}
