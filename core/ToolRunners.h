// Routines of the start-up unit that several programs share: texts for job
// types, sizes and durations, the MD5 sum through the hash tool, the archiver
// runners, a file copy into a folder and the host's uptime. The tools come
// from the settings of "brevane.ini".
#pragma once

#include <cstdint>
#include <string>

#include "core/SharedTypes.h"
#include "core/ShellCommands.h"

// "Backup", "Restore", "Delete", "Zip", "Unzip"; "" for jtUndefined and any other value.
std::string JobTypeToString(TJobType jobType);
// "N kB" below 1 MiB, then MB, GB and TB with at most one decimal digit
// (rounded down; that digit can read "10").
std::string HumanReadableByteSize(uint64_t bytes);
// "N s" up to 300 seconds, then whole minutes: "N min".
std::string DurationToString(int seconds);
// The MD5 sum as the hash tool of setting windows.md5 prints it (32 hex
// digits), or "" when there is none; every problem is logged.
std::string FileMD5Hash(const std::string& fileName);
// Copies the file to folder (ending in "/") + its bare name, replacing a file
// of that name. The outcome is not reported.
void CopyFileToFolder(const std::string& fileName, const std::string& folder);
// Runs the archiver of setting windows.zip in the working folder with the
// given arguments followed by the zip file name; each output chunk goes to
// the callback. Callers end the arguments with "--", so that no file name is
// ever read as a switch by 7za. Answers the exit code (0 also when it could not start).
int RunZipTool(const std::string& zipFileName, const std::string& workingFolder,
               const TScriptArguments& args, const TLaunchProcedure& progress);
// Runs the archiver of setting windows.unzip in the working folder with the
// given arguments (ending in "--", as above) followed by the zip file name and the file
// name. Answers the exit code.
int RunUnzipTool(const std::string& fileName, const std::string& zipFileName,
                 const std::string& workingFolder, const TScriptArguments& args);
// Minutes since the host started, at most 2147483647; logs
// "Host uptime is N minutes.".
int32_t HostUptimeMinutes();
