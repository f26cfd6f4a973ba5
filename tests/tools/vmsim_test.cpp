// The vmrun and vmcli simulators, run as real processes against real machine
// folders: what they answer, what they change in the folder, and what they log.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/iniReader.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tests/support/TestInstall.h"
#include "tests/support/VMwareSimulator.h"

namespace {

using Args = std::vector<std::string>;
using json = nlohmann::json;

const std::string TempSnapshot = "Brevane temporary snapshot";

// ExitCode keeps -1 when the child did not end with a normal exit, for example when a signal
// killed it.
struct TRun {
  std::string Output;
  int ExitCode = -1;
};

// Wraps the text in single quotes and turns each inner quote into close, escaped quote, reopen:
// it's becomes 'it'\''s'. An empty string becomes '' so an empty argument still reaches the
// program.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Reads the running test binary's name through /proc/self/exe; because Run execs the simulator,
// this name is what the simulator logs as its caller and what the shared-agent test must set.
std::string OwnProgramName() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }

class SimulatorTest : public InstallTest {
 protected:
  // Constructed after the base class's install member, so install.Root already exists when the
  // simulator creates its folder.
  TVMwareSimulator sim{install};

  // Runs a simulator with its standard input from the bytes given; the shell
  // execs it, so this test program is its parent.
  TRun Run(const std::string& program, const Args& args, const std::string& input = "") {
    // The input is always written to a file, even when empty, so the simulator never reads the
    // test's own standard input; each run overwrites the same file.
    std::string inputFile = install.Write("temp/stdin.bin", input);
    std::string command = "exec " + ShellQuote(program);
    for (const std::string& a : args) command += " " + ShellQuote(a);
    // Standard error is merged into the pipe so error lines the simulators print there show up in
    // Output too.
    command += " <" + ShellQuote(inputFile) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    TRun run;
    char buffer[4096];
    // Reads until end of file, collecting everything the child wrote before it exited.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Output.append(buffer, n);
    int status = pclose(pipe);
    // Decodes the wait status by hand: a zero low 7 bits means a normal exit, and the exit code is
    // bits 8 to 15, so status 0xff00 gives 255; any other status gives -1.
    run.ExitCode = (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
    return run;
  }
  TRun Vmrun(const Args& args) { return Run(TVMwareSimulator::VmrunProgram(), args); }
  TRun Vmcli(const Args& args, const std::string& input = "") {
    return Run(TVMwareSimulator::VmcliProgram(), args, input);
  }

  // A machine with one NVMe disk (a flat disk's text descriptor) and a CD.
  std::string Machine(const std::string& name, const std::string& extraVmx = "") {
    std::string folder = "vms/" + name + "/";
    // The descriptor's CID is the value the delta-disk test expects as parentCID, and its extent
    // line is what a delta's SPARSE line repeats.
    install.Write(folder + name + ".vmdk",
                  "# Disk DescriptorFile\nversion=1\nencoding=\"UTF-8\"\nCID=5e2f6a11\nparentCID=ffffffff\n"
                  "createType=\"monolithicFlat\"\n\n# Extent description\nRW 41943040 FLAT \"" + name +
                      "-flat.vmdk\" 0\n");
    install.Write(folder + name + "-flat.vmdk", "disk bytes");
    // Answers the full path of the .vmx; extraVmx is appended after the standard keys.
    return install.Write(folder + name + ".vmx",
                         ".encoding = \"UTF-8\"\ndisplayName = \"" + name + "\"\nmemsize = \"4096\"\n"
                         "numvcpus = \"2\"\nnvme0.present = \"TRUE\"\nnvme0:0.fileName = \"" + name + ".vmdk\"\n"
                         "nvme0:0.present = \"TRUE\"\nsata0.present = \"TRUE\"\n"
                         "sata0:1.deviceType = \"cdrom-image\"\nsata0:1.fileName = \"/iso/x.iso\"\n"
                         "sata0:1.present = \"TRUE\"\n" + extraVmx);
  }

  static TStringList Lines(const std::string& path) {
    TStringList lines = SplitLines(TTestInstall::Read(path));
    // Stripping the spaces around "=" lets TiniReader match keys written as "key = value".
    TiniReader::RemoveSpacesAroundEqualSign(lines);
    return lines;
  }
  static std::string Key(const std::string& path, const std::string& key) {
    return TiniReader::ReadString(Lines(path), key);
  }
  static std::string Folder(const std::string& vmx) { return ExtractFilePath(vmx); }
};

// --- running machines and power states ------------------------------------

TEST_F(SimulatorTest, ListShowsRunningMachinesInTheOrderTheyStarted) {
  // B is started before A, so vmrun lists B first; the suspended C is not running and is left out.
  std::string a = Machine("A"), b = Machine("B"), c = Machine("C");
  sim.PowerOn(b);
  sim.PowerOn(a);
  sim.Suspend(c);
  EXPECT_EQ(Vmrun({"-T", "ws", "list"}).Output, "Total running VMs: 2\n" + b + "\n" + a + "\n");
  sim.PowerOff(b);
  TRun run = Vmrun({"-T", "ws", "list"});
  EXPECT_EQ(run.Output, "Total running VMs: 1\n" + a + "\n");
  EXPECT_EQ(run.ExitCode, 0);
}

TEST_F(SimulatorTest, PowerStatesChangeTheMachineFolderAsVMwareDoes) {
  std::string vmx = Machine("W");
  std::string folder = Folder(vmx);
  std::string memory = TVMwareSimulator::MemoryFile(vmx);
  // A running machine holds three lock folders: on the .vmx, on the memory file and on the one
  // disk.
  auto expectRunning = [&](bool running) {
    EXPECT_EQ(DirectoryExists(vmx + ".lck"), running);
    EXPECT_EQ(DirectoryExists(memory + ".lck"), running);
    EXPECT_EQ(DirectoryExists(folder + "W.vmdk.lck"), running);
  };

  // Started through vmrun rather than sim.PowerOn, so the simulator process itself makes the
  // folder changes.
  EXPECT_EQ(Vmrun({"-T", "ws", "start", vmx, "nogui"}).ExitCode, 0);
  expectRunning(true);
  EXPECT_TRUE(FileExists(memory));
  // The CD image gets no lock folder; only disks are locked.
  EXPECT_FALSE(DirectoryExists("/iso/x.iso.lck"));
  EXPECT_EQ(sim.Power(vmx), TPowerState::Running);

  EXPECT_EQ(Vmrun({"-T", "ws", "suspend", vmx, "soft"}).ExitCode, 0);
  expectRunning(false);
  EXPECT_TRUE(FileExists(memory));
  // checkpoint.vmState holds only the suspend file's name, not its full path.
  EXPECT_EQ(Key(vmx, "checkpoint.vmState"), ExtractFileName(TVMwareSimulator::SuspendFile(vmx)));
  EXPECT_TRUE(FileExists(TVMwareSimulator::SuspendFile(vmx)));
  EXPECT_EQ(Vmrun({"-T", "ws", "list"}).Output, "Total running VMs: 0\n");

  // Starting a suspended machine resumes it: the suspend file is removed and checkpoint.vmState is
  // emptied.
  EXPECT_EQ(Vmrun({"-T", "ws", "start", vmx}).ExitCode, 0);  // resumes
  expectRunning(true);
  EXPECT_FALSE(FileExists(TVMwareSimulator::SuspendFile(vmx)));
  EXPECT_EQ(Key(vmx, "checkpoint.vmState"), "");

  EXPECT_EQ(Vmrun({"-T", "ws", "stop", vmx, "hard"}).ExitCode, 0);
  expectRunning(false);
  EXPECT_FALSE(FileExists(memory));
  EXPECT_EQ(sim.Power(vmx), TPowerState::Off);
  // After a hard stop only the three files Machine wrote remain; no .vmsd exists because no
  // snapshot was taken.
  EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"W-flat.vmdk", "W.vmdk", "W.vmx"}));

  // Stopping a machine that is already off is an error line with exit code 255.
  TRun again = Vmrun({"-T", "ws", "stop", vmx, "soft"});
  EXPECT_EQ(again.Output, "Error: The virtual machine is not powered on: " + vmx + "\n");
  EXPECT_EQ(again.ExitCode, 255);
}

