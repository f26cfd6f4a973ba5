// The key store that stands in for the registry: one ini-like file per hive,
// one section per key ("[HKEY_LOCAL_MACHINE\Software\...]"), one "name=value"
// line per value; section and value names match without regard to case.
//   HKLM: /etc/brevane/registry.ini, or the file named by BREVANE_REGISTRY
//   HKCU: ~/.config/brevane/registry.ini, or BREVANE_USER_REGISTRY
#pragma once

#include <string>

enum class THive { LocalMachine, CurrentUser };

std::string KeyStoreFile(THive hive);
// Empty when the file, the key or the value is missing; never creates anything.
std::string ReadKeyStoreValue(THive hive, const std::string& key, const std::string& name);
bool KeyStoreValueExists(THive hive, const std::string& key, const std::string& name);
// Creates the file and the key when missing; raises EFCreateError on failure.
void WriteKeyStoreValue(THive hive, const std::string& key, const std::string& name,
                        const std::string& value);
// Removes the key with all its values; a missing file or key is left as it is.
void DeleteKeyStoreKey(THive hive, const std::string& key);
