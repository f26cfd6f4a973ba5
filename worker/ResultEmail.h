// The e-mail with a backup's result, sent at the end of every backup job when
// the user switched on the mail for that result.
#pragma once

#include <cstdint>
#include <string>

#include "core/SharedTypes.h"

// Called by EndJob with the end status as it maps it (1 success, 2 failure).
void SendResultEmail(const TjobWorker& job, int32_t eStatus, const std::string& sInfo);
// The mail's text up to the disk report: the machine, its folders, the
// backup's time and the archived files with their sizes. Lines end in CR LF.
std::string EmailBody(const TjobWorker& job, const std::string& sName);
// Capacity, used and free space of the backup target.
std::string DiskSpaceReport(const std::string& sVolume);
// Sends the mail; a failure is logged and written as a Log row of the job,
// and never raises.
void SendEmail(const TjobWorker& job, const TEmailSettingsItem& settings, const std::string& sSubject,
               const std::string& sBody);
