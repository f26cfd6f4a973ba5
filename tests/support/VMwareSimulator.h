// Steers the vmrun and vmcli simulators (build/bin/vmrun, build/bin/vmcli)
// for one test: a state folder inside the test's temporary installation,
// named to the simulators through BREVANE_VMSIM_STATE, machines put into a
// power state with the folder changes the real product makes, forced answers,
// and the log of every call.
//
//   TVMwareSimulator sim(install);
//   sim.UseInSettings();                         // workstation.vmrun/.vmcli
//   sim.PowerOn(vmx);                            // listed by "vmrun list", lock folders made
//   sim.ForceAnswer("vmrun", "snapshot", "Error: locked\n", 255, 2);
//   ... run the code under test ...
//   EXPECT_EQ(sim.Calls()[0].Argv, (Args{"-T", "ws", "list"}));
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestInstall.h"
#include "tools/vmsim/SimState.h"

class TVMwareSimulator {
 public:
  explicit TVMwareSimulator(const TTestInstall& install);
  ~TVMwareSimulator();  // unsets BREVANE_VMSIM_STATE
  TVMwareSimulator(const TVMwareSimulator&) = delete;
  TVMwareSimulator& operator=(const TVMwareSimulator&) = delete;

  const std::string& StateFolder() const { return folder_; }  // ends in "/"
  static std::string VmrunProgram();
  static std::string VmcliProgram();
  // Points EnvironmentSettings.workstation_vmrun and _vmcli at the simulators.
  void UseInSettings() const;

  // Power states, with the folder changes: running = "<vmx>.lck/", the memory
  // file MemoryFile(vmx) with its ".lck/", one ".lck/" per disk; suspended =
  // no locks, SuspendFile(vmx) named by checkpoint.vmState, the memory file.
  void PowerOn(const std::string& vmx);
  void Suspend(const std::string& vmx);
  void PowerOff(const std::string& vmx);
  TPowerState Power(const std::string& vmx) const;
  static std::string MemoryFile(const std::string& vmx);   // full path
  static std::string SuspendFile(const std::string& vmx);  // full path

  // "running", "installed", "unknown", ... as vmrun checkToolsState prints it.
  void SetToolsState(const std::string& vmx, const std::string& state);
  // Only this pass phrase opens the machine in vmcli (and in vmrun with -vp).
  void SetEncrypted(const std::string& vmx, const std::string& passPhrase);
  // A shared machine is seen and driven by vmrun only when the calling
  // program's file name is the shared agent ("BrevaneSharedVMM" by default).
  void SetShared(const std::string& vmx, bool shared = true);
  void SetSharedAgent(const std::string& programName);

  // Takes a snapshot as the tools would, without logging a call; answers its uid.
  int AddSnapshot(const std::string& vmx, const std::string& name);
  std::vector<std::string> SnapshotNames(const std::string& vmx) const;

  void SetCRLF(bool on = true);           // answers end their lines with CR LF
  void SetDeltaDisks(bool on = true);     // snapshots add "-000001.vmdk" deltas
  void SetLeaveVmsdLock(bool on = true);  // snapshot commands leave "<vmsd>.lck/"

  // command: vmrun's command word ("snapshot", "list") or vmcli's module and
  // command ("Snapshot Take"), without regard to case. times 0 = every call,
  // N = the next N calls. vmx empty = every machine.
  void ForceAnswer(const std::string& tool, const std::string& command, const std::string& output,
                   int exitCode, int times = 0, const std::string& vmx = "");
  // Waits delayMs (scaled by BREVANE_TIME_SCALE), then the command runs as usual.
  void ForceDelay(const std::string& tool, const std::string& command, int delayMs, int times = 0,
                  const std::string& vmx = "");

  // Every call since the start or the last ClearCalls, in order.
  std::vector<TSimCall> Calls() const;
  void ClearCalls();

  TSimState State() const;

 private:
  template <typename Change>
  void Edit(Change change);
  std::string folder_;
};
