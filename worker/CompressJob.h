// The compress and decompress jobs: an archived backup packed by the archiver
// into "<machine>.zip" in its own folder, and unpacked again.
//
// A compress writes the list "include.lst" into the archive folder
// ("job.metadata" when present, then every archived file, a machine's .vmx
// under its .bvn name), has the archiver pack exactly the listed files, and
// deletes the packed files only once the zip holds every listed file at its
// size and passes the archiver's test; "job.metadata" stays beside the zip.
// A decompress extracts "job.metadata" and then every archived file, each
// checked against its detail line by size and MD5 sum, and deletes the zip
// once all are back. Names from the rows are used as paths only when they
// name a file inside the archive folder.
#pragma once

#include <cstdint>
#include <string>

#include "core/SharedTypes.h"

constexpr const char* IncludeListFileName = "include.lst";

// The jobs of types 6 and 7; their results are in the archive row.
void CompressJob(TjobWorker& job);
void DecompressJob(TjobWorker& job);

// Packs the files named by sFolder + sListName into sFolder + sZipName,
// replacing an older zip of that name. True when it failed, also when the
// zip misses a listed file or fails the archiver's test.
bool ZipFileList(const TjobWorker& job, const std::string& sFolder, const std::string& sZipName,
                 const std::string& sListName);
// Whether the list file exists afterwards (created empty when it did not).
bool CreateIfNotExistsIncludeList(const std::string& sFile);
// Appends the line (UTF-8, CR LF) when the folder exists and the list can be
// made. True only when writing failed.
bool AddToIncludeList(const std::string& sFolder, const std::string& sListName, const std::string& sLine);
// Takes the archiver's progress output (percentages between backspaces or
// line breaks) into the current job's progress. A chunk of only blanks and
// control characters changes nothing.
void ZipProgress(const std::string& sChunk);
// Extracts the one entry sName (a .vmx under its .bvn name) from sFolder +
// sZipName into sFolder. True when it failed.
bool UnzipFile(const TjobWorker& job, const std::string& sFolder, const std::string& sZipName,
               const std::string& sName, uint64_t iFileSize);