TEST_F(SimulatorTest, ToolsStateIsAnsweredAsSet) {
  std::string vmx = Machine("W");
  // With no tools state set, checkToolsState answers "unknown".
  EXPECT_EQ(Vmrun({"-T", "ws", "checkToolsState", vmx}).Output, "unknown\n");
  sim.SetToolsState(vmx, "installed");
  EXPECT_EQ(Vmrun({"-T", "ws", "checkToolsState", vmx}).Output, "installed\n");
}

// --- snapshots ------------------------------------------------------------

TEST_F(SimulatorTest, SnapshotOfARunningMachineWritesTheDescriptorAndStateFiles) {
  std::string vmx = Machine("W");
  std::string folder = Folder(vmx);
  sim.PowerOn(vmx);
  // AddSnapshot takes uid 1, so the vmrun snapshot below gets uid 2 and files named "Snapshot2".
  ASSERT_EQ(sim.AddSnapshot(vmx, "Before update"), 1);
  std::string vmxBefore = TTestInstall::Read(vmx);

  TRun take = Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot});
  EXPECT_EQ(take.Output, "");
  EXPECT_EQ(take.ExitCode, 0);
  // With delta disks off the .vmx is left byte for byte as it was.
  EXPECT_EQ(TTestInstall::Read(vmx), vmxBefore);  // no delta disks unless asked
  EXPECT_TRUE(FileExists(folder + "W-Snapshot2.vmsn"));
  // A .vmem is written because the machine is running.
  EXPECT_TRUE(FileExists(folder + "W-Snapshot2.vmem"));

  // The keys and values the descriptor reader takes from the .vmsd.
  TStringList vmsd = Lines(folder + "W.vmsd");
  EXPECT_EQ(TiniReader::ReadString(vmsd, ".encoding"), "UTF-8");
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot.lastUID"), 2);
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot.current"), 2);
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot.numSnapshots"), 2);
  // Two entries, snapshot0 and snapshot1, give a last list number of 1; snapshot1 is the new one,
  // uid 2, whose parent is uid 1.
  EXPECT_EQ(TiniReader::FindLastIDListNumber("snapshot", vmsd), 1);
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot1.uid"), 2);
  EXPECT_EQ(TiniReader::ReadString(vmsd, "snapshot1.filename"), "W-Snapshot2.vmsn");
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot1.parent"), 1);
  EXPECT_EQ(TiniReader::ReadString(vmsd, "snapshot1.displayName"), TempSnapshot);
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot1.numDisks"), 1);
  EXPECT_EQ(TiniReader::FindLastIDListNumber("snapshot1.disk", vmsd), 0);
  EXPECT_EQ(TiniReader::ReadString(vmsd, "snapshot1.disk0.filename"), "W.vmdk");
  EXPECT_EQ(TiniReader::ReadString(vmsd, "snapshot1.disk0.node"), "nvme0:0");
  EXPECT_NE(TiniReader::ReadString(vmsd, "snapshot1.createTimeHigh"), "");
  // Checked on the raw text because Lines strips the spaces and ReadString the quotes, which would
  // hide how the line is written.
  EXPECT_NE(TTestInstall::Read(folder + "W.vmsd").find("displayName = \"Brevane temporary snapshot\""),
            std::string::npos);

  EXPECT_EQ(Vmrun({"-T", "ws", "listSnapshots", vmx}).Output,
            "Total snapshots: 2\nBefore update\n" + TempSnapshot + "\n");

  // Deleting by name removes only that snapshot's files; the first snapshot's .vmsn stays and
  // current falls back to uid 1.
  TRun remove = Vmrun({"-T", "ws", "deleteSnapshot", vmx, TempSnapshot});
  EXPECT_EQ(remove.Output, "");
  EXPECT_EQ(remove.ExitCode, 0);
  EXPECT_FALSE(FileExists(folder + "W-Snapshot2.vmsn"));
  EXPECT_FALSE(FileExists(folder + "W-Snapshot2.vmem"));
  EXPECT_TRUE(FileExists(folder + "W-Snapshot1.vmsn"));
  vmsd = Lines(folder + "W.vmsd");
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot.numSnapshots"), 1);
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot.current"), 1);
  EXPECT_EQ(TiniReader::FindLastIDListNumber("snapshot", vmsd), 0);
  EXPECT_EQ(sim.SnapshotNames(vmx), (std::vector<std::string>{"Before update"}));
}

