// How every program runs an external tool, and a few questions about the host
// (computer name, special folders, sub-folders, network locations).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/iniReader.h"

// One element per argument of a command line.
using TScriptArguments = std::vector<std::string>;
// Receives each chunk of a child's output as soon as it is read.
using TLaunchProcedure = std::function<void(const std::string& chunk)>;

// Shell folder numbers that the programs ask for.
constexpr int CSIDL_DESKTOPDIRECTORY = 16;
constexpr int CSIDL_NETHOOD = 19;  // network locations: sub-folders holding "target.lnk"
constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_LOCAL_APPDATA = 28;
constexpr int CSIDL_WINDOWS = 36;
constexpr int CSIDL_SYSTEM = 37;

class TShell {
 public:
  // The command line as a Windows program would receive it, for logs and
  // tests: the command in double quotes, then a blank and each argument; an
  // argument with a blank that does not begin with a double or single quote
  // is wrapped in double quotes.
  static std::string BuildCommandLine(const std::string& cmd, const TScriptArguments& args);
  // The arguments as the child receives them: one element per argument, one
  // pair of surrounding double quotes removed, empty arguments left out.
  // Nothing is split or merged, so no text in an argument can add another.
  static std::vector<std::string> ArgumentVector(const TScriptArguments& args);
  // A bare command name found beside our programs (SystemAppPath) runs from
  // there; otherwise it is searched on PATH. A path is used as it stands.
  static std::string ResolveProgram(const std::string& cmd);

  // The runners wait for the child without a time limit and answer its exit
  // code. A program that cannot be started gives 0 and empty output (and a
  // log line naming it). Standard output and error share one pipe; the output
  // is decoded once, when the child has ended.
  // Standard input reads end of file at once; every CR is removed.
  static int RunScript(const std::string& cmd, const TScriptArguments& args, std::string& output);
  // Standard input inherited; CRs stay; runs in the (trimmed) working folder.
  static int RunTask(const std::string& cmd, const std::string& workingFolder,
                     const TScriptArguments& args, std::string& output);
  // As RunTask, but each chunk goes undecoded to the callback as it is read.
  static int LaunchTask(const std::string& cmd, const std::string& workingFolder,
                        const TScriptArguments& args, const TLaunchProcedure& callback);
  // The input bytes, exactly as given, go to the child's standard input, which
  // is closed afterwards; CRs stay. Raises "Failed to write to stdin" when the
  // child does not take them. The input never appears in a log.
  static int LaunchTaskInput(const std::string& cmd, const TScriptArguments& args,
                             std::string& output, const std::string& input);

  // Opens a file, folder or web address with the desktop's handler (xdg-open).
  static void Open(const std::string& target);
  static std::string GetComputerName();
  // The folder with a trailing "/", or "" for a number without a folder here.
  static std::string GetShellFolder(int folder);
  // The target of "target.lnk" in the folder ("" for an empty folder name);
  // raises when the shortcut is missing or unreadable.
  static std::string NetworkShortcutTarget(const std::string& folder);
  // Names of the sub-folders, sorted, without ".ds_store" and names whose
  // extension is ".lck" or ".metadata" (any case).
  static TStringList EnumerateHostFolders(const std::string& folder);
  // Split at LF: each LF ends a line, a last piece without LF counts when it
  // is not empty; CRs stay.
  static TStringList StringLinesToStringList(const std::string& text);
};
