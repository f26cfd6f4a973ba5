/*
 * Tests the support log writer by fixing the clock so every line gets a known stamp, then reading
 * back the files it writes. WriteLogLine puts a stamp before each line and CRLF after it, and
 * starts a new file with a creation line. Once a file has grown beyond MaxLogFileSize, it renames
 * the file to a numbered copy and shifts the older copies up. WriteToLog and WriteSystemLog pick
 * the folder and file from AppName, UserLogFolder and DebugMode, which the routing test changes
 * one after another.
 */
#include "core/SupportLog.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/support/TestInstall.h"

namespace {

// The stamp the fixed clock yields, with the space the writer puts on each side of it, so expected
// file text is built by plain concatenation.
const std::string kStamp = " 2024-03-05 14:07:09.042 ";

class SupportLogTest : public InstallTest {
 protected:
  void SetUp() override {
    // Fixing the clock makes every stamp equal kStamp; without it each expected string would
    // depend on when the test runs.
    SetClock([] { return TDateTime::Encode(2024, 3, 5, 14, 7, 9, 42); });
    folder = install.LogFolder;
    path = folder + "brevaneWorker.log";
  }
  std::string folder, path;
};

}  // namespace

TEST_F(SupportLogTest, ANewFileStartsWithItsCreationLine) {
  // A message that holds its own CRLF is written under one stamp and is not split into two stamped
  // lines.
  WriteLogLine(folder, "brevaneWorker.log", "first\r\nsecond");
  EXPECT_EQ(TTestInstall::Read(path), "Creating new log...\r\n" + kStamp + "first\r\nsecond\r\n");
}

TEST_F(SupportLogTest, RollsOverOnlyAboveOneMebibyte) {
  struct Case {
    uint64_t size;
    bool rolls;
  } cases[] = {{MaxLogFileSize - 1, false}, {MaxLogFileSize, false}, {MaxLogFileSize + 1, true}};
  for (const auto& c : cases) {
    // Each case starts with no log and no copy, so a ".1" left by the rolling case cannot satisfy
    // a later one.
    DeleteFile(path);
    DeleteFile(path + ".1");
    std::string old(c.size, 'x');
    WriteFileBytes(path, old);
    WriteLogLine(folder, "brevaneWorker.log", "next");
    if (c.rolls) {
      EXPECT_EQ(TTestInstall::Read(path + ".1"), old);
      EXPECT_EQ(TTestInstall::Read(path), "Rollover new log...\r\n" + kStamp + "next\r\n");
    } else {
      EXPECT_FALSE(FileExists(path + ".1")) << c.size;
      EXPECT_EQ(TTestInstall::Read(path), old + kStamp + "next\r\n");
    }
  }
}

TEST_F(SupportLogTest, ARolloverShiftsEveryCopyAndDropsTheOldest) {
  // Copies .1 to .9 already exist; after the rollover each holds the text of the copy one below
  // it, and the old .9 is not kept as .10.
  for (int n = 1; n <= 9; ++n) WriteFileBytes(path + "." + std::to_string(n), "copy" + std::to_string(n));
  WriteFileBytes(path, std::string(MaxLogFileSize + 1, 'c'));
  WriteLogLine(folder, "brevaneWorker.log", "next");
  EXPECT_EQ(FileSize(path + ".1"), MaxLogFileSize + 1);
  for (int n = 2; n <= 9; ++n)
    EXPECT_EQ(TTestInstall::Read(path + "." + std::to_string(n)), "copy" + std::to_string(n - 1));
  EXPECT_FALSE(FileExists(path + ".10"));
}

TEST_F(SupportLogTest, AFailedRolloverKeepsTheLog) {
  std::string old(MaxLogFileSize + 1, 'c');
  WriteFileBytes(path, old);
  // A folder with the first copy's name, holding a file, makes the rename to ".1" fail; the line
  // must then be appended to the old file rather than lost.
  install.Write("log/brevaneWorker.log.1/blocker", "");
  WriteLogLine(folder, "brevaneWorker.log", "still here");
  EXPECT_EQ(TTestInstall::Read(path), old + kStamp + "still here\r\n");
}

TEST_F(SupportLogTest, RoutesLinesByProgramAndDebugMode) {
  install.UseAsProgram("brevaneWorker");
  // With the program set, WriteToLog writes to the install's log folder under the program's name.
  WriteToLog("system");
  // Clearing AppName sends WriteToLog to the user's log folder instead.
  AppName.clear();
  WriteToLog("user");
  DebugMode = true;
  // In debug mode a system line goes to Debugging.log in the user's folder.
  WriteSystemLog("debug");
  std::string user = UserLogFolder;
  UserLogFolder.clear();
  // With no user folder this line has nowhere to go, so it must appear in none of the files
  // checked below.
  WriteSystemLog("dropped");
  EXPECT_EQ(TTestInstall::Read(install.LogFolder + "brevaneWorker.log"),
            "Creating new log...\r\n" + kStamp + "system\r\n");
  EXPECT_EQ(TTestInstall::Read(user + "brevaneWorker.log"),
            "Creating new log...\r\n" + kStamp + "user\r\n");
  EXPECT_EQ(TTestInstall::Read(user + "Debugging.log"),
            "Creating new log...\r\n" + kStamp + "debug\r\n");
}

TEST_F(SupportLogTest, AMissingFolderIsCreatedSharedAndAnEmptyOneWritesNothing) {
  std::string nested = install.Root + "a/b/";
  WriteLogLine(nested, "x.log", "line");
  EXPECT_TRUE(FileExists(nested + "x.log"));
  struct stat st;
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // The created folder gets mode 2775: group-writable, with the set-group-id bit so files made in
  // it take the folder's group.
  EXPECT_EQ(st.st_mode & 07777, 02775u);
  // An empty folder must not resolve to the working folder: no x.log appears there, and the
  // install's log folder reports size zero.
  WriteLogLine("", "x.log", "line");
  EXPECT_FALSE(FileExists("x.log"));
  EXPECT_EQ(FileSizeByName(install.LogFolder), 0u);
}
