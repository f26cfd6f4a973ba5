// The compress and decompress jobs with the real archiver: in-process on an
// archive folder made here, and end to end with the real worker on the
// archive of a real backup. A job that fails must leave the archive's files
// (or its zip) as they were.
#include "worker/CompressJob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <random>
#include <utility>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/JobMetaDataReader.h"
#include "core/ShellCommands.h"
#include "core/StartupChecks.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "tests/support/MD5Sum.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/VMwareSimulator.h"
#include "tests/worker/WorkerEndToEnd.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/JobWorker.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Names = std::vector<std::string>;
// Relative name -> MD5 sum of every file under a folder.
using FileSums = std::map<std::string, std::string>;

// The real 7-Zip command-line archiver; tests run it directly, and the job is pointed at it
// through the settings.
constexpr const char* SevenZip = "/usr/bin/7za";

// The same seed gives the same bytes, so archives are reproducible. The data does not compress,
// which is why a zip holding the 300000-byte extent is larger than 300000 bytes.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

// Keys are paths relative to folder, which must end in "/". With folder ".../20240305140709/", the
// file ".../20240305140709/backupSnapshot/Win10.bvn" becomes "backupSnapshot/Win10.bvn". A file
// that cannot be read is summed as empty.
FileSums SumsUnder(const std::string& folder) {
  FileSums sums;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      sums[entry.path().string().substr(folder.size())] = MD5Of(ReadFileBytes(entry.path()).value_or(""));
  return sums;
}

// The file entries of a zip as the archiver lists them.
Names ZipEntries(const std::string& zip) {
  // "l -slt" prints one "Path = " line per entry. The header before the "----------" line also has
  // a "Path = " line naming the zip itself, so only lines after the separator count. "--" keeps a
  // zip name that starts with a dash from being read as a switch.
  std::string output;
  TShell::RunTask(SevenZip, ExtractFilePath(zip), {"l", "-slt", "--", ExtractFileName(zip)}, output);
  Names names;
  bool inEntries = false;
  for (const std::string& line : TShell::StringLinesToStringList(output)) {
    if (line == "----------") inEntries = true;
    if (inEntries && line.starts_with("Path = ")) names.push_back(line.substr(7));
  }
  // Sorted so the list compares directly with the keys of a FileSums map.
  std::sort(names.begin(), names.end());
  return names;
}

// The stored name of an archived file -> its bytes; the .vmx files lie in
// the folder under their .bvn names. One name is written as the programs on
// Windows store it.
const std::vector<std::pair<std::string, std::string>> kArchivedFiles = {
    {"Win10.vmx", "displayName = \"Win10\"\n"},
    {"Win10.vmdk", "# Disk DescriptorFile\nRW 4192256 SPARSE \"Win10-s001.vmdk\"\n"},
    {"Win10-s001.vmdk", RandomBytes(300000, 1)},
    {"b\xC3\xA4" "ck.log", "UTF-8 name\n"},
    {"backupSnapshot\\Win10.vmx", "displayName = \"Win10\"\ncheckpoint.vmState = \"\"\n"},
    {"backupSnapshot/Win10-Snapshot1.vmsn", RandomBytes(5000, 2)},
};

// Each test gets a fresh archive folder on the target volume and a registered machine. MakeArchive
// must run before the job helpers, because it sets the job's vmx, start time and archive id.
class CompressJobTest : public WorkerDatabaseTest {
 protected:
  std::string volume;
  std::string folder;  // the archive's folder
  std::string vmx;
  TjobWorker job;

