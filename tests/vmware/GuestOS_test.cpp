/*
 * Checks the guest operating system table. GuestOSFromCode looks an identifier up and gives
 * family, bitness, release, type, code and description, while ReadGuestOS first finds the
 * identifier among the lines of a .vmx. Sample rows are compared column by column, and unknown
 * identifiers must give an entry with only the code filled in. A full list of identifiers by
 * family checks the bitness rule, the Arm descriptions and that every release is reached. Version
 * groups must share release and type.
 */
#include "vmware/GuestOS.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One expected row, holding every field GuestOSFromCode fills, compared field by field below.
struct TRowCase {
  const char* code;
  TGuestOSFamily family;
  TGuestOSBitness bitness;
  TGuestOSRelease release;
  TGuestOSType osType;
  const char* description;
};

// Rows where a column does not follow from the identifier. windows9 gives Windows 10, and
// windows2019srvnext-64 gives the same values as windows2022srv-64. winhyperv is 64-bit with
// Windows 2012 as its type. darwin16-64 is the first identifier in the osfMacOS family, while
// darwin15-64 is still osfMacOSX.
const TRowCase kTellingRows[] = {
    {"win31", osfWindows, osb32bits, osrWindows31, ostWindows31, "Windows 3.1"},
    {"win2000advserv", osfWindows, osb32bits, osrWindows2000AS, ostWindows2000, "Windows 2000 Advanced Server"},
    {"winxppro-64", osfWindows, osb64bits, osrWindowsXPPro, ostWindowsXP, "Windows XP Professional x64 Edition"},
    {"winnetbusiness", osfWindows, osb32bits, osrWindows2003SBS, ostWindows2003, "Windows Server 2003 Small Business"},
    {"longhorn", osfWindows, osb32bits, osrWindows2008Server, ostWindows2008, "Windows Server 2008"},
    {"windows7srv-64", osfWindows, osb64bits, osrWindows2008ServerR2, ostWindows2008R2, "Windows Server 2008 R2 x64"},
    {"windows9", osfWindows, osb32bits, osrWindows10, ostWindows10, "Windows 10"},
    {"arm-windows10-64", osfWindows, osb64bits, osrWindows10, ostWindows10, "Windows 10 x64 (Arm)"},
    {"windows11-64", osfWindows, osb64bits, osrWindows11, ostWindows11, "Windows 11 x64"},
    {"windows8srv-64", osfWindows, osb64bits, osrWindows2012Server, ostWindows2012, "Windows Server 2012"},
    {"windows9srv-64", osfWindows, osb64bits, osrWindows2016Server, ostWindows2016, "Windows Server 2016"},
    {"windows2019srvnext-64", osfWindows, osb64bits, osrWindows2022Server, ostWindows2022, "Windows Server 2022"},
    {"windows2022srv-64", osfWindows, osb64bits, osrWindows2022Server, ostWindows2022, "Windows Server 2022"},
    {"winhyperv", osfWindows, osb64bits, osrHyperV, ostWindows2012, "Windows Hyper-V"},
    {"darwin", osfMacOSX, osb32bits, osrMacOSX105Server, ostMacOSXLeopard, "Mac OS X Leopard (10.5)"},
    {"darwin11-64", osfMacOSX, osb64bits, osrMacOSX107, ostMacOSXLion, "Mac OS X Lion 64-bit (10.7)"},
    {"darwin15-64", osfMacOSX, osb64bits, osrMacOSX1011, ostMacOSXElCapitan, "Mac OS X El Capitan (10.11)"},
    {"darwin16-64", osfMacOS, osb64bits, osrMacOS1012, ostmacOSSierra, "macOS Sierra (10.12)"},
    {"darwin21-64", osfMacOS, osb64bits, osrMacOS12, ostmacOSMonterey, "macOS Monterey (12)"},
    {"asianux3", osfLinux, osb32bits, osrLinuxAsianux3Server, ostLinuxAsianux, "Asianux Server 3"},
    {"centos", osfLinux, osb32bits, osrLinuxCentOS, ostLinuxCentOS, "CentOS version 5 and earlier"},
    {"amazonlinux3-64", osfLinux, osb64bits, osrLinuxAmazonLinux, ostLinuxAmazonLinux, "Amazon Linux 3 and later 64-bit"},
    {"arm-debian10-64", osfLinux, osb64bits, osrLinuxDebian10, ostLinuxDebian, "Debian 10.x 64-bit Arm"},
    {"otherlinux", osfLinux, osb32bits, osrLinuxKernel22, ostLinuxKernel22, "Other Linux 2.2 kernel"},
    {"other3xlinux", osfLinux, osb32bits, osrLinuxKernel3, ostLinuxKernel3, "Other Linux 3.x kernel"},
    {"oraclelinux6", osfLinux, osb32bits, osrLinuxOracle6, ostLinuxOracleEL, "Oracle Linux 6"},
    {"rhel2", osfLinux, osb32bits, osrLinuxRHEL2, ostLinuxRHEL, "Red Hat Enterprise Linux 2"},
    {"sles", osfLinux, osb32bits, osrLinuxSUSELE, ostLinuxSLES, "SUSE Linux Enterprise 7/8/9"},
    {"sjds", osfLinux, osb32bits, osrLinuxSunJavaDesktop, ostLinuxSunJavaDesktop, "Sun Java Desktop System"},
    {"arm-vmware-photon-64", osfLinux, osb64bits, osrLinuxVMwarePhoton, ostLinuxVMwarePhoton, "VMware Photon OS 64-bit Arm"},
    {"crxpod1-64", osfLinux, osb64bits, osrLinuxVMwareCRXPod, ostLinuxVMwareCRXPod, "VMware CRX Pod 1.0 64-bit"},
    {"netware5", osfNetware, osb32bits, osrNovellNetWare5, ostNovellNetWare, "Novell NetWare 5"},
    {"solaris10-64", osfSolaris, osb64bits, osrSolaris10, ostSolaris, "Solaris 10 64-bit"},
    {"vmkernel", osfESX, osb64bits, osrESX4, ostESX, "VMware ESX/ESXi 4"},
    {"vmkernel65", osfESX, osb64bits, osrESX6X, ostESX, "VMware ESXi 6.x"},
    {"vmkernel7", osfESX, osb64bits, osrESX7, ostESX, "VMware ESXi 7"},
    {"arm-vmkernel8", osfESX, osb64bits, osrESX8, ostESX, "VMware ESXi 8 and later Arm"},
    {"ecomstation2", osfOther, osb32bits, osreComStation2, osteComStation, "eComStation 2"},
    {"freebsd13-64", osfOther, osb64bits, osrFreeBSD13, ostFreeBSD, "FreeBSD 13 64-bit"},
    {"dos", osfOther, osb32bits, osrMSDOS, ostMSDOS, "MS-DOS"},
    {"arm-other-64", osfOther, osb64bits, osrOther, ostOther, "Other 64-bit Arm"},
};

