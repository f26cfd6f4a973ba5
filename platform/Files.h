// File-system primitives. Failures are answered as results here; the callers
// decide what is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

bool FileExists(const std::string& path);       // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);
// Creates the folder and its missing parents; true when it exists afterwards.
bool CreateFolderPath(const std::string& folder);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Size of a regular file; 0 for a folder or a missing name.
uint64_t FileSize(const std::string& path);

std::optional<std::string> ReadFileBytes(const std::string& path);
// Raises EFCreateError when the file cannot be created, EInOutError when
// writing it fails.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Writes a temporary file beside the target and renames it over the target,
// so a reader in another process sees either the old or the new file.
void WriteFileAtomically(const std::string& path, const std::string& bytes);
// Appends with one write() so that lines of several processes never interleave.
void AppendFileBytes(const std::string& path, const std::string& bytes);
// Creates a file that must not exist yet (nor be a link), readable and
// writable by its owner only; false with errno set on failure.
bool WriteNewPrivateFile(const std::string& path, const std::string& bytes);

// Entries of a folder (no "." and ".."), sorted case-insensitively, then bytewise.
std::vector<std::string> ListFolder(const std::string& folder);
