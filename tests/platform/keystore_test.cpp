/*
 * Tests the key store, which keeps values under a hive and key path in an INI-style file with one
 * section per key, and matches key paths and value names without regard to case.
 */
#include "platform/KeyStore.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/TestInstall.h"

namespace {
const char* const kKey = "\\Software\\Halvorn Solutions\\Brevane";
}

TEST_F(InstallTest, KeyStoreReadsNamesWithoutRegardToCase) {
  // A name in lower case still finds the value.
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, kKey, "systemapppath"), install.ProgramFolder);
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, "\\SOFTWARE\\halvorn solutions\\brevane",
                              "SystemAppLogPath"),
            install.LogFolder);
  // A missing name or key reads as empty text.
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, kKey, "Missing"), "");
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, "\\Software\\Other", "SystemAppPath"), "");
}

TEST_F(InstallTest, KeyStoreReadsWithoutCreatingAndWritesIntoItsSection) {
  EXPECT_EQ(ReadKeyStoreValue(THive::CurrentUser, kKey, "Theme"), "");
  // Reading a value does not create the user's file.
  EXPECT_FALSE(FileExists(install.UserRegistryFile));

  WriteKeyStoreValue(THive::CurrentUser, kKey, "Theme", "dark");
  WriteKeyStoreValue(THive::CurrentUser, "\\Software\\Other", "A", "1");
  // CR and LF in a value each become a space, so a value cannot add a line such as Injected=1.
  WriteKeyStoreValue(THive::CurrentUser, kKey, "Size", "2\r\nInjected=1");
  // Writing "theme" replaces the existing Theme line, keeping its spelling and place.
  WriteKeyStoreValue(THive::CurrentUser, kKey, "theme", "light");
  // Each key gets its own section, and a blank line separates sections.
  EXPECT_EQ(TTestInstall::Read(install.UserRegistryFile),
            "[HKEY_CURRENT_USER\\Software\\Halvorn Solutions\\Brevane]\n"
            "Theme=light\n"
            "Size=2  Injected=1\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Other]\n"
            "A=1\n");
  EXPECT_FALSE(KeyStoreValueExists(THive::CurrentUser, kKey, "Injected"));
}