TEST(GuestOS, RowsGiveEveryColumn) {
  for (const TRowCase& c : kTellingRows) {
    // SCOPED_TRACE adds the identifier to every failure message inside the loop; without it, one
    // failing row would not say which it was.
    SCOPED_TRACE(c.code);
    TGuestOS os = GuestOSFromCode(c.code);
    EXPECT_EQ(os.Family, c.family);
    EXPECT_EQ(os.Bitness, c.bitness);
    EXPECT_EQ(os.Release, c.release);
    EXPECT_EQ(os.OSType, c.osType);
    // code is the identifier exactly as passed in, so the entry keeps what the .vmx said.
    EXPECT_EQ(os.code, c.code);
    EXPECT_EQ(os.description, c.description);
  }
}

TEST(GuestOS, UnknownIdentifiersGiveTheEmptyEntry) {
  // The lookup is exact and case sensitive. Windows9-64 and WINHYPERV miss even though their
  // lower-case forms are rows, darwin22-64 lies past the last darwin row, and the empty identifier
  // is no row either.
  for (const char* code : {"darwin22-64", "unknown", "", "Windows9-64", "WINHYPERV"}) {
    SCOPED_TRACE(code);
    TGuestOS os = GuestOSFromCode(code);
    // A miss gives osfOther, 32 bits and the unknown release and type, so Family and Bitness alone
    // cannot tell a miss from a listed row such as dos; only Release or OSType can.
    EXPECT_EQ(os.Family, osfOther);
    EXPECT_EQ(os.Bitness, osb32bits);
    EXPECT_EQ(os.Release, osrUnknown);
    EXPECT_EQ(os.OSType, ostUnknown);
    // The code is still echoed, even when it is empty, while the description stays empty.
    EXPECT_EQ(os.code, code);
    EXPECT_EQ(os.description, "");
  }
}

