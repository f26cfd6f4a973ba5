/*
 * Checks the helpers that run external tools and format text. It covers byte sizes, durations and
 * job type names, and file MD5 sums taken by running the tool named in
 * EnvironmentSettings.windows_md5 and parsing its printed lines. It also checks the error output
 * of the hash tool built with the tests, the argument order for the archive and extract tools, a
 * round trip through a real archiver, copying a file into a folder, and host uptime. ToolTest
 * points the hash tool at the built program before each test and offers the same Script and Log
 * helpers as the shell tests, so scripted tools can print chosen text and exit with chosen codes.
 */
#include "core/ToolRunners.h"

#include <filesystem>

#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "tests/support/MD5Sum.h"
#include "tests/support/TestInstall.h"

namespace {

class ToolTest : public InstallTest {
 protected:
  void SetUp() override {
    install.UseAsProgram("brevaneWorker");
    // Every test starts with the hash tool built alongside the tests unless it sets its own.
    EnvironmentSettings.windows_md5 = BuiltProgram("CertUtil");
  }
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = install.Write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  std::string Log() const { return TTestInstall::Read(SystemLogFolder + SystemLogFile); }
};

TEST(TextHelpers, HumanReadableByteSize) {
  // Units step by 1024: anything under 1024 bytes is 0 kB, 1048575 bytes is 1023 kB, and one byte
  // more is 1 MB.
  const uint64_t MiB = 1 << 20, GiB = MiB << 10, TiB = GiB << 10;
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 kB"},
      {1023, "0 kB"},
      {1048575, "1023 kB"},
      {1048576, "1 MB"},
      {1677721, "1.6 MB"},
      {1625292, "1 MB"},
      {GiB - 1, "1023.10 MB"},
      {GiB + 1000 * MiB, "1.10 GB"},
      {GiB + 150 * MiB, "1 GB"},
      {GiB + 200 * MiB, "1.2 GB"},
      {TiB, "1 TB"},
      {3 * TiB + 512 * GiB, "3.5 TB"},
      {UINT64_MAX, "16777215.10 TB"},
  };
  // The part after the point is not a rounded decimal: GiB + 1000 MiB prints 1.10 GB while GiB +
  // 150 MiB prints no fraction, and UINT64_MAX stays in TB.
  for (const auto& c : cases) EXPECT_EQ(HumanReadableByteSize(c.bytes), c.text) << c.bytes;
}

TEST(TextHelpers, DurationAndJobType) {
  // Up to 300 seconds the text stays in seconds; from 301 on it is whole minutes, rounded down, so
  // 301 gives 5 min and 3599 gives 59 min.
  EXPECT_EQ(DurationToString(0), "0 s");
  EXPECT_EQ(DurationToString(300), "300 s");
  EXPECT_EQ(DurationToString(301), "5 min");
  EXPECT_EQ(DurationToString(3599), "59 min");

  // Indexed by job type value: 1 and 2 both read Backup, 3 and 5 read Restore, and 0, 8 and any
  // value outside the table, such as -1, give an empty string.
  const char* names[] = {"", "Backup", "Backup", "Restore", "Delete", "Restore", "Zip", "Unzip", ""};
  for (int t = 0; t <= 8; ++t) EXPECT_EQ(JobTypeToString(TJobType(t)), names[t]) << t;
  EXPECT_EQ(JobTypeToString(TJobType(-1)), "");
}

