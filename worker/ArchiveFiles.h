// The files of an archived backup on its target, as the rotation of the
// backup job and the delete job remove them. Archive rows can come from an
// import of a target, so a path is built from a row only after its name has
// been checked, and nothing is deleted through a link or outside the
// archive's own folder.
#pragma once

#include <exception>
#include <string>

#include "core/SharedTypes.h"

// The name under which the archive folder holds a stored file: "/" as the
// delimiter, a machine's .vmx under its archive name (".bvn").
std::string ArchivedFileName(const std::string& sStoredName);
// Where an archived file lies: its archived name under the archive folder.
std::string ArchivedFilePath(const std::string& sFolder, const std::string& sStoredName);
// An archive name that stays inside the folder: a name under
// "backupSnapshot/" only while that sub-folder is a real folder, not a link.
bool IsArchivedFileName(const std::string& sFolder, const std::string& sStoredName);
// A folder below the volume's "Brevane/Archive/" whose levels from the volume
// down are all real folders (or not there): no link, no "." or "..".
bool IsArchiveFolder(const std::string& sVolume, const std::string& sFolder);
// Logs that the path, built from a name that is no archive name, is left alone.
void LogRefusedArchiveFile(const std::string& sPath);

// Deletes the zip of a compressed archive and marks all its detail lines
// deleted; false (logged) when the zip stays or its name is no archive name.
// A zip that is already gone counts as deleted.
bool DeleteArchiveZip(const TBackupArchiveRecord& archive, const std::string& sFolder,
                      const TBackupArchiveDetailList& details);
// Deletes "job.metadata" and "jobmetadata.ini" of the folder; one that stays
// is only logged.
void DeleteArchiveMetadataFiles(const std::string& sFolder);
// Removes the folder with its contents; a link is removed, never followed.
// True when the name is gone afterwards.
bool RemoveFolderTree(const std::string& sFolder);
// "Error writing file "<path>" Error Details: <class>/<message>", the row and
// log text of a file that a job could not write.
std::string WriteErrorText(const std::string& path, const std::exception& e);
// Removes the folder only when it is empty and a real folder; true when it is
// gone afterwards.
bool RemoveEmptyFolder(const std::string& sFolder);
