// Text logs of the programs: where each program logs, and the writer that
// stamps lines and rolls a file over once it passes 1 MiB.
#pragma once

#include <cstdint>
#include <string>

extern std::string AppName;
extern bool DebugMode;
extern std::string UserLogFolder;
extern std::string UserLogFile;
extern std::string SystemLogFolder;
extern std::string SystemLogFile;

constexpr uint64_t MaxLogFileSize = 1048576;

void WriteToLog(const std::string& text);
void WriteSystemLog(const std::string& text);
void WriteUserLog(const std::string& text);
void WriteLogLine(const std::string& folder, const std::string& fileName, const std::string& text);

uint64_t FileSizeByName(const std::string& path);
bool CreateIfNotExistsFile(const std::string& path);
bool EnsureLogFolder(const std::string& folder);
void RolloverLogFile(const std::string& path);
// " yyyy-mm-dd hh:nn:ss.zzz " in local time.
std::string LogTimeStamp();
