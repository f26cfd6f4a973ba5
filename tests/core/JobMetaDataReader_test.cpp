/*
 * Tests TJobMetaDataReader on a job.metadata file in an archive folder. updateBackupMetaData
 * replaces the whole file, escaping line breaks and quotes in the notes, and writes the host's own
 * type and OS. Read parses the file back into a TJobMetaData, turning the version into a number
 * and rebuilding the file list, which leaves out bad names and reads bad sizes as 0.
 * PatchHotBackupVmsdBug removes the temporary snapshot from a restored descriptor and keeps a .bak
 * copy. The fixture acts as the worker program, so Log reads brevaneWorker.log.
 */
#include "core/JobMetaDataReader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MessageHook.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "tests/support/TestInstall.h"

namespace {

const std::string Md5A = "0123456789abcdef0123456789abcdef";
const std::string Md5B = "fedcba9876543210fedcba9876543210";

// Only sVmx is set. The descriptor to patch is named after it: Win10.vmsd in the restore folder.
TjobWorker Win10Job() {
  TjobWorker job;
  job.sVmx = "/vm/Win10/Win10.vmx";
  return job;
}

class JobMetaDataTest : public InstallTest {
 protected:
  void SetUp() override {
    install.UseAsProgram("brevaneWorker");
    folder = install.Root + "Brevane/Archive/host1/Win10/Week/1/";
    CreateFolderPath(folder);
    fileName = folder + JobMetaDataFileName;
  }
  // Resets the message box handler, which AFailedUpdateKeepsTheOldFile replaces with one that
  // records the text.
  void TearDown() override { SetMessageBoxHandler(nullptr); }
  std::string Log() const { return TTestInstall::Read(install.LogFolder + "brevaneWorker.log"); }
  void WriteFile(const std::string& text) const { WriteFileBytes(fileName, text); }

  // A record as the notes dialog hands it back.
  TJobMetaData Record() const {
    TJobMetaData md;
    md.Config = fileName;
    md.configVersion = "1.3";
    md.jobType = "Backup";
    md.hotBackup = true;
    md.sourcePath = "/vm/Win10/";
    md.vmx = "/vm/Win10/Win10.vmx";
    // These differ on purpose. The golden file shows "workstation" and "linux", so the update
    // writes this host's values, not the record's.
    md.hostType = "esx";
    md.hostOS = "windows";
    md.hostName = "host1";
    md.startDate = "2024-03-05T14:07:09.042";
    md.endDate = "2024-03-05T14:31:50.500";
    md.notes = "Before the update\r\nIt's \"fine\"";
    md.Files = {{"Win10.vmx", 3120, Md5A},
                {"Win10.vmdk", 5368709120ull, ""},
                {"backupSnapshot/Win10-Snapshot2.vmsn", 42, Md5B}};
    return md;
  }

  std::string folder;
  std::string fileName;
};

// The expected bytes: notes on one line with |0D, |0A, |27 and |22 in place of the characters,
// files.Count from the list, no md5sum line for file2 because its hash is empty, and a blank line
// after each section.
const char* const GoldenFile =
    "[Job]\r\n"
    "config.version=1.3\r\n"
    "jobType=Backup\r\n"
    "hotBackup=true\r\n"
    "sourcePath=/vm/Win10/\r\n"
    "vmx=/vm/Win10/Win10.vmx\r\n"
    "hostType=workstation\r\n"
    "hostOS=linux\r\n"
    "hostName=host1\r\n"
    "startDate=2024-03-05T14:07:09.042\r\n"
    "endDate=2024-03-05T14:31:50.500\r\n"
    "notes=Before the update|0D|0AIt|27s |22fine|22\r\n"
    "files.Count=3\r\n"
    "\r\n"
    "[VM]\r\n"
    "file1.Name=Win10.vmx\r\n"
    "file1.Size=3120\r\n"
    "file1.md5sum=0123456789abcdef0123456789abcdef\r\n"
    "file2.Name=Win10.vmdk\r\n"
    "file2.Size=5368709120\r\n"
    "file3.Name=backupSnapshot/Win10-Snapshot2.vmsn\r\n"
    "file3.Size=42\r\n"
    "file3.md5sum=fedcba9876543210fedcba9876543210\r\n"
    "\r\n";

}  // namespace