  // Both zip and unzip start out as the real archiver; tests that need to see its runs swap in the
  // wrapper.
  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    EnvironmentSettings.windows_zip = EnvironmentSettings.windows_unzip = SevenZip;
    EnvironmentSettings.windows_md5 = BuiltProgram("CertUtil");
    volume = CanonicalVolume(install.Root + "target");
    folder = volume + "/Brevane/Archive/host/001/OnDemand/20240305140709/";
    vmx = install.Root + "vms/Win10/Win10.vmx";
    AddMachine(vmx, "Win10");
  }

  // Maps a stored name to its place in the folder: the name is normalized, and a .vmx of any case
  // becomes .bvn. So "backupSnapshot\\Win10.vmx" lands at "backupSnapshot/Win10.bvn", as the
  // include list in the first test shows.
  static std::string OnDisk(const std::string& stored) {
    std::string name = NormalizeArchiveName(stored);
    return SameText(ExtractFileExt(name), ".vmx") ? ChangeFileExt(name, ".bvn") : name;
  }

  // A finished backup of these files with their detail lines and MD5 sums.
  void MakeArchive(const std::vector<std::pair<std::string, std::string>>& files = kArchivedFiles,
                   bool withMetadata = true) {
    // The snapshot subfolder is created even when no file goes into it.
    CreateFolderPath(folder + BackupSnapshotFolder + "/");
    job.sVmx = vmx;
    job.dtStart = now;
    job.ArchiveID = TAppDB::AddBackupArchive(vmx, 0, jrOK, volume, folder, stOnDemand, 0, now);
    // Detail lines are numbered from 1 in the order of files. Each records the stored name, the
    // size and the MD5 of the bytes, which the decompress later checks against.
    int32_t line = 0;
    for (const auto& [stored, bytes] : files) {
      WriteFileBytes(folder + OnDisk(stored), bytes);
      TAppDB::AddFileToArchiveDetails(job.ArchiveID, ++line, stored, bytes.size(), MD5Of(bytes));
    }
    // job.metadata has no detail line, so with it the folder holds one file more than there are
    // details.
    if (withMetadata) WriteFileBytes(folder + JobMetaDataFileName, "[general]\r\nconfig.version=1.1\r\n");
  }

  // JobType is set before each call, because both jobs share the same job record.
  void Compress() {
    job.JobType = jtZip;
    CompressJob(job);
  }
  void Decompress() {
    job.JobType = jtUnZip;
    DecompressJob(job);
  }
  TBackupArchiveRecord Archive() const { return TAppDB::BARecordforArchiveID(job.ArchiveID); }

  // The job's Log rows of one process, oldest first.
  std::vector<TLogRow> Rows(int32_t process) const {
    std::vector<TLogRow> rows;
    for (const TArchiveLogRecord& r : TAppDB::LogArchiveDetailsList(job.ArchiveID))
      if (r.Process == process) rows.insert(rows.begin(), {job.ArchiveID, r.Process, r.Status, r.Level, r.Description});
    return rows;
  }
  TLogRow Row(int32_t process, int32_t status, const std::string& text) const {
    return {job.ArchiveID, process, status, llDetail, text};
  }
  // Returns a default row when no finish row exists, so the comparison fails instead of reading
  // from an empty list.
  TLogRow EndRow() const {
    const std::vector<TLogRow> ends = Rows(lpFinish);
    return ends.empty() ? TLogRow{} : ends.back();
  }

  // An archiver that runs the real one and then `after` in the archive
  // folder, keeping a copy of "include.lst" and the arguments of each run.
  std::string WrapArchiver(const std::string& after = "") const {
    const std::string kept = install.Root + "kept/";
    CreateFolderPath(kept);
    return install.Write("bin/7za-wrapper", "#!/bin/sh\n"
                                            "[ -f include.lst ] && cp include.lst '" + kept + "include.lst'\n"
                                            "printf '%s\\n' \"$@\" >> '" + kept + "arguments'\n" +
                                                SevenZip + " \"$@\"\ncode=$?\n"
                                                "[ \"$1\" = a ] && { " + after + " :; }\nexit $code\n");
  }
  void UseArchiver(const std::string& tool) const {
    // Makes the written script executable by its owner before pointing both zip and unzip at it.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    EnvironmentSettings.windows_zip = EnvironmentSettings.windows_unzip = tool;
  }
  std::string Kept(const std::string& name) const { return TTestInstall::Read(install.Root + "kept/" + name); }
};

