// Facts about the host and the running process.
#pragma once

#include <cstdint>
#include <string>

// The account the process runs under, lower-cased; raises EOSError.
std::string CurrentAccountName();
// The host name up to its first ".".
std::string HostComputerName();
// The folder of the running program file, with a trailing "/".
std::string ProgramFileFolder();
// TEMP, then TMPDIR, then /tmp; with a trailing "/".
std::string TempFolder();
// Seconds since the host started, from /proc/uptime.
int64_t HostUptimeSeconds();
