// The e-mail with a backup's result, sent at the end of every job.
#pragma once

#include <cstdint>
#include <string>

#include "core/SharedTypes.h"

void SendResultEmail(const TjobWorker& job, int32_t eStatus, const std::string& sInfo);