TEST(GuestOS, ReadGuestOSLowerCasesAndTrimsTheValue) {
  // The key is matched without regard to case, and the first matching line wins: GUESTOS finds
  // guestOS before guestos=ubuntu is reached. The value loses its quotes and blanks and is
  // lower-cased, so Windows9-64, which the exact lookup misses, becomes windows9-64 and is found.
  TStringList lines = {"displayName=A", "guestOS=\"  Windows9-64 \"", "guestos=ubuntu"};
  TGuestOS os = ReadGuestOS(lines, "GUESTOS");
  EXPECT_EQ(os.code, "windows9-64");
  EXPECT_EQ(os.description, "Windows 10 x64");
  EXPECT_EQ(os.Bitness, osb64bits);
  EXPECT_EQ(os.Release, osrWindows10);

  // A key that no line has gives the entry of an unknown identifier, with an empty code.
  TGuestOS missing = ReadGuestOS(lines, "guestOS.detailed");
  EXPECT_EQ(missing.code, "");
  EXPECT_EQ(missing.Release, osrUnknown);
}

// Every identifier VMware knows, by the family its row gives: catches a
// typing error anywhere in the table.
TEST(GuestOS, EveryKnownIdentifierIsInItsFamilyWithTheBitnessRule) {
  // Identifiers are grouped by the family their rows must give. Each one must also have a
  // description and a known type.
  const std::vector<std::pair<TGuestOSFamily, std::vector<std::string>>> families = {
      {osfWindows, {"win31", "win95", "win98", "winme", "winnt", "win2000advserv", "win2000pro",
                    "win2000serv", "winxphome", "winxppro", "winxppro-64", "winnetenterprise",
                    "winnetenterprise-64", "winnetbusiness", "winnetstandard", "winnetstandard-64",
                    "winnetweb", "winvista", "winvista-64", "longhorn", "longhorn-64", "windows7",
                    "windows7-64", "windows7srv-64", "windows8", "windows8-64", "windows9", "windows9-64",
                    "arm-windows10-64", "windows11-64", "arm-windows11-64", "arm-windows12-64",
                    "windows12-64", "windows8srv-64", "windows9srv-64", "windows2019srv-64",
                    "windows2019srvnext-64", "windows2022srv-64", "winhyperv"}},
      {osfMacOSX, {"darwin", "darwin-64", "darwin10", "darwin10-64", "darwin11", "darwin11-64",
                   "darwin12-64", "darwin13-64", "darwin14-64", "darwin15-64"}},
      {osfMacOS, {"darwin16-64", "darwin17-64", "darwin18-64", "darwin19-64", "darwin20-64", "darwin21-64"}},
      {osfLinux, {"asianux3", "asianux3-64", "asianux4", "asianux4-64", "centos", "centos-64", "centos6",
                  "centos6-64", "centos7-64", "centos8-64", "centos9-64", "almalinux-64", "arm-almalinux-64",
                  "rockylinux-64", "arm-rockylinux-64", "amazonlinux2-64", "amazonlinux3-64", "debian5",
                  "debian5-64", "debian6", "debian6-64", "debian7", "debian7-64", "debian8", "debian8-64",
                  "debian9", "debian9-64", "debian10", "debian10-64", "arm-debian10-64", "debian11",
                  "debian11-64", "arm-debian11-64", "debian12", "debian12-64", "arm-debian12-64", "fedora",
                  "fedora-64", "arm-fedora-64", "flatcar-64", "linuxmint-64", "otherlinux", "other24xlinux",
                  "other24xlinux-64", "other26xlinux", "other26xlinux-64", "other3xlinux", "other3xlinux-64",
                  "other4xlinux", "other4xlinux-64", "other5xlinux", "other5xlinux-64", "arm-other5xlinux-64",
                  "other6xlinux-64", "arm-other6xlinux-64", "mandrake", "mandriva", "mandriva-64", "nld9",
                  "opensuse", "opensuse-64", "oraclelinux", "oraclelinux-64", "oraclelinux6",
                  "oraclelinux6-64", "oraclelinux7-64", "oraclelinux8-64", "oraclelinux9-64", "redhat",
                  "rhel2", "rhel3", "rhel3-64", "rhel4", "rhel4-64", "rhel5", "rhel5-64", "rhel6", "rhel6-64",
                  "rhel7-64", "rhel8-64", "rhel9-64", "arm-rhel9-64", "sles", "sles-64", "sles10", "sles10-64",
                  "sles11", "sles11-64", "sles12-64", "sles15-64", "sles16-64", "sjds", "suse", "suse-64",
                  "turbolinux", "turbolinux-64", "ubuntu", "ubuntu-64", "arm-ubuntu-64", "vmware-photon-64",
                  "arm-vmware-photon-64", "crxpod1-64", "crxsys1-64"}},
      {osfNetware, {"netware5", "netware6"}},
      {osfSolaris, {"solaris8", "solaris9", "solaris10", "solaris10-64", "solaris11-64"}},
      {osfESX, {"vmkernel", "vmkernel5", "vmkernel6", "vmkernel65", "vmkernel7", "arm-vmkernel7",
                "vmkernel8", "arm-vmkernel8"}},
      {osfOther, {"ecomstation", "ecomstation2", "freebsd", "freebsd-64", "freebsd11", "freebsd11-64",
                  "freebsd12", "freebsd12-64", "freebsd13", "freebsd13-64", "arm-freebsd13-64", "freebsd14",
                  "freebsd14-64", "arm-freebsd14-64", "dos", "other", "other-64", "arm-other-64"}},
  };
  // codes is a set, so an identifier written twice in the lists above adds nothing, and the count
  // checked at the end would fall short of 191.
  std::set<std::string> codes;
  // releases collects each release reached, so that afterwards the test can check that the table
  // uses all of them.
  std::set<TGuestOSRelease> releases;
  for (const auto& [family, ids] : families) {
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      codes.insert(id);
      TGuestOS os = GuestOSFromCode(id);
      EXPECT_EQ(os.Family, family);
      EXPECT_FALSE(os.description.empty());
      EXPECT_NE(os.OSType, ostUnknown);
      // The bitness rule is 64-bit when the identifier ends in -64, for winhyperv, and for every
      // vmkernel identifier, with or without a suffix. So darwin is 32-bit while vmkernel65 is
      // 64-bit.
      const bool is64 = id.ends_with("-64") || id == "winhyperv" || id.find("vmkernel") != std::string::npos;
      EXPECT_EQ(os.Bitness, is64 ? osb64bits : osb32bits);
      const bool armTwin = id.starts_with("arm-");
      // Arm twins in the Linux, Solaris and Other families must end their description in 64-bit
      // Arm. Windows and ESX Arm rows word it otherwise, as Windows 10 x64 (Arm) and VMware ESXi 8
      // and later Arm in the rows above show.
      if (armTwin && (family == osfLinux || family == osfSolaris || family == osfOther)) {
        EXPECT_TRUE(os.description.ends_with(" 64-bit Arm"));
      }
      releases.insert(os.Release);
    }
  }
  EXPECT_EQ(codes.size(), 191u);
  // This check counts on the releases being numbered from zero with osrUnknown after all the
  // others. Then the number of distinct releases equals the value of osrUnknown only when every
  // other release is reached.
  EXPECT_EQ(releases.size(), size_t(osrUnknown));  // every release but osrUnknown
  EXPECT_EQ(releases.count(osrUnknown), 0u);
}

// Twins of one version group share release and type.
TEST(GuestOS, VersionGroupsShareReleaseAndType) {
  // Each group holds one version as its 32-bit, 64-bit and Arm identifiers, where they exist. The
  // names need not match, as windows9 and arm-windows10-64 show.
  const std::vector<std::vector<std::string>> groups = {
      {"debian11", "debian11-64", "arm-debian11-64"},
      {"windows9", "windows9-64", "arm-windows10-64"},
      {"freebsd14", "freebsd14-64", "arm-freebsd14-64"},
      {"vmkernel7", "arm-vmkernel7"},
      {"rhel9-64", "arm-rhel9-64"},
  };
  for (const auto& group : groups) {
    // Each identifier is compared with the group's first, that first one included.
    TGuestOS first = GuestOSFromCode(group[0]);
    for (const std::string& id : group) {
      SCOPED_TRACE(id);
      EXPECT_EQ(GuestOSFromCode(id).Release, first.Release);
      EXPECT_EQ(GuestOSFromCode(id).OSType, first.OSType);
    }
  }
}

}  // namespace