TEST_F(CompressJobTest, CompressThenDecompressGivesBackEveryFile) {
  MakeArchive();
  const FileSums before = SumsUnder(folder);
  UseArchiver(WrapArchiver());

  Compress();
  TBackupArchiveRecord archive = Archive();
  EXPECT_EQ(archive.Status, jrCompressed);
  EXPECT_EQ(archive.Info, "Compressed");
  EXPECT_TRUE(archive.bCompressed);
  EXPECT_EQ(archive.ZipFileName, "Win10.zip");
  EXPECT_EQ(archive.CompressedSize, FileSize(folder + "Win10.zip"));
  EXPECT_GT(archive.CompressedSize, 300000u);
  // After a successful compress only the metadata and the zip remain; the archived files are gone
  // from the folder.
  EXPECT_EQ(ListFolder(folder), (Names{"job.metadata", "Win10.zip"}));
  Names entries;
  for (const auto& [name, sum] : before) entries.push_back(name);
  EXPECT_EQ(ZipEntries(folder + "Win10.zip"), entries);
  // The list in its order, UTF-8 with CR LF, and the archiver's command line.
  EXPECT_EQ(Kept("include.lst"),
            "job.metadata\r\nWin10.bvn\r\nWin10.vmdk\r\nWin10-s001.vmdk\r\nb\xC3\xA4" "ck.log\r\n"
            "backupSnapshot/Win10.bvn\r\nbackupSnapshot/Win10-Snapshot1.vmsn\r\n");
  const Names arguments = TShell::StringLinesToStringList(Kept("arguments"));
  // Only the first nine arguments are checked: add, a UTF-8 list file, -spd (no wildcard matching
  // in names), the list, progress on stdout, other output off, and "--" before the zip name.
  EXPECT_EQ(Names(arguments.begin(), arguments.begin() + 9),
            (Names{"a", "-scsUTF-8", "-spd", "-i@include.lst", "-bsp1", "-bso0", "-bse0", "--", "Win10.zip"}));
  EXPECT_THAT(Rows(lpJob), ElementsAre(TLogRow{job.ArchiveID, lpJob, jrOK, llJob, "Zip"}));
  EXPECT_THAT(Rows(lpCompress), ElementsAre(Row(lpCompress, jrOK, "Win10.zip")));
  EXPECT_EQ(EndRow(), (TLogRow{job.ArchiveID, lpFinish, jrCompressed, llJob, "Compressed"}));
  // The current-job row is marked inactive once the job ends.
  EXPECT_FALSE(TAppDB::readCurrentJob().JobActive);

  Decompress();
  archive = Archive();
  EXPECT_EQ(archive.Status, jrDecompressed);
  EXPECT_EQ(archive.Info, "Decompressed");
  // A decompress resets the compress state: not compressed, no zip name and a size of 0.
  EXPECT_FALSE(archive.bCompressed);
  EXPECT_EQ(archive.ZipFileName, "");
  EXPECT_EQ(archive.CompressedSize, 0u);
  // Every file comes back with the same bytes, including those in the snapshot subfolder.
  EXPECT_EQ(SumsUnder(folder), before);
  // One row per unpacked file: the metadata first, then the files in detail order.
  EXPECT_THAT(Rows(lpDecompress),
              ElementsAre(Row(lpDecompress, jrOK, "job.metadata"), Row(lpDecompress, jrOK, "Win10.bvn"),
                          Row(lpDecompress, jrOK, "Win10.vmdk"), Row(lpDecompress, jrOK, "Win10-s001.vmdk"),
                          Row(lpDecompress, jrOK, "b\xC3\xA4" "ck.log"),
                          Row(lpDecompress, jrOK, "backupSnapshot/Win10.bvn"),
                          Row(lpDecompress, jrOK, "backupSnapshot/Win10-Snapshot1.vmsn")));
  EXPECT_EQ(EndRow(), (TLogRow{job.ArchiveID, lpFinish, jrDecompressed, llJob, "Decompressed"}));
}