TEST_F(JobMetaDataTest, UpdateWritesTheWholeFileAndReadGivesTheRecordBack) {
  // Whatever the old file held is replaced, not merged.
  WriteFile("[Job]\r\nnotes=old\r\nextra=1\r\n[VM]\r\nfile9.Name=old.vmdk\r\n[Old]\r\nx=1\r\n");
  TJobMetaData md = Record();
  TJobMetaDataReader::updateBackupMetaData(md);
  EXPECT_EQ(TTestInstall::Read(fileName), GoldenFile);
  // Only the metadata file is left, so the temporary file of the write does not remain beside it.
  EXPECT_EQ(ListFolder(folder), std::vector<std::string>{JobMetaDataFileName});
  EXPECT_NE(Log().find("updating metadata file at \"" + fileName + "\" file count = 3"), std::string::npos);

  TJobMetaData back = TJobMetaDataReader::Read(fileName);
  EXPECT_TRUE(back.FileExists);
  EXPECT_EQ(back.Config, fileName);
  EXPECT_EQ(back.Encoding, "");
  EXPECT_EQ(back.configVersion, "1.3");
  // The version is scaled by 10000: "1.3" gives 13000, "1.25" gives 12500 and "2" gives 20000.
  EXPECT_EQ(back.nVersion, 13000);
  EXPECT_EQ(back.jobType, "Backup");
  EXPECT_TRUE(back.hotBackup);
  EXPECT_EQ(back.sourcePath, md.sourcePath);
  EXPECT_EQ(back.vmx, md.vmx);
  EXPECT_EQ(back.hostType, "workstation");
  EXPECT_EQ(back.hostOS, "linux");
  EXPECT_EQ(back.hostName, md.hostName);
  EXPECT_EQ(back.startDate, md.startDate);
  EXPECT_EQ(back.endDate, md.endDate);
  EXPECT_EQ(back.notes, md.notes);
  ASSERT_EQ(back.Files.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Files[i].Name, md.Files[i].Name);
    EXPECT_EQ(back.Files[i].Size, md.Files[i].Size);
    EXPECT_EQ(back.Files[i].Hash, md.Files[i].Hash);
  }
  // 3120 + 5368709120 + 42 = 5368712282.
  EXPECT_EQ(back.TotalSize, 3120 + 5368709120ull + 42);

  // Clear empties every field, and FileExists turns false.
  back.Clear();
  EXPECT_FALSE(back.FileExists);
  EXPECT_TRUE(back.Files.empty());
  EXPECT_EQ(back.Config + back.notes, "");
}

// Writing escapes CR, LF, apostrophe and double quote as |0D, |0A, |27 and |22, and leaves "|" as
// it is. Reading decodes only the upper-case forms, so a typed "|22" comes back as a quote while
// "|0a" stays.
TEST_F(JobMetaDataTest, NotesAreStoredOnOneLineAndReadBack) {
  struct Case {
    std::string typed;
    std::string stored;
    std::string readBack;
  } cases[] = {
      {"line 1\r\nline 2", "line 1|0D|0Aline 2", "line 1\r\nline 2"},
      {"a\nb\rc", "a|0Ab|0Dc", "a\nb\rc"},
      {"it's \"quoted\"", "it|27s |22quoted|22", "it's \"quoted\""},
      {"a | alone", "a | alone", "a | alone"},
      // "|" is not escaped: a typed escape comes back as its character, a
      // lower-case one stays as it is.
      {"typed |22 and |0a", "typed |22 and |0a", "typed \" and |0a"},
  };
  for (const auto& c : cases) {
    TJobMetaData md = Record();
    md.notes = c.typed;
    TJobMetaDataReader::updateBackupMetaData(md);
    EXPECT_NE(TTestInstall::Read(fileName).find("\r\nnotes=" + c.stored + "\r\n"), std::string::npos) << c.stored;
    EXPECT_EQ(TJobMetaDataReader::Read(fileName).notes, c.readBack) << c.stored;
  }
}

