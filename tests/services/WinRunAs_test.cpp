// Starting a program as the console user, with logind's answers stood in for
// and the real change of account (the tests run as root in CI).
#include "services/WinRunAs.h"

#include <gmock/gmock.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "core/SupportLog.h"
#include "platform/UserSession.h"
#include "tests/services/ServiceFixture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class WinRunAsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    install.UseAsProgram("BrevaneService");
  }
};

TEST(HResultToTextTest, NamesTheCommonCodesAndWritesOthersInHex) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x00000000, "0x00000000 (S_OK)"},          {0x00000001, "0x00000001 (S_FALSE)"},
      {0x80004001, "0x80004001 (E_NOTIMPL)"},     {0x80004002, "0x80004002 (E_NOINTERFACE)"},
      {0x80004003, "0x80004003 (E_POINTER)"},     {0x80004004, "0x80004004 (E_ABORT)"},
      {0x80004005, "0x80004005 (E_FAIL)"},        {0x8000FFFF, "0x8000FFFF (E_UNEXPECTED)"},
      {0x80070005, "0x80070005 (E_ACCESSDENIED)"}, {0x80070006, "0x80070006 (E_HANDLE)"},
      {0x8007000E, "0x8007000E (E_OUTOFMEMORY)"}, {0x80070057, "0x80070057 (E_INVALIDARG)"},
      {5, "0x5"},                                 {0xDEADBEEF, "0xDEADBEEF"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(HResultToText(code), text);
  // An errno value is never read as a result code: 1 is EPERM, not S_FALSE.
  EXPECT_EQ(OSErrorText(1), "0x1 (Operation not permitted)");
}