// A machine that is off gets a .vmsn but no .vmem.
TEST_F(SimulatorTest, SnapshotOfAMachineThatIsOffHasNoMemoryFile) {
  std::string vmx = Machine("W");
  ASSERT_EQ(Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot}).ExitCode, 0);
  EXPECT_TRUE(FileExists(Folder(vmx) + "W-Snapshot1.vmsn"));
  EXPECT_FALSE(FileExists(Folder(vmx) + "W-Snapshot1.vmem"));
  ASSERT_EQ(Vmrun({"-T", "ws", "deleteSnapshot", vmx, TempSnapshot}).ExitCode, 0);
  TStringList vmsd = Lines(Folder(vmx) + "W.vmsd");
  // With no snapshots left, current is removed rather than set to 0, and the emptied .vmsd stays
  // in the folder.
  EXPECT_EQ(TiniReader::ReadInteger(vmsd, "snapshot.numSnapshots"), 0);
  EXPECT_EQ(TiniReader::ReadString(vmsd, "snapshot.current"), "");
  EXPECT_EQ(ListFolder(Folder(vmx)), (std::vector<std::string>{"W-flat.vmdk", "W.vmdk", "W.vmsd", "W.vmx"}));
}

TEST_F(SimulatorTest, DeltaDisksAreAddedAndMergedBackAlongTheChain) {
  std::string vmx = Machine("W");
  std::string folder = Folder(vmx);
  // Delta disks must be switched on before the snapshots; the .vmx then follows the newest delta.
  sim.SetDeltaDisks();
  sim.PowerOn(vmx);
  ASSERT_EQ(Vmrun({"-T", "ws", "snapshot", vmx, "First"}).ExitCode, 0);
  ASSERT_EQ(Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot}).ExitCode, 0);

  std::string delta1 = TTestInstall::Read(folder + "W-000001.vmdk");
  std::string delta2 = TTestInstall::Read(folder + "W-000002.vmdk");
  // The second delta must be at least this many bytes before its text is searched.
  ASSERT_GE(delta2.size(), 10752u);
  EXPECT_EQ(delta1.substr(0, 4), "KDMV");
  EXPECT_NE(delta1.find("parentCID=5e2f6a11\n"), std::string::npos);
  EXPECT_NE(delta1.find("parentFileNameHint=\"W.vmdk\""), std::string::npos);
  EXPECT_NE(delta1.find("RW 41943040 SPARSE \"W-000001.vmdk\""), std::string::npos);
  // Each delta names the disk before it, forming the chain W.vmdk, W-000001.vmdk, W-000002.vmdk.
  EXPECT_NE(delta2.find("parentFileNameHint=\"W-000001.vmdk\""), std::string::npos);
  EXPECT_EQ(Key(vmx, "nvme0:0.fileName"), "W-000002.vmdk");
  // Only the disk's fileName moves to the delta; the CD keeps its image.
  EXPECT_EQ(Key(vmx, "sata0:1.fileName"), "/iso/x.iso");
  EXPECT_EQ(Key(folder + "W.vmsd", "snapshot0.disk0.fileName"), "W.vmdk");
  EXPECT_EQ(Key(folder + "W.vmsd", "snapshot1.disk0.fileName"), "W-000001.vmdk");
  // On a running machine the disk lock moves to the newest delta.
  EXPECT_TRUE(DirectoryExists(folder + "W-000002.vmdk.lck"));

  // Removing the older snapshot merges its delta: the newer one now sits on the base disk.
  ASSERT_EQ(Vmrun({"-T", "ws", "deleteSnapshot", vmx, "First"}).ExitCode, 0);
  EXPECT_FALSE(FileExists(folder + "W-000001.vmdk"));
  EXPECT_NE(TTestInstall::Read(folder + "W-000002.vmdk").find("parentFileNameHint=\"W.vmdk\""), std::string::npos);
  EXPECT_EQ(Key(folder + "W.vmsd", "snapshot0.disk0.fileName"), "W.vmdk");
  // The remaining snapshot is renumbered to snapshot0 and has no parent.
  EXPECT_EQ(Key(folder + "W.vmsd", "snapshot0.parent"), "");
  EXPECT_EQ(Key(vmx, "nvme0:0.fileName"), "W-000002.vmdk");

  // Deleting the last snapshot merges the newest delta into the base disk: the .vmx points at
  // W.vmdk again, the lock moves back to it, and its text descriptor is still in place.
  ASSERT_EQ(Vmrun({"-T", "ws", "deleteSnapshot", vmx, TempSnapshot}).ExitCode, 0);
  EXPECT_EQ(Key(vmx, "nvme0:0.fileName"), "W.vmdk");
  EXPECT_FALSE(FileExists(folder + "W-000002.vmdk"));
  EXPECT_FALSE(DirectoryExists(folder + "W-000002.vmdk.lck"));
  EXPECT_TRUE(DirectoryExists(folder + "W.vmdk.lck"));
  EXPECT_EQ(TTestInstall::Read(folder + "W.vmdk").substr(0, 21), "# Disk DescriptorFile");
}

