// Relative names of archived files, as detail rows and "job.metadata" hold
// them. Archives on removable or network targets come from outside, so every
// name read from one is checked before a path is built from it.
#pragma once

#include <string>
#include <string_view>

// The sub-folder of a hot backup that holds the files taken under the snapshot.
constexpr const char* BackupSnapshotFolder = "backupSnapshot";

// The stored name with "/" as its one delimiter: names written on Windows use "\".
std::string NormalizeArchiveName(std::string_view name);
// True when the name, normalised, is a bare file name or "backupSnapshot/"
// followed by one: never empty, ".", "..", absolute, deeper, or holding a NUL.
bool IsValidArchiveName(std::string_view name);
// A valid name without a folder part: one entry of a folder.
bool IsBareArchiveName(std::string_view name);
