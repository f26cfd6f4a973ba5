// What the tests of BrevaneService share: a temporary installation that
// other accounts can use, a stand-in for logind, stand-in worker programs and
// the service's log.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/ProcessList.h"
#include "platform/Text.h"
#include "tests/support/TestInstall.h"

constexpr unsigned kNobody = 65534;

inline bool IsRoot() { return CurrentUserId() == 0; }

inline TUserAccount Account(unsigned uid) {
  TUserAccount account;
  int error = 0;
  EXPECT_TRUE(LookUpAccount(uid, account, error)) << uid;
  return account;
}

// Polls until the condition holds or ten seconds have passed.
inline bool WaitFor(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ServiceTest : public InstallTest {
 protected:
  void SetUp() override {
    // The worker runs as another account (and so may the service): the
    // installation must be open to it.
    ::chmod(install.Root.c_str(), 0755);
    ::chmod(install.LogFolder.c_str(), 0777);
    CreateFolderPath(install.Root + "runs/");
    ::chmod((install.Root + "runs/").c_str(), 0777);
    setenv("BREVANE_LOGIN_SESSIONS", SessionsFile().c_str(), 1);
  }
  void TearDown() override { unsetenv("BREVANE_LOGIN_SESSIONS"); }

  std::string SessionsFile() const { return install.Root + "sessions"; }
  // "id uid class state seat" lines, as logind would tell them.
  void SetSessions(const std::string& lines) const { WriteFileAtomically(SessionsFile(), lines); }

  // An executable script; the folder is made open to other accounts.
  std::string Program(const std::string& relative, const std::string& body) const {
    std::string path = install.Write(relative, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // A worker that notes its start (with its account, home and the marker
  // variable) and its end in runs/log, and lives for the given time.
  std::string StandInWorker(const std::string& relative, const std::string& seconds) const {
    std::string runs = install.Root + "runs/log";
    return Program(relative, "echo \"start $$ $(id -u) $HOME ${BREVANE_MARKER:-none}\" >> '" + runs +
                                 "'\nsleep " + seconds + "\necho \"end $$\" >> '" + runs + "'");
  }

  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    for (const std::string& line : SplitLines(TTestInstall::Read(install.Root + "runs/log"))) {
      std::vector<std::string> words;
      for (size_t at = 0; at < line.size();) {
        size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
      }
      runs.push_back(words);
    }
    return runs;
  }

  // The texts of the service's log lines, without their time stamps.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    constexpr size_t kStampLength = 25;
    for (const std::string& line : SplitLines(TTestInstall::Read(install.LogFolder + "BrevaneService.log")))
      if (line.size() >= kStampLength && line[0] == ' ') texts.push_back(line.substr(kStampLength));
    return texts;
  }

  size_t LogCount(const std::string& text) const {
    auto texts = LogTexts();
    return size_t(std::count(texts.begin(), texts.end(), text));
  }
};