TEST_F(SimulatorTest, SnapshotsKeepTheKeysOfALinkedClone) {
  std::string vmx = Machine("C");
  std::string vmsd = Folder(vmx) + "C.vmsd";
  // The preset lastUID of 4 makes the next snapshot's uid 5.
  install.Write("vms/C/C.vmsd",
                ".encoding = \"UTF-8\"\ncloneOf0 = \"/vms/Parent/Parent.vmx\"\nnumCloneOf = \"1\"\n"
                "sentinel0 = \"C-cl1.vmdk\"\nnumSentinels = \"1\"\nsnapshot.lastUID = \"4\"\n");
  ASSERT_EQ(Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot}).ExitCode, 0);
  EXPECT_EQ(Key(vmsd, "snapshot0.uid"), "5");
  ASSERT_EQ(Vmrun({"-T", "ws", "deleteSnapshot", vmx, TempSnapshot}).ExitCode, 0);
  TStringList lines = Lines(vmsd);
  EXPECT_EQ(TiniReader::ReadString(lines, "cloneOf0"), "/vms/Parent/Parent.vmx");
  EXPECT_EQ(TiniReader::ReadInteger(lines, "numCloneOf"), 1);
  EXPECT_EQ(TiniReader::ReadString(lines, "sentinel0"), "C-cl1.vmdk");
  EXPECT_EQ(TiniReader::ReadInteger(lines, "numSentinels"), 1);
  // lastUID is not lowered when the snapshot is deleted, and the clone and sentinel keys survive
  // the rewrite.
  EXPECT_EQ(TiniReader::ReadInteger(lines, "snapshot.lastUID"), 5);
}

