#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestInstall.h"

// The credentials of a mount go through this file: it must be new, the
// owner's alone, and never written through a name that is already there.
TEST_F(InstallTest, PrivateFileIsNewAndTheOwnersAlone) {
  std::string file = install.Root + "private";
  ASSERT_TRUE(WriteNewPrivateFile(file, "password=secret\n"));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(TTestInstall::Read(file), "password=secret\n");

  EXPECT_FALSE(WriteNewPrivateFile(file, "other"));
  EXPECT_EQ(TTestInstall::Read(file), "password=secret\n");

  std::string kept = install.Write("kept", "kept");
  std::string link = install.Root + "link";
  ASSERT_EQ(::symlink(kept.c_str(), link.c_str()), 0);
  EXPECT_FALSE(WriteNewPrivateFile(link, "other"));
  EXPECT_EQ(TTestInstall::Read(kept), "kept");

  EXPECT_FALSE(WriteNewPrivateFile(install.Root + "missing/private", "other"));
}
