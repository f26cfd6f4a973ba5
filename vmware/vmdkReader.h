// Reader of a virtual disk's descriptor: a small text file, or text embedded
// in a sparse disk file behind its binary header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/iniReader.h"

enum TAccessMode : uint8_t { wmReadOnly, wmReadWrite, wmNoAccess, wmUnknown };

enum TformatType : uint8_t {
  ftFlat, ftSparse, ftZero, ftVmfs, ftVmfsSparse, ftVmfsRDM, ftVmfsRAW, ftV2I, ftUnknown
};

enum TDiskCreateType : uint8_t {
  dtmonolithicSparse, dtmonolithicFlat, dt2GbMaxExtentSparse, dt2GbMaxExtentFlat, dtfullDevice,
  dtpartitionedDevice, dtcustom, dtstreamOptimized, dtvmfs, dtvmfsSparse, dtvmfsRaw,
  dtvmfsPassthroughRawDeviceMap, dtvmfsRawDeviceMap, dtvmfsRDM, dtvmfsRDMP, dtvmfsPreallocated,
  dtvmfsEagerZeroedThick, dtvmfsThin, dtvmfsSeSparse, dtvmfsThick, dtUnknown
};

struct TDiskExtent {
  TAccessMode accessType = wmReadOnly;
  std::string size;  // sectors, as written
  TformatType formatType = ftFlat;
  std::string fileName;
  std::string offset;  // as written; empty when the line has none
};
using TDiskExtents = std::vector<TDiskExtent>;

struct TDiskGeometry {
  int32_t cylinders = 0;
  int32_t heads = 0;
  int32_t sectors = 0;
  int32_t biosSectors = 0;
  int32_t biosHeads = 0;
  int32_t biosCylinders = 0;
};

struct TDiskDataBase {
  int32_t virtualHWVersion = 0;
  std::string adapterType;
  TDiskGeometry geometry;
  std::string uuid;
  std::string longContentID;
  bool deletable = false;
  int32_t thinProvisioned = 0;
};

struct TvmdkDiskDescriptor {
  bool FileExists = false;
  int32_t version = 0;
  std::string CID;
  std::string ParentCID;
  TDiskExtents Extent;
  TDiskCreateType createType = dtmonolithicSparse;
  TDiskDataBase ddb;
  std::string parentFileNameHint;
  std::string encoding;
  bool isNativeSnapshot = false;

  void Clear() { *this = TvmdkDiskDescriptor(); }
};

class TvmdkHeader : public TiniReader {
 public:
  // A missing file gives FileExists false. A large file of unknown format is
  // announced through ShowMessageBox and left unread. A file that cannot be
  // opened or read raises EInOutError (EFOpenError for a text descriptor).
  static TvmdkDiskDescriptor Read(const std::string& sFileName);
};