TEST_F(JobMetaDataTest, VersionsAndHotBackupOfOlderFiles) {
  // A missing file gives FileExists false, version 0 and an empty Config, without raising.
  TJobMetaData missing = TJobMetaDataReader::Read(fileName);
  EXPECT_FALSE(missing.FileExists);
  EXPECT_EQ(missing.nVersion, 0);
  EXPECT_EQ(missing.Config, "");

  struct Case {
    const char* versionLine;
    const char* configVersion;
    TMetaDataVersion nVersion;
  } cases[] = {
      {"", "0.0", 0},
      {"config.version=1.0\r\n", "1.0", MetaDataVersion1_0},
      {"config.version=1.1\r\n", "1.1", MetaDataVersion1_1},
      {"config.version=1.3\r\n", "1.3", 13000},
      {"config.version=1.25\r\n", "1.25", 12500},
      {"config.version=2\r\n", "2", 20000},
      {"config.version=\r\n", "", 0},
      {"config.version=one\r\n", "one", 0},
      {"config.version=1.3b\r\n", "1.3b", 0},
      {"config.version=1,3\r\n", "1,3", 0},
  };
  // With no version line the text is "0.0". Text that is not a plain dotted number keeps its text
  // but gives nVersion 0; "1,3" fails that way too.
  for (const auto& c : cases) {
    WriteFile(std::string("[Job]\r\n") + c.versionLine + "hotBackup=true\r\n");
    TJobMetaData md = TJobMetaDataReader::Read(fileName);
    EXPECT_TRUE(md.FileExists);
    EXPECT_EQ(md.configVersion, c.configVersion);
    EXPECT_EQ(md.nVersion, c.nVersion) << c.configVersion;
    EXPECT_TRUE(md.hotBackup);
  }

  struct HotCase {
    const char* line;
    bool hot;
  } hotCases[] = {{"", false}, {"hotBackup=yes\r\n", true}, {"HOTBACKUP= True \r\n", true},
                  {"hotBackup=1\r\n", false}, {"hotBackup=on\r\n", false}};
  // The section is found as "[job]" in lower case. hotBackup is true only for "true" or "yes" in
  // any case with blanks trimmed, so "1" and "on" give false.
  for (const auto& c : hotCases) {
    WriteFile(std::string("[job]\r\nconfig.version=1.0\r\n") + c.line);
    EXPECT_EQ(TJobMetaDataReader::Read(fileName).hotBackup, c.hot) << c.line;
  }
}

