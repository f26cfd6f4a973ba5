/*
 * Tests the path helpers on names separated by '/'.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

TEST(Paths, AnEmptyFolderNeverBecomesTheRoot) {
  // An empty folder stays empty; a lone "/" would point later paths at the root.
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/data"), "/data/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/data/"), "/data/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/data//"), "/data");
  // The root alone keeps its slash, and any other path loses every trailing slash.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(Paths, PartsOfAName) {
  struct Case {
    const char* path;
    const char* name;
    const char* filePath;
    const char* dir;
    const char* ext;
  } cases[] = {
      {"/vm/w10/w10.vmx", "w10.vmx", "/vm/w10/", "/vm/w10", ".vmx"},
      {"w10.vmx", "w10.vmx", "", "", ".vmx"},
      {"/w10", "w10", "/", "/", ""},
      {"/vm.d/disk", "disk", "/vm.d/", "/vm.d", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath) << c.path;
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(ChangeFileExt("/vm.d/w10.vmx", ".bvn"), "/vm.d/w10.bvn");
  // With no extension, the new one is appended.
  EXPECT_EQ(ChangeFileExt("/vm.d/w10", ".bvn"), "/vm.d/w10.bvn");
  EXPECT_EQ(BackslashToSlash("backupSnapshot\\w10.vmsn"), "backupSnapshot/w10.vmsn");
}
