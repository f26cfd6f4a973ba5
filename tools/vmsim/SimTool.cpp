/*
 * Runs one simulated tool invocation from start to finish. RunSimulatorCall collects the
 * arguments, the optional standard input and the parent program name. RunCommand then looks for a
 * matching forced answer before letting the tool's Run work on a freshly loaded state, which it
 * saves only when the state's text changed. The answer is printed, with CR LF line ends when the
 * state asks for them, and the call is logged last.
 */
#include "tools/vmsim/SimTool.h"

#include <cstdio>
#include <iostream>
#include <iterator>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// Takes the first forced entry for this call, counting down a limited one.
bool TakeForcedAnswer(const std::string& folder, const std::string& tool, const TSimCommand& command,
                      TForcedAnswer& forced) {
  TSimState state = TSimState::Load(folder);
  for (auto it = state.Forced.begin(); it != state.Forced.end(); ++it) {
    // An entry matches on the tool name, on the command key through SameText, and on the .vmx path
    // unless the entry's Vmx is empty.
    if (it->Tool != tool || !SameText(it->Command, command.Key) || (!it->Vmx.empty() && it->Vmx != command.Vmx))
      continue;
    // The entry is copied before erase, which would invalidate it.
    forced = *it;
    // Only limited entries are counted down and saved. With Times 2, the first call leaves 1, the
    // second removes the entry, and the third finds none; entries with Times 0 or less are never
    // touched.
    if (it->Times > 0) {
      if (--it->Times == 0) state.Forced.erase(it);
      state.Save(folder);
    }
    return true;
  }
  return false;
}

TSimAnswer RunCommand(const TSimTool& tool, const std::string& folder, TSimContext& context) {
  TSimCommand command = tool.Identify(context.Args);
  TForcedAnswer forced;
  bool isForced = TakeForcedAnswer(folder, tool.Name, command, forced);
  if (isForced && forced.DelayMs > 0) Sleep(forced.DelayMs);
  if (isForced && forced.Replace) return TSimAnswer{forced.Output, forced.ExitCode};
  // The state is loaded after TakeForcedAnswer so that saving this state does not overwrite a
  // countdown TakeForcedAnswer already saved.
  context.State = TSimState::Load(folder);
  const std::string before = context.State.ToText();
  TSimAnswer answer = tool.Run(context);
  if (context.State.ToText() != before) context.State.Save(folder);
  return answer;
}

std::string WithCRLF(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Adds a CR only before a bare LF, so "a\nb\r\n" becomes "a\r\nb\r\n"; the i == 0 test avoids
    // reading before the start.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

std::string ParentProgramName() {
  // "pid (comm) state ppid ...": the name in brackets may hold blanks.
  std::string stat = ReadFileBytes("/proc/self/stat").value_or("");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  // Skips ") " to reach the state field. In "12 (a b) S 7 ..." rest is "S 7 ..." and ppid becomes
  // "7".
  std::string rest = stat.substr(close + 2);
  std::string ppid = rest.substr(rest.find(' ') + 1);
  ppid = ppid.substr(0, ppid.find(' '));
  std::string cmdline = ReadFileBytes("/proc/" + ppid + "/cmdline").value_or("");
  // cmdline separates arguments with NUL bytes, and the first argument is the program path.
  return ExtractFileName(cmdline.substr(0, cmdline.find('\0')));
}

int RunSimulatorCall(const TSimTool& tool, int argc, char** argv) {
  const std::string folder = SimStateFolder();
  TSimContext context;
  context.Args.assign(argv + 1, argv + argc);
  context.Caller = ParentProgramName();
  if (tool.ReadsStdin)
    context.Stdin.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  TSimAnswer answer;
  try {
    answer = RunCommand(tool, folder, context);
  } catch (const std::exception& e) {
    // Errors such as an unparsable state become printed output with the tool's error code instead
    // of escaping.
    answer = TSimAnswer{"Error: " + std::string(e.what()) + "\n", tool.ErrorExitCode};
  }
  bool crlf = false;
  try {
    // The state is read again here because a replacing forced answer returns before any state is
    // loaded.
    crlf = TSimState::Load(folder).Options.CRLF;
  } catch (const std::exception&) {
    // An unreadable state has already answered with its error.
  }
  std::string output = crlf ? WithCRLF(answer.Output) : answer.Output;
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  try {
    AppendCall(folder, TSimCall{tool.Name, context.Args, context.Stdin, answer.ExitCode, context.Caller});
  } catch (const std::exception& e) {
    // A call missing from the log must not pass unnoticed.
    std::fprintf(stderr, "Error: the call log cannot be written: %s\n", e.what());
    // Replaces the command's own exit code.
    return tool.ErrorExitCode;
  }
  return answer.ExitCode;
}
