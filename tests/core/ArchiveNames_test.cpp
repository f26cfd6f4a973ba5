/*
 * Checks which archive entry names IsValidArchiveName accepts: a bare file name, or one file
 * directly under a lower-case backupSnapshot folder with either slash. Empty, dot, parent,
 * absolute, deeper, differently cased, doubled-slash and NUL-holding names are rejected.
 */
#include "core/ArchiveNames.h"

#include <gtest/gtest.h>

#include <string>

TEST(ArchiveNames, OnlyBareNamesAndSnapshotFilesAreValid) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"Win10.vmx", true},
      {"Win10-000001.vmdk", true},
      {"disk..vmdk", true},
      {"backupSnapshot/Win10-Snapshot2.vmsn", true},
      {"backupSnapshot\\Win10-Snapshot2.vmsn", true},  // written on Windows
      {"", false},
      {".", false},
      {"..", false},
      {"backupSnapshot/", false},
      {"backupSnapshot/..", false},
      {"backupSnapshot", true},  // a file of that name beside the others
      {"../Win10.vmx", false},
      {"..\\..\\etc\\passwd", false},
      {"/etc/passwd", false},
      {"\\Win10.vmx", false},
      {"sub/Win10.vmx", false},
      {"backupSnapshot/sub/Win10.vmsn", false},
      {"BackupSnapshot/Win10.vmsn", false},
      {"backupSnapshot//Win10.vmsn", false},
      {std::string("Win10.vmx\0.txt", 14), false},
  };
  // Each failure prints its name. The NUL case is built with an explicit length of 14, so the
  // bytes after ".vmx" stay in the string.
  for (const auto& c : cases) EXPECT_EQ(IsValidArchiveName(c.name), c.valid) << c.name;
}

TEST(ArchiveNames, NormalizeTurnsBackslashesIntoSlashes) {
  EXPECT_EQ(NormalizeArchiveName("backupSnapshot\\Win10.vmsn"), "backupSnapshot/Win10.vmsn");
  EXPECT_EQ(NormalizeArchiveName("Win10.vmx"), "Win10.vmx");
}
