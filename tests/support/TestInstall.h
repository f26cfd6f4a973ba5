// A temporary installation for one test: its own key-store files, program,
// library, data and log folders, and fresh process globals. Nothing outside
// the temporary folder is touched.
#pragma once

#include <gtest/gtest.h>

#include <string>

class TTestInstall {
 public:
  TTestInstall();
  ~TTestInstall();
  TTestInstall(const TTestInstall&) = delete;
  TTestInstall& operator=(const TTestInstall&) = delete;

  // Folders end in "/".
  std::string Root;
  std::string ProgramFolder;
  std::string LibraryFolder;
  std::string DataFolder;
  std::string LogFolder;
  std::string TempFolder;
  std::string RegistryFile;
  std::string UserRegistryFile;

  static constexpr const char* CodecPassword = "Tst-Codec-Pw-15";

  // Writes a file under Root (folders created); answers its full path.
  std::string Write(const std::string& relative, const std::string& bytes) const;
  static std::string Read(const std::string& path);
  // Sets the usual globals of a started program (paths, log folders).
  void UseAsProgram(const std::string& appName) const;
};

// Clears every process-wide global, clock and sleeper of the core.
void ResetProcessGlobals();

class InstallTest : public ::testing::Test {
 protected:
  TTestInstall install;
};

// Path of a program built into the build's bin folder.
std::string BuiltProgram(const std::string& name);
