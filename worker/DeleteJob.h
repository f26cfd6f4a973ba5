// The delete job: removes one archived backup that the user chose, its files
// or its zip, its "backupSnapshot" folder, its metadata files and its folder,
// and marks its archive row, detail lines and log rows deleted. The machine,
// host and schedule folders above the backup folder stay.
#pragma once

#include "core/SharedTypes.h"

// Uses the job's ArchiveID and sVmx. The archive row is marked deleted only
// when its volume was reached and no file that its detail lines name is left.
void DeleteJob(TjobWorker& job);