TEST_F(CompressJobTest, ArchiveWithoutJobMetadataIsPackedAndUnpackedWithoutIt) {
  MakeArchive(kArchivedFiles, false);
  const FileSums before = SumsUnder(folder);
  Compress();
  ASSERT_EQ(Archive().Info, "Compressed");
  EXPECT_EQ(ListFolder(folder), Names{"Win10.zip"});

  Decompress();
  EXPECT_EQ(Archive().Info, "Decompressed");
  EXPECT_EQ(SumsUnder(folder), before);
}

TEST_F(CompressJobTest, MachineNameWithALeadingDashIsAZipNameAndNoSwitch) {
  // The machine's name begins with a dash, so its zip is "-r.zip", which the archiver would read
  // as a switch without "--".
  vmx = install.Root + "vms/-r/-r.vmx";
  AddMachine(vmx, "-r");
  MakeArchive({{"-r.vmx", "displayName = \"-r\"\n"}, {"-r.vmdk", RandomBytes(2000, 3)}});
  const FileSums before = SumsUnder(folder);
  Compress();
  EXPECT_EQ(Archive().ZipFileName, "-r.zip");
  EXPECT_EQ(ListFolder(folder), (Names{"-r.zip", "job.metadata"}));
  Decompress();
  EXPECT_EQ(Archive().Info, "Decompressed");
  EXPECT_EQ(SumsUnder(folder), before);
}

// Every way the archiver can fail a compress leaves the archived files.
struct CompressFailure {
  const char* Case;
  const char* Archiver;  // "": the real one; "missing": none; else a command run after packing
  const char* Missing;   // an archived file deleted before the job ("" for none)
  const char* Text;      // the failure row
};

class CompressFailureTest : public CompressJobTest, public ::testing::WithParamInterface<CompressFailure> {};

// After any failed compress, the archived files must still match their sums from before.
TEST_P(CompressFailureTest, LeavesTheArchiveAsItWas) {
  const CompressFailure& c = GetParam();
  MakeArchive();
  // Deletes the named file after the archive rows are written, so a detail line points at nothing.
  if (*c.Missing) DeleteFile(folder + c.Missing);
  const FileSums before = SumsUnder(folder);
  // "missing" points both settings at a path where no program exists.
  if (std::string(c.Archiver) == "missing")
    EnvironmentSettings.windows_zip = EnvironmentSettings.windows_unzip = install.Root + "bin/no-archiver";
  else if (*c.Archiver)
    UseArchiver(WrapArchiver(c.Archiver));

  Compress();
  const TBackupArchiveRecord archive = Archive();
  EXPECT_EQ(archive.Status, jrFailed);
  EXPECT_EQ(archive.Info, "Compress failed");
  EXPECT_FALSE(archive.bCompressed);
  EXPECT_EQ(archive.ZipFileName, "");
  EXPECT_THAT(Rows(lpCompress), ElementsAre(Row(lpCompress, jrFailed, c.Text)));
  EXPECT_EQ(EndRow(), (TLogRow{job.ArchiveID, lpFinish, jrFailed, llJob, "Compress failed"}));
  FileSums after = SumsUnder(folder);
  // Any zip left over is dropped from the comparison; only the archived files must be unchanged.
  after.erase("Win10.zip");
  EXPECT_EQ(after, before);
}