TEST_F(WinRunAsTest, WhoIsAtTheConsoleDecidesWhetherAndHowTheLaunchFails) {
  if (!IsRoot()) GTEST_SKIP() << "the launch needs the rights to change the account; run as root";
  const std::string program = StandInWorker("program/bvnStandIn", "0");
  const std::string noUser = "BrevaneService No user is currently logged in, cannot run as current user.";
  const std::string noConsole = "Error getting ActiveConsole SessionID (0x6 (No such device or address)).";
  struct Case {
    const char* name;
    const char* sessions;  // nullptr: logind cannot be asked
    std::string line;
  } cases[] = {
      {"logind not answering", nullptr, noUser},
      {"nobody logged on", "", noUser},
      {"only the log-in screen", "c1 113 greeter active seat0\n", noUser},
      {"a user in the background", "2 1000 user online seat0\n", noUser},
      {"a remote user while the console shows the log-in screen",
       "c1 113 greeter active seat0\n7 1000 user active -\n", noConsole},
      {"a console user without an account",
       "3 3999999 user active seat0\n", "Error duplicating token (0x2 (No such file or directory))."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFile(install.LogFolder + "BrevaneService.log");
    DeleteFile(SessionsFile());
    if (c.sessions) SetSessions(c.sessions);
    EXPECT_EQ(TWinRunAs::runWorkerAsCurrentDesktopUser(program), 0u);
    EXPECT_THAT(LogTexts(), ElementsAre(c.line));
    EXPECT_THAT(Runs(), IsEmpty());
  }
}

TEST_F(WinRunAsTest, AsksLogindWithoutAStandIn) {
  unsetenv("BREVANE_LOGIN_SESSIONS");
  std::vector<TLoginSession> sessions;
  int error = 0;
  // Hosts without logind (containers, CI) have no sessions to list.
  if (ListLoginSessions(sessions, error)) {
    for (const TLoginSession& s : sessions) {
      EXPECT_FALSE(s.Id.empty());
      EXPECT_FALSE(s.State.empty());
    }
  } else {
    EXPECT_NE(error, 0);
  }
  EXPECT_EQ(HasActiveSession(), std::any_of(sessions.begin(), sessions.end(), [](const TLoginSession& s) {
              return s.State == "active" && s.Class == "user";
            }));
}

TEST_F(WinRunAsTest, StartsTheProgramAsTheConsoleUserInTheUsersOwnEnvironment) {
  if (!IsRoot()) GTEST_SKIP() << "changing to another account needs root";
  SetSessions("c1 113 greeter online seat0\n4 " + std::to_string(kNobody) + " user active seat0\n");
  const std::string report = install.Root + "runs/report";
  // A folder with blanks, and a name of its own so no other test's program counts.
  std::string program = Program("program files/bvnRunAsProbe",
                                "{ id -u; id -g; id -G; echo \"$HOME\"; echo \"${BREVANE_MARKER:-none}\"; pwd; } > '" +
                                    report + "'\nsleep 30");
  setenv("BREVANE_MARKER", "service", 1);
  uint32_t pid = TWinRunAs::runWorkerAsCurrentDesktopUser(program);
  unsetenv("BREVANE_MARKER");
  ASSERT_NE(pid, 0u);
  EXPECT_THAT(LogTexts(), IsEmpty());
  ASSERT_TRUE(WaitFor([&] { return SplitLines(TTestInstall::Read(report)).size() == 6; }));
  TUserAccount nobody = Account(kNobody);
  std::string groups = std::to_string(nobody.Gid);
  char here[4096] = {};
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_THAT(SplitLines(TTestInstall::Read(report)),
              ElementsAre(std::to_string(kNobody), groups, groups, nobody.Home, "none", here));

  // Now running as that user: found by its name without regard to case,
  // and only for that user.
  ASSERT_TRUE(WaitFor([] { return TWinRunAs::IsProcessRunningAsDesktopUser("BVNRUNASPROBE"); }));
  EXPECT_FALSE(TWinRunAs::IsProcessRunningAsDesktopUser("bvnRunAs"));
  EXPECT_FALSE(TWinRunAs::IsProcessRunningAsCurrentUser("bvnRunAsProbe"));
  SetSessions("5 1 user active seat0\n");
  EXPECT_FALSE(TWinRunAs::IsProcessRunningAsDesktopUser("bvnRunAsProbe"));
  SetSessions("");
  EXPECT_FALSE(TWinRunAs::IsProcessRunningAsDesktopUser("bvnRunAsProbe"));

  // The program and its sleep form a session of their own.
  kill(-pid_t(pid), SIGKILL);
  EndChild(int(pid));
  EXPECT_FALSE(ChildIsRunning(int(pid)));
}

TEST_F(WinRunAsTest, AProgramThatCannotRunIsReportedAndNothingRuns) {
  if (!IsRoot()) GTEST_SKIP() << "changing to another account needs root";
  SetSessions("4 " + std::to_string(kNobody) + " user active seat0\n");
  const std::string notAProgram = install.Write("program/notes.txt", "text");
  const std::pair<std::string, std::string> cases[] = {
      {install.ProgramFolder + "missing", "0x2 (No such file or directory)"},
      {notAProgram, "0xD (Permission denied)"},
  };
  for (const auto& [program, error] : cases) {
    DeleteFile(install.LogFolder + "BrevaneService.log");
    EXPECT_EQ(TWinRunAs::runWorkerAsCurrentDesktopUser(program), 0u) << program;
    EXPECT_THAT(LogTexts(), ElementsAre("Error creating process as User (" + error + ")."));
  }
}

// The effective and permitted sets of this thread, changed by hand.
void DropCapability(int capability, bool fromPermitted) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  data[capability / 32].effective &= ~(1u << (capability % 32));
  if (fromPermitted) data[capability / 32].permitted &= ~(1u << (capability % 32));
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

TEST_F(WinRunAsTest, RaisesAMissingCapabilityOnceAndGivesUpWithoutIt) {
  if (!IsRoot()) GTEST_SKIP() << "needs the capabilities of root";
  SetSessions("4 " + std::to_string(kNobody) + " user active seat0\n");
  // Named so that no running service takes it for a worker of the user.
  std::string program = StandInWorker("program/bvnStandIn", "0");

  DropCapability(CAP_KILL, false);
  uint32_t pid = TWinRunAs::runWorkerAsCurrentDesktopUser(program);
  EXPECT_NE(pid, 0u);
  EXPECT_THAT(LogTexts(), ElementsAre("We do not have CAP_KILL, will try to set it now.", "Success setting CAP_KILL."));
  ASSERT_TRUE(WaitFor([&] { return !ChildIsRunning(int(pid)); }));
  DeleteFile(install.LogFolder + "BrevaneService.log");
  // Raised for the life of the process: the lines come once.
  EXPECT_NE(pid = TWinRunAs::runWorkerAsCurrentDesktopUser(program), 0u);
  EXPECT_THAT(LogTexts(), IsEmpty());
  EndChild(int(pid));

  // Without it in the permitted set it cannot be raised (in a child process,
  // since that cannot be undone).
  DeleteFile(install.LogFolder + "BrevaneService.log");
  pid_t child = fork();
  if (child == 0) {
    DropCapability(CAP_SETUID, true);
    _exit(TWinRunAs::runWorkerAsCurrentDesktopUser(program) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_THAT(LogTexts(), ElementsAre("We do not have CAP_SETUID, will try to set it now.",
                                      "Failed to set CAP_SETUID, not able to run under current user."));
  EXPECT_FALSE(HasPrivilege("CAP_NOT_A_NAME"));
  EXPECT_THAT(LogTexts().back(), "Error Lookup Privilege (0x16 (Invalid argument)).");
}

}  // namespace
