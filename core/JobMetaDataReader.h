// "job.metadata": the description of one backup that lies in its archive
// folder, with every archived file, its size and MD5 sum, and the user's
// notes. It lets an archive be imported again without the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SharedTypes.h"
#include "core/iniReader.h"

constexpr const char* JobMetaDataFileName = "job.metadata";
// The snapshot that a hot backup takes and removes again.
constexpr const char* TemporarySnapshotName = "Brevane temporary snapshot";

struct TJobFile {
  std::string Name;  // relative to the archive folder, "/" as delimiter
  uint64_t Size = 0;
  std::string Hash;  // the MD5 sum; "" when the file has none
};
using TJobFiles = std::vector<TJobFile>;

// config.version in ten-thousandths, so that versions compare exactly:
// "1.3" reads as 13000.
using TMetaDataVersion = int64_t;
constexpr TMetaDataVersion MetaDataVersion1_0 = 10000;
// From this version on, hotBackup can be trusted.
constexpr TMetaDataVersion MetaDataVersion1_1 = 11000;

struct TJobMetaData {
  std::string configVersion;
  TMetaDataVersion nVersion = 0;
  bool FileExists = false;
  std::string Encoding;  // always empty
  std::string Config;    // the path of the file that was read
  std::string jobType;
  bool hotBackup = false;
  std::string sourcePath;
  std::string vmx;
  std::string startDate;
  std::string endDate;
  std::string hostType;
  std::string hostName;
  std::string hostOS;
  std::string notes;  // as the user typed them
  uint64_t TotalSize = 0;
  TJobFiles Files;

  void Clear() { *this = TJobMetaData(); }
};

class TJobMetaDataReader : public TiniReader {
 public:
  // A missing file gives createEmpty. A size that is not a number counts as
  // 0, and an entry whose name is not a valid archive name is left out; both
  // are logged. Names come back with "/" as their delimiter.
  static TJobMetaData Read(const std::string& sFileName);
  static TJobMetaData createEmpty();
  // Writes the file of a finished backup into job.sTarget from the archive's
  // detail rows; nothing when it has none. A failure is logged (also as a log
  // row of the archive) and does not reach the caller.
  static void createBackupMetaData(const TjobWorker& job, TDateTime dtEnd);
  // The archive's metadata; before version 1.1 its hotBackup comes from
  // whether the archived snapshot descriptor names the temporary snapshot.
  static TJobMetaData WasRunningWhenBackedUp(const TBackupArchiveRecord& BA);
  // Writes the record back to JobMD.Config (nothing when it lists no file).
  // The new file replaces the old one only once it is complete, so a failed
  // write leaves the old file. Failures are logged, and in the desktop
  // program shown in a message box.
  static void updateBackupMetaData(const TJobMetaData& JobMD);
  // Takes the temporary snapshot out of the snapshot descriptor of a machine
  // restored from an archive of version 1.0. Raises EInOutError or
  // EFCreateError when the descriptor or its backup copy cannot be read or
  // written.
  static void PatchHotBackupVmsdBug(const TjobWorker& job, const std::string& sRestorePath);

 private:
  // Raises EFCreateError when the file cannot be saved.
  static void WriteJobMetaData(const std::string& fileName, const TJobMetaData& md);
};