// Four ways to fail: no archiver; a listed file missing, so the archiver exits 1; an entry removed
// after a successful add while the exit code stays 0; and eight bytes overwritten mid-zip, so its
// test fails with code 2.
INSTANTIATE_TEST_SUITE_P(
    Archiver, CompressFailureTest,
    ::testing::Values(
        CompressFailure{"ToolMissing", "missing", "", "Win10.zip file does not exist."},
        CompressFailure{"ArchivedFileMissing", "", "Win10.vmdk", "Win10.zip Zip error:1"},
        // The archiver answers 0, but the zip lacks a file.
        CompressFailure{"EntryDropped", "/usr/bin/7za d -- Win10.zip Win10.vmdk >/dev/null;", "",
                        "Win10.zip does not hold Win10.vmdk."},
        CompressFailure{"ZipDamaged",
                        "printf XXXXXXXX | dd of=Win10.zip bs=1 seek=$(($(stat -c %s Win10.zip) / 2)) "
                        "conv=notrunc 2>/dev/null;",
                        "", "Win10.zip test failed. Error is 2"}),
    [](const auto& info) { return std::string(info.param.Case); });

TEST_F(CompressJobTest, SecondCompressKeepsTheZip) {
  MakeArchive();
  Compress();
  ASSERT_EQ(Archive().Info, "Compressed");
  const FileSums packed = SumsUnder(folder);

  // A second compress refuses at once, and the zip stays as it was.
  Compress();
  EXPECT_EQ(Archive().Info, "Compress failed");
  // The zip is still recorded as present, even though this run failed.
  EXPECT_TRUE(Archive().bCompressed);
  EXPECT_EQ(SumsUnder(folder), packed);
  EXPECT_EQ(Rows(lpCompress).back(), Row(lpCompress, jrFailed, "Archive is already compressed into Win10.zip."));
}

TEST_F(CompressJobTest, DamagedZipFailsTheDecompressAndStays) {
  MakeArchive();
  Compress();
  ASSERT_EQ(Archive().Info, "Compressed");
  const std::string zip = folder + "Win10.zip";
  std::string bytes = ReadFileBytes(zip).value_or("");
  // Inside the data of the large disk extent.
  bytes.replace(bytes.size() / 2, 8, "XXXXXXXX");
  WriteFileBytes(zip, bytes);

  // A failed decompress keeps the zip and the compressed state, so it can be tried again.
  Decompress();
  TBackupArchiveRecord archive = Archive();
  EXPECT_EQ(archive.Status, jrFailed);
  EXPECT_EQ(archive.Info, "Decompress failed");
  EXPECT_TRUE(archive.bCompressed);
  EXPECT_EQ(archive.ZipFileName, "Win10.zip");
  EXPECT_EQ(ReadFileBytes(zip).value_or(""), bytes);
  // The damage is found while unpacking the extent, which reports error 2.
  EXPECT_EQ(Rows(lpDecompress).back(), Row(lpDecompress, jrFailed, "Win10-s001.vmdk unzip failed. Error is 2"));

  // A zip cut in half cannot even be listed.
  WriteFileBytes(zip, bytes.substr(0, bytes.size() / 2));
  Decompress();
  EXPECT_EQ(Archive().Info, "Decompress failed");
  EXPECT_TRUE(FileExists(zip));
  EXPECT_EQ(Rows(lpDecompress).back(), Row(lpDecompress, jrFailed, "Win10.zip cannot be read. Error is 2"));
}

TEST_F(CompressJobTest, DecompressChecksEveryFileAgainstItsDetailLine) {
  MakeArchive();
  // The extent changes after its sum was recorded, at the same size.
  WriteFileBytes(folder + "Win10-s001.vmdk", RandomBytes(300000, 9));
  // The detail line keeps the old sum, so the compress packs bytes that no longer match it.
  Compress();
  ASSERT_EQ(Archive().Info, "Compressed");

  Decompress();
  EXPECT_EQ(Archive().Info, "Decompress failed");
  EXPECT_TRUE(FileExists(folder + "Win10.zip"));
  // The mismatch fails the decompress, and the zip stays.
  EXPECT_EQ(Rows(lpDecompress).back(), Row(lpDecompress, jrFailed, "Win10-s001.vmdk md5 sum failed comparison."));

  // With hashing off only the sizes count.
  EnvironmentSettings.brevane_DisableFileHash = true;
  // With hashing off the extent passes, since its size is still 300000 bytes.
  Decompress();
  EXPECT_EQ(Archive().Info, "Decompressed");
}

