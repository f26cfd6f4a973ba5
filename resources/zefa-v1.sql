-- The template database "zefa.db" at schema version 1. The build turns this
-- script into the file that the desktop program copies into the data folder;
-- tests build their databases from it as well.
--
-- Every column is NOT NULL with a default, so readers never meet NULL and an
-- insert may name only the columns it sets. Identifiers that the database
-- assigns use AUTOINCREMENT so that an ID is never handed out twice, not even
-- after the row holding the highest one was removed.

CREATE TABLE "System" (
  "DatabaseVersion" INTEGER NOT NULL DEFAULT 0,
  "DefaultUserID" TEXT NOT NULL DEFAULT '',
  "DefaultGroup" TEXT NOT NULL DEFAULT '',
  "FullName" TEXT NOT NULL DEFAULT '',
  "ScheduleLastID" INTEGER NOT NULL DEFAULT 0,
  "JobLastID" INTEGER NOT NULL DEFAULT 0,
  "defaultTarget" TEXT NOT NULL DEFAULT '',
  "senderName" TEXT NOT NULL DEFAULT '',
  "senderAddress" TEXT NOT NULL DEFAULT '',
  "recipientName" TEXT NOT NULL DEFAULT '',
  "recipientAddress" TEXT NOT NULL DEFAULT '',
  "smtpServer" TEXT NOT NULL DEFAULT '',
  "smtpServerPort" INTEGER NOT NULL DEFAULT 0,
  "smtpServerEncryption" INTEGER NOT NULL DEFAULT 0,
  "smtpLoginID" TEXT NOT NULL DEFAULT '',
  "smtpPassword" TEXT NOT NULL DEFAULT '',
  "emailOnSuccess" TEXT NOT NULL DEFAULT 'N',
  "emailOnFail" TEXT NOT NULL DEFAULT 'N',
  "emailOnWarning" TEXT NOT NULL DEFAULT 'N',
  "emailSuccess" TEXT NOT NULL DEFAULT '',
  "emailFail" TEXT NOT NULL DEFAULT '',
  "emailWarning" TEXT NOT NULL DEFAULT ''
);

CREATE TABLE "VirtualMachines" (
  "VMID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "UUID.Bios" TEXT NOT NULL DEFAULT '',
  "Vmx" TEXT NOT NULL DEFAULT '',
  "Name" TEXT NOT NULL DEFAULT '',
  "Comment" TEXT NOT NULL DEFAULT '',
  "Deleted" TEXT NOT NULL DEFAULT 'N'
);
CREATE INDEX "VirtualMachines_Vmx" ON "VirtualMachines" ("Vmx");

CREATE TABLE "BackupTargets" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "mountPoint" TEXT NOT NULL DEFAULT '',
  "NodeName" TEXT NOT NULL DEFAULT '',
  "fileSystem" INTEGER NOT NULL DEFAULT 0,
  "options" TEXT NOT NULL DEFAULT '',
  "local" TEXT NOT NULL DEFAULT 'N',
  "readOnly" TEXT NOT NULL DEFAULT 'N',
  "unParsed" TEXT NOT NULL DEFAULT '',
  "Comment" TEXT NOT NULL DEFAULT ''
);

CREATE TABLE "Schedules" (
  "ID" INTEGER NOT NULL DEFAULT 0,
  "Description" TEXT NOT NULL DEFAULT '',
  "Type" INTEGER NOT NULL DEFAULT 0,
  "Date" TEXT NOT NULL DEFAULT '',
  "RepeatAfter" INTEGER NOT NULL DEFAULT 0,
  "RepeatTimes" INTEGER NOT NULL DEFAULT 0,
  "Quota" INTEGER NOT NULL DEFAULT 0,
  "Unlimited" TEXT NOT NULL DEFAULT 'N',
  "Days" TEXT NOT NULL DEFAULT '',
  "TargetVolume" TEXT NOT NULL DEFAULT '',
  "Deleted" TEXT NOT NULL DEFAULT 'N'
);
CREATE INDEX "Schedules_ID" ON "Schedules" ("ID");

-- Keyed by (ID, ScheduleID); the programs keep the key unique themselves.
CREATE TABLE "Jobs" (
  "ID" INTEGER NOT NULL DEFAULT 0,
  "ScheduleID" INTEGER NOT NULL DEFAULT 0,
  "VMID" INTEGER NOT NULL DEFAULT 0,
  "Rotation" INTEGER NOT NULL DEFAULT 0,
  "Scheduled" TEXT NOT NULL DEFAULT '',
  "ScheduledRan" TEXT NOT NULL DEFAULT 'N',
  "lastRun" TEXT NOT NULL DEFAULT '',
  "lastRunStatus" INTEGER NOT NULL DEFAULT 0,
  "lastRunFinished" TEXT NOT NULL DEFAULT '',
  "Deleted" TEXT NOT NULL DEFAULT 'N'
);
CREATE INDEX "Jobs_Key" ON "Jobs" ("ID", "ScheduleID");