TEST_F(SimulatorTest, SnapshotCommandsCanLeaveTheDescriptorLockFolder) {
  std::string vmx = Machine("W");
  ASSERT_EQ(Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot}).ExitCode, 0);
  // Without the option the lock folder is removed once the command ends.
  EXPECT_FALSE(DirectoryExists(Folder(vmx) + "W.vmsd.lck"));
  sim.SetLeaveVmsdLock();
  ASSERT_EQ(Vmrun({"-T", "ws", "deleteSnapshot", vmx, TempSnapshot}).ExitCode, 0);
  EXPECT_TRUE(DirectoryExists(Folder(vmx) + "W.vmsd.lck"));
  // The left-behind lock folder holds exactly one entry.
  EXPECT_EQ(ListFolder(Folder(vmx) + "W.vmsd.lck").size(), 1u);
}

TEST_F(SimulatorTest, VmrunErrorsAreErrorLinesWithExitCode255) {
  std::string vmx = Machine("W");
  std::string missing = install.Root + "vms/None/None.vmx";
  // Two snapshots with the same name make a delete by that name ambiguous.
  sim.AddSnapshot(vmx, "Twin");
  sim.AddSnapshot(vmx, "Twin");
  struct TCase {
    Args Argv;
    std::string Output;
  } cases[] = {
      {{"-T", "ws", "snapshot", missing, TempSnapshot},
       "Error: Cannot open VM: " + missing + ", The virtual machine cannot be found\n"},
      {{"-T", "ws", "deleteSnapshot", vmx, TempSnapshot}, "Error: A snapshot with the name does not exist\n"},
      {{"-T", "ws", "deleteSnapshot", vmx, "Twin"}, "Error: The name does not uniquely identify one snapshot\n"},
      {{"-T", "ws", "snapshot", vmx}, "Error: Invalid number of arguments\n"},
      {{"-T", "ws", "revertToSnapshot", vmx, "Twin"}, "Error: Unrecognized command: revertToSnapshot\n"},
      {{"-T", "esx", "list"}, "Error: Unknown host type: esx\n"},
  };
  for (const TCase& c : cases) {
    TRun run = Vmrun(c.Argv);
    // Argv[2] names the case in a failure message: the command word, or "list" for the host-type
    // case.
    EXPECT_EQ(run.Output, c.Output) << c.Argv[2];
    EXPECT_EQ(run.ExitCode, 255) << c.Argv[2];
  }
  // None of the failing commands changed the snapshots.
  EXPECT_EQ(sim.SnapshotNames(vmx), (std::vector<std::string>{"Twin", "Twin"}));
}