TEST_F(CompressJobTest, ZipThatLacksAnArchivedFileFailsTheDecompress) {
  MakeArchive();
  Compress();
  ASSERT_EQ(Archive().Info, "Compressed");
  std::string unused;
  // Removes one entry from the zip, outside of any job.
  TShell::RunTask(SevenZip, folder, {"d", "--", "Win10.zip", "Win10.vmdk"}, unused);

  Decompress();
  EXPECT_EQ(Archive().Info, "Decompress failed");
  EXPECT_TRUE(Archive().bCompressed);
  // The check of each detail line finds the missing file after unpacking.
  EXPECT_EQ(Rows(lpDecompress).back(), Row(lpDecompress, jrFailed, "Win10.vmdk unzipped file does not exist."));
}

// Names from the rows that would lead outside the archive folder are never
// used: nothing outside is read, written or deleted, and nothing inside goes.
TEST_F(CompressJobTest, HostileNamesAreRefused) {
  // A file above the archive tree, which must stay untouched.
  const std::string outside = install.Write("target/outside.txt", "keep me");
  MakeArchive({{"Win10.vmx", "displayName = \"Win10\"\n"}});
  // A detail line whose name climbs out of the folder; its size and sum match the outside file.
  TAppDB::AddFileToArchiveDetails(job.ArchiveID, 2, "../../../../../../outside.txt", 7, MD5Of("keep me"));
  const FileSums before = SumsUnder(folder);
  Compress();
  EXPECT_EQ(Archive().Info, "Compress failed");
  EXPECT_EQ(Rows(lpCompress).back(),
            Row(lpCompress, jrFailed, "../../../../../../outside.txt is not a file of the archive."));
  // The refusal comes before anything in the folder is touched.
  EXPECT_EQ(SumsUnder(folder), before);
  EXPECT_EQ(TTestInstall::Read(outside), "keep me");
}

TEST_F(CompressJobTest, SnapshotFolderThatLinksElsewhereIsRefused) {
  MakeArchive({{"Win10.vmx", "displayName = \"Win10\"\n"}});
  const std::string elsewhere = install.Root + "elsewhere/";
  install.Write("elsewhere/Win10.bvn", "not the archive's");
  // Replaces the snapshot folder with a link to a folder outside the archive that holds a file of
  // the same name.
  std::filesystem::remove_all(folder + BackupSnapshotFolder);
  std::filesystem::create_directory_symlink(elsewhere, folder + BackupSnapshotFolder);
  // The stored name is the .vmx, which the job looks for as backupSnapshot/Win10.bvn, that is,
  // through the link.
  TAppDB::AddFileToArchiveDetails(job.ArchiveID, 2, "backupSnapshot/Win10.vmx", 17, "");

  Compress();
  EXPECT_EQ(Archive().Info, "Compress failed");
  EXPECT_EQ(Rows(lpCompress).back(),
            Row(lpCompress, jrFailed, "backupSnapshot/Win10.vmx is not a file of the archive."));
  EXPECT_TRUE(FileExists(elsewhere + "Win10.bvn"));
  // Neither the linked file nor the archive's own file is removed.
  EXPECT_TRUE(FileExists(folder + "Win10.bvn"));
}