TEST_F(JobMetaDataTest, FileEntriesFollowTheChangesOfTheKeyPrefix) {
  // The prefixes run file1, file1, file2, file1, and a new entry starts at each change. Each entry
  // reads its Name, Size and md5sum keys, so the third repeats file1 and TotalSize is 10 + 0 + 10
  // = 20. "File4", the line without "=", the key without a dot and files.Count=99 add nothing.
  WriteFile(
      "[Job]\r\nconfig.version=1.3\r\nfiles.Count=99\r\n"
      "[VM]\r\n"
      "file1.Name=Win10.vmx\r\nfile1.Size=10\r\n"
      "file2.Name=Win10.vmdk\r\n"
      "file1.md5sum=" + Md5A + "\r\n"
      "File4.Name=Capital.vmdk\r\nFile4.Size=7\r\n"
      "file5\r\n"
      "file6=Dotless.vmdk\r\n");
  TJobMetaData md = TJobMetaDataReader::Read(fileName);
  ASSERT_EQ(md.Files.size(), 3u);
  const char* names[] = {"Win10.vmx", "Win10.vmdk", "Win10.vmx"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(md.Files[i].Name, names[i]) << i;
  EXPECT_EQ(md.Files[0].Hash, Md5A);
  EXPECT_EQ(md.Files[1].Size, 0u);
  EXPECT_EQ(md.Files[1].Hash, "");
  EXPECT_EQ(md.TotalSize, 20u);
}

// "12abc", "-5" and 18446744073709551616, which is one past the largest 64-bit unsigned value, all
// read as 0. Only 8684 adds to TotalSize. The log checks cover the first and the last.
TEST_F(JobMetaDataTest, ASizeThatIsNoNumberReadsAsZeroAndIsLogged) {
  WriteFile(
      "[Job]\r\nconfig.version=1.3\r\n"
      "[VM]\r\n"
      "file1.Name=Win10.vmx\r\nfile1.Size=12abc\r\n"
      "file2.Name=Win10.vmdk\r\nfile2.Size=-5\r\n"
      "file3.Name=Win10.nvram\r\nfile3.Size=8684\r\n"
      "file4.Name=Win10-flat.vmdk\r\nfile4.Size=18446744073709551616\r\n");
  TJobMetaData md;
  ASSERT_NO_THROW(md = TJobMetaDataReader::Read(fileName));
  ASSERT_EQ(md.Files.size(), 4u);
  EXPECT_EQ(md.Files[0].Size, 0u);
  EXPECT_EQ(md.Files[1].Size, 0u);
  EXPECT_EQ(md.Files[2].Size, 8684u);
  EXPECT_EQ(md.Files[3].Size, 0u);
  EXPECT_EQ(md.TotalSize, 8684u);
  EXPECT_NE(Log().find("Invalid size \"12abc\" of file1 in \"" + fileName + "\", read as 0"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("Invalid size \"18446744073709551616\" of file4"), std::string::npos) << Log();
}

// Names are checked like archive names. The backslash snapshot name is kept and turned into
// slashes. Parent paths, an absolute path, a missing Name and a subfolder are left out, so
// TotalSize is 1 + 4 = 5.
TEST_F(JobMetaDataTest, EntriesWithHostileNamesAreLeftOut) {
  WriteFile(
      "[Job]\r\nconfig.version=1.3\r\n"
      "[VM]\r\n"
      "file1.Name=Win10.vmx\r\nfile1.Size=1\r\n"
      "file2.Name=..\\..\\..\\etc\\cron.d\\job\r\nfile2.Size=2\r\n"
      "file3.Name=backupSnapshot\\Win10-Snapshot1.vmsn\r\nfile3.Size=4\r\n"
      "file4.Name=/etc/passwd\r\nfile4.Size=8\r\n"
      "file5.Name=backupSnapshot/../../x.vmdk\r\nfile5.Size=16\r\n"
      "file6.Size=32\r\n"
      "file7.Name=sub\\Win10.vmdk\r\nfile7.Size=64\r\n");
  TJobMetaData md = TJobMetaDataReader::Read(fileName);
  ASSERT_EQ(md.Files.size(), 2u);
  EXPECT_EQ(md.Files[0].Name, "Win10.vmx");
  EXPECT_EQ(md.Files[1].Name, "backupSnapshot/Win10-Snapshot1.vmsn");
  EXPECT_EQ(md.TotalSize, 5u);
  for (const char* entry : {"file2", "file4", "file5", "file6", "file7"})
    EXPECT_NE(Log().find(std::string("\" of ") + entry + " in \"" + fileName + "\", entry left out"),
              std::string::npos)
        << entry << "\n"
        << Log();
  EXPECT_NE(Log().find("Invalid file name \"/etc/passwd\" of file4"), std::string::npos) << Log();
}

// In the desktop program (no program tag): a write that fails keeps the old
// file, is logged and is shown.
TEST_F(JobMetaDataTest, AFailedUpdateKeepsTheOldFile) {
  // With AppName empty the code runs as the desktop program, so its lines go to the user log and
  // the failure is shown through the message box handler.
  AppName.clear();
  std::vector<std::string> shown;
  SetMessageBoxHandler([&](const std::string& text) { shown.push_back(text); });
  WriteFile(GoldenFile);
  // The new file is written beside the old one first; a folder in its place
  // makes that fail.
  ASSERT_TRUE(CreateFolderPath(fileName + ".tmp-" + std::to_string(::getpid())));

  TJobMetaData md = Record();
  md.notes = "changed";
  TJobMetaDataReader::updateBackupMetaData(md);
  EXPECT_EQ(TTestInstall::Read(fileName), GoldenFile);
  std::string log = TTestInstall::Read(UserLogFolder + UserLogFile);
  EXPECT_NE(log.find("Error writing file \"" + fileName + "\" Error Details: EFCreateError/"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Error updating file " + fileName + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(shown, std::vector<std::string>{"Unable to save job metadata. This can become a problem later when you "
                                            "try to import your VM. Please report it."});

  // A record without files writes nothing.
  md.Files.clear();
  // An empty file list ends the update before any write, so no second message is shown.
  TJobMetaDataReader::updateBackupMetaData(md);
  EXPECT_EQ(TTestInstall::Read(fileName), GoldenFile);
  EXPECT_EQ(shown.size(), 1u);
}

// The snapshot whose displayName is the temporary one loses all its lines, including the type line
// and the indented ones. numSnapshots drops by one, and snapshot.current is lowered to the highest
// uid left, 5 to 3. When no uid is left, that line is removed. lastUID, the byte-order mark and
// the line ends stay. Values that are not integers are left as written.
TEST_F(JobMetaDataTest, PatchRemovesTheTemporarySnapshotFromTheDescriptor) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"only snapshot, UTF-8 with mark and CR LF",
       "\xEF\xBB\xBF.encoding = \"UTF-8\"\r\n"
       "snapshot.lastUID = \"1\"\r\n"
       "snapshot.current = \"1\"\r\n"
       "snapshot0.uid = \"1\"\r\n"
       "snapshot0.filename = \"Win10-Snapshot1.vmsn\"\r\n"
       "snapshot0.displayName = \"Brevane temporary snapshot\"\r\n"
       "snapshot.numSnapshots = \"1\"\r\n",
       "\xEF\xBB\xBF.encoding = \"UTF-8\"\r\n"
       "snapshot.lastUID = \"1\"\r\n"
       "snapshot.numSnapshots = \"0\"\r\n"},
      {"current lowered to the highest uid left; another snapshot's file name stays",
       ".encoding = \"UTF-8\"\n"
       "snapshot.lastUID = \"5\"\n"
       "snapshot.numSnapshots = \"3\"\n"
       "snapshot.current = \"5\"\n"
       "snapshot0.uid = \"1\"\n"
       "snapshot0.fileName = \"Win10-Snapshot2.vmsn\"\n"
       "snapshot0.displayName = \"Before update\"\n"
       "snapshot1.uid = \"3\"\n"
       "  snapshot1.displayName = \"Clean install\"\n"
       "snapshot2.uid = \"5\"\n"
       "snapshot2.displayName = \"Brevane temporary snapshot\"\n"
       "snapshot2.type = \"1\"\n",
       ".encoding = \"UTF-8\"\n"
       "snapshot.lastUID = \"5\"\n"
       "snapshot.numSnapshots = \"2\"\n"
       "snapshot.current = \"3\"\n"
       "snapshot0.uid = \"1\"\n"
       "snapshot0.fileName = \"Win10-Snapshot2.vmsn\"\n"
       "snapshot0.displayName = \"Before update\"\n"
       "snapshot1.uid = \"3\"\n"
       "snapshot1.displayName = \"Clean install\"\n"},
      {"numbers that are no integers stay as they are",
       "snapshot.numSnapshots = \"two\"\n"
       "snapshot.current = \"x5\"\n"
       "snapshot0.uid = \"1\"\n"
       "snapshot1.uid = \"?\"\n"
       "snapshot1.displayName = \"Brevane temporary snapshot\"\n",
       "snapshot.numSnapshots = \"two\"\n"
       "snapshot.current = \"x5\"\n"
       "snapshot0.uid = \"1\"\n"},
  };
  std::string restore = install.Root + "restore/";
  for (const auto& c : cases) {
    std::string vmsd = install.Write("restore/Win10.vmsd", c.before);
    ASSERT_NO_THROW(TJobMetaDataReader::PatchHotBackupVmsdBug(Win10Job(), restore)) << c.name;
    EXPECT_EQ(TTestInstall::Read(vmsd), c.after) << c.name;
    // Each patch first copies the descriptor's old bytes to Win10.vmsd.bak.
    EXPECT_EQ(TTestInstall::Read(vmsd + ".bak"), c.before) << c.name;
  }
  EXPECT_NE(Log().find("snapshot to remove from vmsd is: snapshot2.\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Current snapshot uid is adjusted from 4 to 3"), std::string::npos) << Log();
  // The log names the value that could not be read as an integer.
  EXPECT_NE(Log().find("'two' is not a valid integer value"), std::string::npos) << Log();
}

TEST_F(JobMetaDataTest, PatchWithoutDescriptorOrTemporarySnapshotChangesNothing) {
  std::string restore = install.Root + "restore/";
  TJobMetaDataReader::PatchHotBackupVmsdBug(Win10Job(), restore);
  // Without a descriptor, both "not found" lines are logged and no .bak is made. A descriptor
  // without the temporary snapshot keeps its bytes, but still gets a .bak copy.
  EXPECT_NE(Log().find("vmsd file to patch not found: " + restore + "Win10.vmsd"), std::string::npos) << Log();
  EXPECT_NE(Log().find("snapshot to remove from vmsd not found in: \r\n"), std::string::npos) << Log();
  EXPECT_FALSE(FileExists(restore + "Win10.vmsd.bak"));

  const std::string plain = "snapshot.numSnapshots = \"1\"\nsnapshot0.displayName = \"Before update\"\n";
  std::string vmsd = install.Write("restore/Win10.vmsd", plain);
  TJobMetaDataReader::PatchHotBackupVmsdBug(Win10Job(), restore);
  EXPECT_EQ(TTestInstall::Read(vmsd), plain);
  EXPECT_EQ(TTestInstall::Read(vmsd + ".bak"), plain);
}