// --- vmcli ------------------------------------------------------------------

TEST_F(SimulatorTest, VmcliAnswersInJson) {
  std::string vmx = Machine("W");
  sim.AddSnapshot(vmx, "Before update");
  sim.AddSnapshot(vmx, TempSnapshot);
  sim.SetToolsState(vmx, "running");

  // vmcli takes the .vmx path first, then module and command; "-f json" asks for JSON.
  json snapshots = json::parse(Vmcli({vmx, "Snapshot", "Query", "-f", "json"}).Output);
  ASSERT_EQ(snapshots["snapshots"].size(), 2u);
  EXPECT_EQ(snapshots["current"], 2);
  EXPECT_EQ(snapshots["snapshots"][1]["displayName"], TempSnapshot);
  EXPECT_TRUE(snapshots["snapshots"][1]["uid"].is_number_integer());
  EXPECT_EQ(snapshots["snapshots"][1]["uid"], 2);
  EXPECT_EQ(snapshots["snapshots"][1]["parent"], 1);

  json tools = json::parse(Vmcli({vmx, "Tools", "Query", "-f", "json"}).Output);
  EXPECT_EQ(tools["applications"][0]["name"], "daemon");
  // Tools state "running" is reported as status 1 and "installed" as 0, while "unknown" leaves the
  // applications list empty.
  EXPECT_EQ(tools["applications"][0]["status"], 1);
  sim.SetToolsState(vmx, "installed");
  EXPECT_EQ(json::parse(Vmcli({vmx, "Tools", "Query", "-f", "json"}).Output)["applications"][0]["status"], 0);
  sim.SetToolsState(vmx, "unknown");
  EXPECT_TRUE(json::parse(Vmcli({vmx, "Tools", "Query", "-f", "json"}).Output)["applications"].empty());

  TRun chipset = Vmcli({vmx, "Chipset", "Query", "-f", "json"});
  EXPECT_EQ(chipset.Output, "{\"memorySize\":4096,\"numCPUs\":2}\n");
  EXPECT_EQ(chipset.ExitCode, 0);
  // Without "-f json" the answer is plain text, which no JSON reader takes.
  EXPECT_FALSE(json::parse(Vmcli({vmx, "Chipset", "Query"}).Output, nullptr, false).is_object());
}

TEST_F(SimulatorTest, VmcliTakesAndDeletesSnapshotsByUid) {
  std::string vmx = Machine("W");
  sim.PowerOn(vmx);
  TRun take = Vmcli({vmx, "Snapshot", "Take", TempSnapshot}, "0\n");
  EXPECT_EQ(take.Output, "");
  EXPECT_EQ(take.ExitCode, 0);
  // The machine is running, so vmcli's snapshot also writes a memory file.
  EXPECT_TRUE(FileExists(Folder(vmx) + "W-Snapshot1.vmem"));
  // vmcli deletes by uid, not by name, and fails with exit code 1 rather than vmrun's 255.
  TRun wrongUid = Vmcli({vmx, "Snapshot", "Delete", "7"});
  EXPECT_EQ(wrongUid.Output, "Error: Snapshot not found: 7\n");
  EXPECT_EQ(wrongUid.ExitCode, 1);
  EXPECT_EQ(Vmcli({vmx, "Snapshot", "Delete", "1"}).ExitCode, 0);
  EXPECT_TRUE(sim.SnapshotNames(vmx).empty());
  EXPECT_FALSE(FileExists(Folder(vmx) + "W-Snapshot1.vmsn"));
}

