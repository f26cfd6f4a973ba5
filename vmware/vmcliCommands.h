// VMware's command-line tool vmcli for encrypted machines: the .vmx is its
// first argument, it answers in JSON, and it reads the machine's pass phrase
// on standard input. An instance holds the selected machine and its pass
// phrase: create it, SelectVM, call the operations, let it go.
#pragma once

#include <cstdint>
#include <string>

#include "core/ShellCommands.h"

// The bytes vmcli reads as a pass phrase: the phrase without surrounding
// blanks, a line feed and a NUL, in UTF-8.
std::string PassPhraseInput(const std::string& passPhrase);

class Tvmcli {
 public:
  // Clears the selection; false (and a log line) when no file exists at sVmx,
  // else selects it with the pass phrase stored for it in the database.
  bool SelectVM(const std::string& sVmx);

  // "Snapshot Query -f json", logged.
  std::string ListVirtualMachineSnapshots();
  // The uid of the last snapshot in the list named sFindSnapshotName (case
  // and surrounding blanks aside); 0 when there is none or it has no uid.
  int32_t ListVirtualMachineSnapshotUID(const std::string& sFindSnapshotName);
  // Takes the temporary snapshot, with the lock-folder steps around it.
  std::string createVirtualMachineSnapshot();
  // Removes the temporary snapshot found by its uid; answers whether it is
  // still there afterwards.
  bool deleteVirtualMachineSnapshot();
  // "Tools Query -f json".
  std::string hasVirtualMachineToolsInstalledString();
  // True when the tools' "daemon" application has status 1.
  bool hasVirtualMachineToolsInstalled();
  bool CheckVmHasBackupSnapshot();
  // Whether sPassword opens the selected machine: vmcli then reports its
  // memory size. False without running anything when vmcli is missing.
  bool CheckVirtualMachinePassword(const std::string& sPassword);

 private:
  TScriptArguments Arguments(const TScriptArguments& command) const;
  // Runs the command with the stored pass phrase; "" and the log line
  // "File " + exe + missingText when vmcli is missing.
  std::string Run(const TScriptArguments& command, const std::string& missingText) const;

  std::string FCurrentVMX;
  std::string FPassword;
};