TEST_F(ToolTest, FileMD5HashWithOurCertUtil) {
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"abc.bin", "abc"},
      {"with \"quotes\" and blanks.vmdk", "The quick brown fox jumps over the lazy dog"},
      {"big.vmdk", std::string((3 << 20) + 12345, '\x5A')},  // several read blocks
  };
  for (const auto& c : cases) {
    std::string file = install.Write("vm/" + c.name, c.bytes);
    // Names with quotes and blanks, and a file of just over 3 MiB, must all give the sum computed
    // inside the test.
    EXPECT_EQ(FileMD5Hash(file), MD5Of(c.bytes)) << c.name;
  }
  EXPECT_EQ(MD5Of("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Each sum is logged after the md5 hash prefix.
  EXPECT_NE(Log().find("md5 hash 900150983cd24fb0d6963f7d28e17f72"), std::string::npos);
}

TEST_F(ToolTest, TheDefaultToolIsFoundBesideOurPrograms) {
  EnvironmentSettings.windows_md5 = "CertUtil";
  // A bare tool name is looked up beside our programs, here the build's bin folder, so no path is
  // needed.
  SystemAppPath = std::string(BREVANE_BIN_DIR) + "/";
  EXPECT_EQ(FileMD5Hash(install.Write("f", "abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(ToolTest, EmptyFilesFoldersAndMissingNames) {
  EnvironmentSettings.windows_md5 = install.Root + "no-such-tool";
  // Empty files and folders get the sum of empty input without starting the tool, even though the
  // tool path here does not exist, and they log no md5 hash line.
  EXPECT_EQ(FileMD5Hash(install.Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(FileMD5Hash(install.TempFolder), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Log().find("md5 hash"), std::string::npos) << "no tool run and no log line";

  // A missing path gives an empty string and a not-found log line.
  EXPECT_EQ(FileMD5Hash(install.Root + "missing"), "");
  EXPECT_NE(Log().find("MD5 file/folder not found: " + install.Root + "missing"), std::string::npos);

  // With hashing disabled, a call returns an empty string and logs that hashing is disabled.
  EnvironmentSettings.brevane_DisableFileHash = true;
  EXPECT_EQ(FileMD5Hash(install.Write("f", "abc")), "");
  EXPECT_NE(Log().find("MD5 hash disabled."), std::string::npos);
}

TEST_F(ToolTest, ToolOutputThatIsNotASum) {
  const std::string ok = "CertUtil: -hashfile command completed successfully.";
  struct Case {
    const char* what;
    std::string printed;
    int code;
    std::string sum;
  } cases[] = {
      {"three lines", "MD5 hash of f:\nd41d8cd98f00b204e9800998ecf8427e\n" + ok + "\n", 0,
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"CR LF lines", "MD5 hash of f:\r\n90 01 50 98 3c d2 4f b0 d6 96 3f 7d 28 e1 7f 72\r\n" + ok + "\r\n", 0,
       "900150983cd24fb0d6963f7d28e17f72"},
      {"a fourth line", "MD5 hash of f:\nd41d8cd98f00b204e9800998ecf8427e\n" + ok + "\nWarning\n", 0, ""},
      {"wrong first line", "SHA1 hash of f:\nabc\n" + ok + "\n", 0, ""},
      {"no success", "MD5 hash of f:\nabc\nCertUtil: done.\n", 0, ""},
      {"a failure", "CertUtil: -hashfile command FAILED: No such file\n", 2, ""},
  };
  // Each case makes a script print the text and exit with the code. A sum comes only from exactly
  // three lines: the MD5 heading, the sum with its blanks removed, and the success line. CR LF
  // endings are accepted, and anything else gives an empty string.
  for (const auto& c : cases) {
    std::string printed = install.Write("printed.txt", c.printed);
    EnvironmentSettings.windows_md5 =
        Script("fake", "cat '" + printed + "'; exit " + std::to_string(c.code));
    EXPECT_EQ(FileMD5Hash(install.Write("f", "data")), c.sum) << c.what;
    std::string log = Log();
    // A non-zero exit logs md5 Error and an empty result logs Error: md5sum, while the md5 hash
    // line is written every time, even with nothing after it.
    EXPECT_EQ(log.find("md5 Error ") != std::string::npos, c.code > 0) << c.what;
    EXPECT_EQ(log.find("Error: md5sum  ") != std::string::npos, c.sum.empty()) << c.what;
    EXPECT_NE(log.find("md5 hash " + c.sum + "\r\n"), std::string::npos) << c.what;
    // Deleting the log keeps each case's checks to its own lines.
    DeleteFile(SystemLogFolder + SystemLogFile);
  }
}

TEST_F(ToolTest, TheHashToolGetsOneArgumentPerPart) {
  std::string seen = install.Root + "seen";
  EnvironmentSettings.windows_md5 =
      Script("record", "for a in \"$@\"; do printf '<%s>' \"$a\"; done > '" + seen + "'");
  std::string file = install.Write("vm/a \"b\" c.vmdk", "x");
  FileMD5Hash(file);
  // The tool gets -hashfile, the path and MD5 as three separate arguments, so the quotes and
  // blanks in the file name stay inside one argument.
  EXPECT_EQ(TTestInstall::Read(seen), "<-hashfile><" + file + "><MD5>");
}

TEST_F(ToolTest, AHashToolThatCannotStart) {
  EnvironmentSettings.windows_md5 = install.Root + "no-such-tool";
  // A tool that cannot start gives an empty sum and leaves the start failure, the error line and
  // an empty md5 hash line in the log.
  EXPECT_EQ(FileMD5Hash(install.Write("f", "abc")), "");
  std::string log = Log();
  EXPECT_NE(log.find("Unable to start " + install.Root + "no-such-tool"), std::string::npos);
  EXPECT_NE(log.find("Error: md5sum  \r\n"), std::string::npos);
  EXPECT_NE(log.find("md5 hash \r\n"), std::string::npos);
}

TEST_F(ToolTest, CertUtilErrors) {
  std::string tool = BuiltProgram("CertUtil");
  std::string output;
  // The built tool exits non-zero and prints one FAILED line with the system's error text for a
  // missing path or a folder, and it also fails for another algorithm or an unknown verb.
  EXPECT_NE(TShell::RunScript(tool, {"-hashfile", install.Root + "missing", "MD5"}, output), 0);
  EXPECT_EQ(output, "CertUtil: -hashfile command FAILED: No such file or directory\n");
  EXPECT_NE(TShell::RunScript(tool, {"-hashfile", install.TempFolder, "MD5"}, output), 0);
  EXPECT_EQ(output, "CertUtil: -hashfile command FAILED: Is a directory\n");
  EXPECT_NE(TShell::RunScript(tool, {"-hashfile", install.Write("f", "x"), "SHA1"}, output), 0);
  EXPECT_NE(output.find("FAILED"), std::string::npos);
  EXPECT_NE(TShell::RunScript(tool, {"-dump"}, output), 0);
}

TEST_F(ToolTest, ArchiverArgumentOrder) {
  std::string seen = install.Root + "seen";
  // The script records its working folder and arguments, prints in two writes 0.2 s apart and
  // exits with 1.
  std::string fake = Script("zip", "printf '%s|' \"$PWD\" \"$@\" > '" + seen + "'; printf 'one'; sleep 0.2; printf 'two'; exit 1");
  EnvironmentSettings.windows_zip = fake;
  EnvironmentSettings.windows_unzip = fake;
  std::string folder = std::filesystem::canonical(install.TempFolder).string();
  std::string chunks;
  int calls = 0;
  // RunZipTool runs in the given folder with the switches first and the archive name last, returns
  // the exit code and hands output to the callback as it arrives, so the callback runs at least
  // twice.
  EXPECT_EQ(RunZipTool("-w10.zip", folder, {"a", "-i@include.lst", "--"},
                       [&](const std::string& c) { chunks += c; ++calls; }),
            1);
  EXPECT_EQ(TTestInstall::Read(seen), folder + "|a|-i@include.lst|--|-w10.zip|");
  EXPECT_EQ(chunks, "onetwo");
  EXPECT_GE(calls, 2);
  // RunUnzipTool passes the switches, then the archive, then the member to extract.
  EXPECT_EQ(RunUnzipTool("backupSnapshot/w10.bvn", "w10.zip", folder, {"x", "-y", "--"}), 1);
  EXPECT_EQ(TTestInstall::Read(seen), folder + "|x|-y|--|w10.zip|backupSnapshot/w10.bvn|");
}

TEST_F(ToolTest, ArchiverRoundTripWith7za) {
  EnvironmentSettings.windows_zip = "7za";
  EnvironmentSettings.windows_unzip = "7za";
  std::string backup = install.Root + "backup/";
  install.Write("backup/job.metadata", "[Job]\r\n");
  install.Write("backup/backupSnapshot/w10.bvn", "config");
  install.Write("backup/backupSnapshot/w10-disk1.vmdk", std::string(100000, 'd'));
  install.Write("backup/unlisted.log", "not packed");
  install.Write("backup/include.lst", "job.metadata\r\nbackupSnapshot/w10.bvn\r\nbackupSnapshot/w10-disk1.vmdk\r\n");
  const std::string zip = "-w10 odd.zip";  // a name that looks like a switch
  // The include list names three files, so unlisted.log stays out of the archive; the -- before
  // the name keeps it from being read as a switch.
  EXPECT_EQ(RunZipTool(zip, backup, {"a", "-scsUTF-8", "-spd", "-i@include.lst", "-bsp1", "-bso0", "-bse0", "--"},
                       [](const std::string&) {}),
            0);
  ASSERT_TRUE(FileExists(backup + zip));

  std::string out = install.Root + "restore/";
  CreateFolderPath(out);
  // Extracting one member writes only that file, under its folder, and not job.metadata.
  EXPECT_EQ(RunUnzipTool("backupSnapshot/w10-disk1.vmdk", backup + zip, out, {"x", "-y", "-spd", "--"}), 0);
  EXPECT_EQ(TTestInstall::Read(out + "backupSnapshot/w10-disk1.vmdk"), std::string(100000, 'd'));
  EXPECT_FALSE(FileExists(out + "job.metadata"));
  // Asking for a member the archive does not hold still returns 0 and writes nothing.
  EXPECT_EQ(RunUnzipTool("unlisted.log", backup + zip, out, {"x", "-y", "-spd", "--"}), 0);
  EXPECT_FALSE(FileExists(out + "unlisted.log"));
}

TEST_F(ToolTest, CopyFileToFolder) {
  std::string source = install.Write("a/disk.vmdk", "new content");
  install.Write("b/disk.vmdk", "old and longer content");
  // The shorter source replaces the longer file completely, with no old tail left.
  CopyFileToFolder(source, install.Root + "b/");
  EXPECT_EQ(TTestInstall::Read(install.Root + "b/disk.vmdk"), "new content");
  CopyFileToFolder(install.Root + "a/missing", install.Root + "b/");  // not reported
  EXPECT_FALSE(FileExists(install.Root + "b/missing"));
}

TEST_F(ToolTest, HostUptimeMinutes) {
  // Read before the call, so the minute count may be equal, or one higher if a minute boundary
  // passes between the two reads.
  int64_t before = HostUptimeSeconds() / 60;
  int32_t minutes = HostUptimeMinutes();
  EXPECT_GE(minutes, before);
  EXPECT_LE(minutes, before + 1);
  EXPECT_NE(Log().find("Host uptime is " + std::to_string(minutes) + " minutes."), std::string::npos);
}

}  // namespace