TEST_F(SimulatorTest, EncryptedMachinesOpenOnlyWithTheirPassPhraseOnStandardInput) {
  std::string vmx = Machine("E");
  sim.SetEncrypted(vmx, "s3cret pass");
  // The pass phrase with newline and NUL, re-encoded as UTF-16LE, which the simulator must reject.
  std::string utf16 = Utf8ToUtf16LE(std::string("s3cret pass\n\0", 13));
  struct TCase {
    std::string Input;
    bool Opens;
  } cases[] = {
      {std::string("s3cret pass\n\0", 13), true},
      {"s3cret pass\n", true},
      {std::string("s3cret\n\0", 8), false},
      {"s3cret pass \n", false},
      {utf16, false},
      {"", false},
  };
  for (const TCase& c : cases) {
    TRun run = Vmcli({vmx, "Chipset", "Query", "-f", "json"}, c.Input);
    if (c.Opens) {
      EXPECT_EQ(json::parse(run.Output)["memorySize"], 4096);
      EXPECT_EQ(run.ExitCode, 0);
    } else {
      EXPECT_EQ(run.Output, "Error: Incorrect password\n");
      EXPECT_EQ(run.ExitCode, 1);
    }
  }
  // vmrun does not open an encrypted machine without its password.
  TRun vmrun = Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot});
  EXPECT_EQ(vmrun.ExitCode, 255);
  EXPECT_TRUE(sim.SnapshotNames(vmx).empty());
  EXPECT_EQ(Vmrun({"-T", "ws", "-vp", "s3cret pass", "snapshot", vmx, TempSnapshot}).ExitCode, 0);

  // A .vmx with a key safe but no pass phrase in the state opens with none.
  std::string keySafe = Machine("K", "encryption.keySafe = \"vmware:key/list/()\"\n");
  // Input "0\n" with a NUL is no pass phrase for a machine whose .vmx has a key safe.
  EXPECT_EQ(Vmcli({keySafe, "Snapshot", "Query", "-f", "json"}, std::string("0\n\0", 3)).Output,
            "Error: Incorrect password\n");
}

TEST_F(SimulatorTest, VmcliErrors) {
  std::string vmx = Machine("W");
  struct TCase {
    Args Argv;
    std::string Output;
  } cases[] = {
      {{"", "Snapshot", "Query", "-f", "json"}, "Error: Failed to open the virtual machine: \n"},
      {{install.Root + "none.vmx", "Tools", "Query"}, "Error: Failed to open the virtual machine: " + install.Root + "none.vmx\n"},
      {{vmx, "Snapshot", "Revert", "1"}, "Error: Unknown command: Snapshot Revert\n"},
      {{vmx, "Power", "Stop", "-o", "soft"}, "Error: The virtual machine is not powered on\n"},
  };
  for (const TCase& c : cases) {
    TRun run = Vmcli(c.Argv);
    EXPECT_EQ(run.Output, c.Output);
    EXPECT_EQ(run.ExitCode, 1);
  }
}

// --- options, forced answers, the call log ---------------------------------

TEST_F(SimulatorTest, CRLFOptionEndsEveryLineWithCRLF) {
  std::string vmx = Machine("W");
  sim.PowerOn(vmx);
  // The option is in the state, so it takes effect for the next calls of both simulators.
  sim.SetCRLF();
  EXPECT_EQ(Vmrun({"-T", "ws", "list"}).Output, "Total running VMs: 1\r\n" + vmx + "\r\n");
  EXPECT_EQ(Vmcli({vmx, "Chipset", "Query", "-f", "json"}).Output, "{\"memorySize\":4096,\"numCPUs\":2}\r\n");
  sim.ForceAnswer("vmrun", "checkToolsState", "installed\r\n", 0);
  // A forced answer that already ends in CR LF comes back as given.
  EXPECT_EQ(Vmrun({"-T", "ws", "checkToolsState", vmx}).Output, "installed\r\n");
}

TEST_F(SimulatorTest, ForcedAnswersReplaceTheCommandForTheirCount) {
  std::string vmx = Machine("W"), other = Machine("O");
  // "SNAPSHOT" matches vmrun's "snapshot" regardless of case; the answer is limited to vmx and to
  // two calls.
  sim.ForceAnswer("vmrun", "SNAPSHOT", "Error: The file is locked\n", 255, 2, vmx);
  for (int i = 0; i < 2; ++i) {
    TRun refused = Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot});
    EXPECT_EQ(refused.Output, "Error: The file is locked\n");
    EXPECT_EQ(refused.ExitCode, 255);
  }
  EXPECT_TRUE(sim.SnapshotNames(vmx).empty());
  // The other machine is unaffected, the third call on vmx runs for real, and the used-up entry is
  // gone from the state.
  EXPECT_EQ(Vmrun({"-T", "ws", "snapshot", other, TempSnapshot}).ExitCode, 0);  // another machine
  EXPECT_EQ(Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot}).ExitCode, 0);    // count used up
  EXPECT_EQ(sim.SnapshotNames(vmx).size(), 1u);
  EXPECT_TRUE(sim.State().Forced.empty());

  // times 0 keeps the answer for every call, so both queries get it.
  sim.ForceAnswer("vmcli", "Tools Query", "{\"applications\":[{\"name\":\"Daemon\",\"status\":1}]}\n", 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Vmcli({vmx, "Tools", "Query", "-f", "json"}).Output,
              "{\"applications\":[{\"name\":\"Daemon\",\"status\":1}]}\n");
}