TEST_F(CompressJobTest, HostileZipNameIsRefused) {
  MakeArchive();
  Compress();
  ASSERT_EQ(Archive().Info, "Compressed");
  // A copy of the zip two levels up, where the name set below points.
  const std::string outsideZip = volume + "/Brevane/Win10.zip";
  std::filesystem::copy_file(folder + "Win10.zip", outsideZip);
  TAppDB::updateBackupArchiveCompressState(job.ArchiveID, "../../../../../Win10.zip", true, 1);

  Decompress();
  EXPECT_EQ(Archive().Info, "Decompress failed");
  EXPECT_EQ(Rows(lpDecompress).back(),
            Row(lpDecompress, jrFailed, "../../../../../Win10.zip is not a file of the archive."));
  // The outside zip is neither unpacked nor deleted, and the folder keeps its files.
  EXPECT_TRUE(FileExists(outsideZip));
  EXPECT_EQ(ListFolder(folder), (Names{"job.metadata", "Win10.zip"}));
}

// The archiver's progress output as it reaches the worker through a pipe, and
// as it would on a terminal.
struct ProgressCase {
  const char* Case;
  std::string Chunk;
  int32_t Expected;  // the progress before the chunk is 7
};

class ZipProgressTest : public WorkerDatabaseTest, public ::testing::WithParamInterface<ProgressCase> {};

// Progress is set to 7 before each chunk, so an expected value of 7 means the chunk left it alone.
TEST_P(ZipProgressTest, TakesThePercentageOfTheLastLines) {
  TAppDB::updateCurrentJobProgress(7);
  ZipProgress(GetParam().Chunk);
  EXPECT_EQ(TAppDB::readCurrentJob().JobProgress, GetParam().Expected);
}

// Moves back 15 columns, blanks them and moves back again, the way a terminal progress line is
// erased.
const std::string kWipe = std::string(15, '\b') + std::string(15, ' ') + std::string(15, '\b');

// The cases show how a percentage is picked. It is taken from one of the last three lines split on
// "\r"; from further up, with no number, or when the number overflows, the result is 0. After
// backspace erasures, the last percentage written counts (38). A chunk that is only the erasure
// leaves the value unchanged.
INSTANTIATE_TEST_SUITE_P(
    Chunks, ZipProgressTest,
    ::testing::Values(ProgressCase{"CarriageReturn", "\r  45% 3 + w10.vmdk", 45},
                      ProgressCase{"FileNameOnly", "w10.vmdk", 0},
                      ProgressCase{"ThirdToLast", "\r 12%\rw10.vmdk\rw10.nvram", 12},
                      ProgressCase{"FurtherUp", " 12%\ra\rb\rc", 0},
                      ProgressCase{"Backspaces", kWipe + " 18% 4 + w10.bvn" + kWipe + " 38% 4 + w10.bvn", 38},
                      ProgressCase{"WipedAfterThePercentage", " 38% 4 + w10.bvn" + kWipe, 38},
                      ProgressCase{"OnlyTheWipe", kWipe, 7},
                      ProgressCase{"NotANumber", "\rabc%", 0},
                      ProgressCase{"TooLarge", "\r99999999999%", 0}),
    [](const auto& info) { return std::string(info.param.Case); });

// The real worker compresses and decompresses the archive of a real backup.
class CompressEndToEndTest : public WorkerEndToEndTest {
 protected:
  CompressEndToEndTest() : WorkerEndToEndTest("CompressEndToEnd") {}

  // Queues the job one minute in the past so it is due, then runs the worker with no arguments so
  // it takes the queued job.
  void RunQueued(const std::string& vmx, int32_t archiveID, TJobType type) const {
    TAppDB::AddVMJobToQueue(vmx, 0, archiveID, 0, "", type, IncMinute(Now(), -1));
    RunWorker({});
  }