CREATE TABLE "WorkQueue" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "DateTime" TEXT NOT NULL DEFAULT '',
  "JobType" INTEGER NOT NULL DEFAULT 0,
  "VMID" INTEGER NOT NULL DEFAULT 0,
  "JobID" INTEGER NOT NULL DEFAULT 0,
  "ScheduleID" INTEGER NOT NULL DEFAULT 0,
  "ArchiveID" INTEGER NOT NULL DEFAULT 0,
  "TargetPath" TEXT NOT NULL DEFAULT ''
);
-- The worker walks the queue oldest first.
CREATE INDEX "WorkQueue_Order" ON "WorkQueue" ("DateTime", "ID");

CREATE TABLE "BackupArchive" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "BackupDateTime" TEXT NOT NULL DEFAULT '',
  "VMID" INTEGER NOT NULL DEFAULT 0,
  "ScheduleID" INTEGER NOT NULL DEFAULT 0,
  "Type" INTEGER NOT NULL DEFAULT 0,
  "Status" INTEGER NOT NULL DEFAULT 0,
  "Volume" TEXT NOT NULL DEFAULT '',
  "SourcePath" TEXT NOT NULL DEFAULT '',
  "TargetPath" TEXT NOT NULL DEFAULT '',
  "TotalSize" TEXT NOT NULL DEFAULT '0',
  "ProcessedSize" TEXT NOT NULL DEFAULT '0',
  "FileSize" TEXT NOT NULL DEFAULT '0',
  "Duration" INTEGER NOT NULL DEFAULT 0,
  "Info" TEXT NOT NULL DEFAULT '',
  "ProcessingFile" TEXT NOT NULL DEFAULT '',
  "FileCount" INTEGER NOT NULL DEFAULT 0,
  "HashCalc" INTEGER NOT NULL DEFAULT 0,
  "Compressed" TEXT NOT NULL DEFAULT 'N',
  "Comment" TEXT NOT NULL DEFAULT '',
  "Deleted" TEXT NOT NULL DEFAULT 'N'
);
CREATE INDEX "BackupArchive_TargetPath" ON "BackupArchive" ("TargetPath");

-- Keyed by (BackupArchiveID, ID).
CREATE TABLE "BackupArchiveDetails" (
  "BackupArchiveID" INTEGER NOT NULL DEFAULT 0,
  "ID" INTEGER NOT NULL DEFAULT 0,
  "FileName" TEXT NOT NULL DEFAULT '',
  "FileSize" TEXT NOT NULL DEFAULT '0',
  "HashType" INTEGER NOT NULL DEFAULT 0,
  "Hash" TEXT NOT NULL DEFAULT '',
  "Deleted" TEXT NOT NULL DEFAULT 'N'
);
CREATE INDEX "BackupArchiveDetails_Key" ON "BackupArchiveDetails" ("BackupArchiveID", "ID");

CREATE TABLE "Log" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "BackupDateTime" TEXT NOT NULL DEFAULT '',
  "VMID" INTEGER NOT NULL DEFAULT 0,
  "Process" INTEGER NOT NULL DEFAULT 0,
  "Status" INTEGER NOT NULL DEFAULT 0,
  "Level" INTEGER NOT NULL DEFAULT 0,
  "Description" TEXT NOT NULL DEFAULT ''
);

CREATE TABLE "BackupStatus" (
  "ID" INTEGER PRIMARY KEY,
  "Description" TEXT NOT NULL DEFAULT ''
);

CREATE TABLE "BackupProcess" (
  "ID" INTEGER PRIMARY KEY,
  "Description" TEXT NOT NULL DEFAULT ''
);

INSERT INTO "BackupStatus" ("ID", "Description") VALUES
  (1, 'OK'),
  (2, 'Failed'),
  (3, 'New'),
  (4, 'Running'),
  (5, 'Deleted'),
  (6, 'Restored');

INSERT INTO "BackupProcess" ("ID", "Description") VALUES
  (1, 'Job'),
  (2, 'Check'),
  (3, 'Take Snapshot'),
  (4, 'Remove Snapshot'),
  (5, 'Copy'),
  (6, 'Delete'),
  (7, 'Restore'),
  (8, 'Finish');

INSERT INTO "System" ("DatabaseVersion") VALUES (1);