TEST_F(SimulatorTest, ForcedDelayWaitsAndThenRunsTheCommand) {
  std::string vmx = Machine("W");
  // Delays vmcli's "Snapshot Take" once, after which the command still takes the snapshot.
  sim.ForceDelay("vmcli", "Snapshot Take", 400, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Vmcli({vmx, "Snapshot", "Take", TempSnapshot}).ExitCode, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(sim.SnapshotNames(vmx), (std::vector<std::string>{TempSnapshot}));
}

TEST_F(SimulatorTest, CallLogHoldsEveryCallsExactArgumentsAndInput) {
  // A space in the machine name checks that arguments reach the simulator as exact strings.
  std::string vmx = Machine("My VM");
  Vmrun({"-T", "ws", "snapshot", vmx, TempSnapshot});
  // The input holds UTF-8 bytes and a trailing NUL, which the log must keep byte for byte.
  Vmcli({vmx, "Snapshot", "Query", "-f", "json"}, std::string("pass \xc3\xa9\n\0", 9));
  Vmcli({"", "Snapshot", "Query", "-f", "json"}, "");
  Vmrun({"-T", "ws", "deleteSnapshot", vmx, "missing"});

  std::vector<TSimCall> calls = sim.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].Tool, "vmrun");
  EXPECT_EQ(calls[0].Argv, (Args{"-T", "ws", "snapshot", vmx, TempSnapshot}));
  EXPECT_EQ(calls[0].Stdin, "");
  EXPECT_EQ(calls[0].ExitCode, 0);
  // Caller is this test program because Run's shell execs the simulator instead of staying as its
  // parent.
  EXPECT_EQ(calls[0].Caller, OwnProgramName());
  EXPECT_EQ(calls[1].Tool, "vmcli");
  EXPECT_EQ(calls[1].Argv, (Args{vmx, "Snapshot", "Query", "-f", "json"}));
  EXPECT_EQ(calls[1].Stdin, std::string("pass \xc3\xa9\n\0", 9));
  EXPECT_EQ(calls[2].Argv, (Args{"", "Snapshot", "Query", "-f", "json"}));
  // The failed vmcli call logs exit code 1, and the failed vmrun delete logs 255.
  EXPECT_EQ(calls[2].ExitCode, 1);
  EXPECT_EQ(calls[3].ExitCode, 255);

  sim.ClearCalls();
  EXPECT_TRUE(sim.Calls().empty());
}

TEST_F(SimulatorTest, SharedMachinesAreSeenOnlyByTheSharedAgent) {
  std::string shared = Machine("S"), own = Machine("O");
  sim.PowerOn(shared);
  sim.PowerOn(own);
  sim.SetShared(shared);
  // A shared machine is hidden from a caller that is not the shared agent, and snapshots on it are
  // refused as in use.
  EXPECT_EQ(Vmrun({"-T", "ws", "list"}).Output, "Total running VMs: 1\n" + own + "\n");
  TRun refused = Vmrun({"-T", "ws", "snapshot", shared, TempSnapshot});
  EXPECT_EQ(refused.Output, "Error: Cannot open VM: " + shared + ", The virtual machine is in use by another program\n");
  EXPECT_EQ(refused.ExitCode, 255);

  // Naming this test program as the shared agent makes its vmrun children see the shared machine;
  // the list then follows start order, so S comes before O.
  sim.SetSharedAgent(OwnProgramName());
  EXPECT_EQ(Vmrun({"-T", "ws", "list"}).Output, "Total running VMs: 2\n" + shared + "\n" + own + "\n");
  EXPECT_EQ(Vmrun({"-T", "ws", "snapshot", shared, TempSnapshot}).ExitCode, 0);
}

}  // namespace