  // Reads the Log table directly, ordered by ID, which is the order the rows were written.
  static std::vector<TLogRow> LogRows(int32_t archiveID, int32_t process) {
    std::vector<TLogRow> rows;
    TDBQuery q(R"(SELECT "ArchiveID", "Process", "Status", "Level", "Description" FROM "Log" )"
               R"(WHERE "ArchiveID"=? AND "Process"=? ORDER BY "ID")",
               archiveID, process);
    while (q.Next()) rows.push_back({q.Integer(0), q.Integer(1), q.Integer(2), q.Integer(3), q.Text(4)});
    return rows;
  }
};

TEST_F(CompressEndToEndTest, BackupIsCompressedAndDecompressedByTheWorker) {
  const TFixtureMachine machine = TMachineFixtures::Plain(install.Root + "vms/", "Win10");
  // Large enough for the archiver to report its progress along the way.
  WriteFileBytes(machine.Folder + "Win10-data.bin", RandomBytes(24 << 20, 4));
  Setup(machine);
  // A real backup runs first; its archive is what gets compressed.
  RunWorker({"backupnow=" + machine.Vmx});
  const TBackupArchiveRecord backup = NewestArchive();
  ASSERT_EQ(backup.Info, "Finished");
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(backup.ID);
  const FileSums before = SumsUnder(backup.TargetPath);
  // Progress is reset so that any value above 0 afterwards comes from the compress.
  TAppDB::updateCurrentJobProgress(0);

  RunQueued(machine.Vmx, backup.ID, jtZip);
  TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(backup.ID);
  EXPECT_EQ(archive.Status, jrCompressed);
  EXPECT_EQ(archive.Info, "Compressed");
  EXPECT_EQ(archive.ZipFileName, "Win10.zip");
  EXPECT_EQ(archive.CompressedSize, FileSize(archive.TargetPath + "Win10.zip"));
  EXPECT_EQ(ListFolder(archive.TargetPath), (Names{"job.metadata", "Win10.zip"}));
  Names entries;
  for (const auto& [name, sum] : before) entries.push_back(name);
  EXPECT_EQ(ZipEntries(archive.TargetPath + "Win10.zip"), entries);
  // The last percentage read stays in the System row once the job has ended.
  const int32_t progress = TAppDB::readCurrentJob().JobProgress;
  EXPECT_GT(progress, 0);
  EXPECT_LE(progress, 100);
  EXPECT_THAT(LogRows(backup.ID, lpCompress), ElementsAre(TLogRow{backup.ID, lpCompress, jrOK, llDetail, "Win10.zip"}));
  EXPECT_EQ(LogRows(backup.ID, lpFinish).back(), (TLogRow{backup.ID, lpFinish, jrCompressed, llJob, "Compressed"}));

  RunQueued(machine.Vmx, backup.ID, jtUnZip);
  archive = TAppDB::BARecordforArchiveID(backup.ID);
  EXPECT_EQ(archive.Status, jrDecompressed);
  EXPECT_EQ(archive.Info, "Decompressed");
  EXPECT_FALSE(archive.bCompressed);
  const FileSums after = SumsUnder(archive.TargetPath);
  EXPECT_EQ(after, before);
  // Each detail line's stored sum must match the unpacked file, found under its on-disk name (a
  // .vmx as .bvn).
  for (const TBackupArchiveDetailRecord& d : details) {
    std::string name = NormalizeArchiveName(d.FileName);
    if (SameText(ExtractFileExt(name), ".vmx")) name = ChangeFileExt(name, ".bvn");
    EXPECT_EQ(after.at(name), d.Hash) << name;
  }
  // One row per detail line plus one, just as job.metadata gets its own row in the in-process
  // test.
  EXPECT_EQ(LogRows(backup.ID, lpDecompress).size(), details.size() + 1);
  EXPECT_EQ(LogRows(backup.ID, lpFinish).back(),
            (TLogRow{backup.ID, lpFinish, jrDecompressed, llJob, "Decompressed"}));
  // The worker leaves no active job behind.
  EXPECT_FALSE(TAppDB::readCurrentJob().JobActive);
}

}  // namespace
