/*
 * Tests folder and file permission helpers by reading the resulting modes back with stat.
 */
#include "platform/Rights.h"

#include <grp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "tests/support/TestInstall.h"

namespace {
mode_t ModeOf(const std::string& path) {
  struct stat st;
  // Gives 0 when stat fails, which no expected mode equals.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

TEST_F(InstallTest, SharedFoldersGetTheUsersGroupAndMode2775) {
  std::string folder = install.Root + "shared";
  ASSERT_TRUE(CreateFolderPath(folder));
  GrantFolderWriteAccessToUsers(folder);
  EXPECT_EQ(ModeOf(folder), 02775u);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The group is checked only as root and only when a users group exists, since only then can the
  // helper change the folder's group.
  if (group* users = getgrnam("users"); users && geteuid() == 0) {
    EXPECT_EQ(st.st_gid, users->gr_gid);
  }
  // A folder that does not exist makes the helper throw EOSError.
  EXPECT_THROW(GrantFolderWriteAccessToUsers(install.Root + "missing"), EOSError);
}

TEST_F(InstallTest, EveryoneFileIgnoresTheUmaskAndIsEmptied) {
  std::string file = install.Write("firstRun.tag", "old content");
  // Under umask 022 a plain create would lose group and other write; mode 0666 shows the helper
  // sets the mode anyway.
  mode_t old = umask(022);
  EXPECT_TRUE(CreateFileWithEveryonePermissions(file));
  umask(old);
  EXPECT_EQ(ModeOf(file), 0666u);
  // Content already in the file is removed, leaving it empty.
  EXPECT_EQ(FileSize(file), 0u);
  EXPECT_FALSE(CreateFileWithEveryonePermissions(install.Root + "no/such/folder/file"));
}
