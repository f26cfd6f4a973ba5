/*
 * Maps VMware guest operating system identifiers, as stored under a .vmx key, to a family,
 * bitness, release, type and readable description through a fixed table searched from the top.
 * ReadGuestOS reads the key's value, lowercases and trims it, and passes it to GuestOSFromCode.
 * GuestOSFromCode copies the first row whose identifier, or alternate identifier, equals the code
 * exactly. A code not in the table still gives a result that carries the code, with every other
 * field left at TGuestOS's defaults.
 */
#include "vmware/GuestOS.h"

#include <iterator>

#include "platform/Text.h"

namespace {

// One row per identifier. Rows are built by aggregate initialization, so a new row must list its
// values in exactly this member order: code, otherCode, family, bitness, release, osType,
// description.
struct TGuestOSRow {
  // Compared exactly and case-sensitively. ReadGuestOS lowercases its input, so a row written with
  // capitals could never be matched through it.
  const char* code;
  // Every other row holds nullptr here, which is why RowMatches tests the pointer before
  // comparing; comparing a std::string with a null char pointer is undefined.
  const char* otherCode;  // the one row that VMware knows under two identifiers
  // Groups rows broadly. The Apple rows move from osfMacOSX to osfMacOS between "darwin15-64" and
  // "darwin16-64", so nearby codes need not share a family.
  TGuestOSFamily family;
  // The only column that tells paired rows apart, as in "winxppro" and "winxppro-64", which share
  // release, type and family and differ in bitness and description.
  TGuestOSBitness bitness;
  // Finer than osType. "win2000advserv", "win2000pro" and "win2000serv" each have their own
  // release but share ostWindows2000.
  TGuestOSRelease release;
  // Coarser grouping, and not always the release's own name: "winhyperv" pairs release osrHyperV
  // with ostWindows2012.
  TGuestOSType osType;
  // The readable name copied into the result, which is the only column that tells apart rows with
  // identical enum values, such as "amazonlinux2-64" and "amazonlinux3-64".
  const char* description;
};

// Short aliases that keep each row on one line; they are used only inside the table.
constexpr TGuestOSBitness b32 = osb32bits;
constexpr TGuestOSBitness b64 = osb64bits;

// VMware's identifiers in the order VMware lists them; the first match wins.
const TGuestOSRow kGuestOSTable[] = {
    {"win31", nullptr, osfWindows, b32, osrWindows31, ostWindows31, "Windows 3.1"},
    {"win95", nullptr, osfWindows, b32, osrWindows95, ostWindows95, "Windows 95"},
    {"win98", nullptr, osfWindows, b32, osrWindows98, ostWindows98, "Windows 98"},
    {"winme", nullptr, osfWindows, b32, osrWindowsME, ostWindowsME, "Windows Me"},
    {"winnt", nullptr, osfWindows, b32, osrWindowsNT, ostWindowsNT, "Windows NT"},
    {"win2000advserv", nullptr, osfWindows, b32, osrWindows2000AS, ostWindows2000, "Windows 2000 Advanced Server"},
    {"win2000pro", nullptr, osfWindows, b32, osrWindows2000Pro, ostWindows2000, "Windows 2000 Professional"},
    {"win2000serv", nullptr, osfWindows, b32, osrWindows2000Server, ostWindows2000, "Windows 2000 Server"},
    {"winxphome", nullptr, osfWindows, b32, osrWindowsXP, ostWindowsXP, "Windows XP Home Edition"},
    {"winxppro", nullptr, osfWindows, b32, osrWindowsXPPro, ostWindowsXP, "Windows XP Professional"},
    {"winxppro-64", nullptr, osfWindows, b64, osrWindowsXPPro, ostWindowsXP, "Windows XP Professional x64 Edition"},
    {"winnetenterprise", nullptr, osfWindows, b32, osrWindows2003EE, ostWindows2003, "Windows Server 2003 Enterprise Edition"},
    {"winnetenterprise-64", nullptr, osfWindows, b64, osrWindows2003EE, ostWindows2003, "Windows Server 2003 Enterprise x64 Edition"},
    {"winnetbusiness", nullptr, osfWindows, b32, osrWindows2003SBS, ostWindows2003, "Windows Server 2003 Small Business"},
    {"winnetstandard", nullptr, osfWindows, b32, osrWindows2003SE, ostWindows2003, "Windows Server 2003 Standard Edition"},
    {"winnetstandard-64", nullptr, osfWindows, b64, osrWindows2003SE, ostWindows2003, "Windows Server 2003 Standard x64 Edition"},
    {"winnetweb", nullptr, osfWindows, b32, osrWindows2003Web, ostWindows2003, "Windows Server 2003 Web Edition"},
    {"winvista", nullptr, osfWindows, b32, osrWindowsVista, ostWindowsVista, "Windows Vista"},
    {"winvista-64", nullptr, osfWindows, b64, osrWindowsVista, ostWindowsVista, "Windows Vista x64 Edition"},
    {"longhorn", nullptr, osfWindows, b32, osrWindows2008Server, ostWindows2008, "Windows Server 2008"},
    {"longhorn-64", nullptr, osfWindows, b64, osrWindows2008Server, ostWindows2008, "Windows Server 2008 x64"},
    {"windows7", nullptr, osfWindows, b32, osrWindows7, ostWindows7, "Windows 7"},
    {"windows7-64", nullptr, osfWindows, b64, osrWindows7, ostWindows7, "Windows 7 x64"},
    {"windows7srv-64", nullptr, osfWindows, b64, osrWindows2008ServerR2, ostWindows2008R2, "Windows Server 2008 R2 x64"},
    {"windows8", nullptr, osfWindows, b32, osrWindows8, ostWindows8, "Windows 8"},
    {"windows8-64", nullptr, osfWindows, b64, osrWindows8, ostWindows8, "Windows 8 x64"},
    {"windows9", nullptr, osfWindows, b32, osrWindows10, ostWindows10, "Windows 10"},
    {"windows9-64", nullptr, osfWindows, b64, osrWindows10, ostWindows10, "Windows 10 x64"},
    {"arm-windows10-64", nullptr, osfWindows, b64, osrWindows10, ostWindows10, "Windows 10 x64 (Arm)"},
    {"windows11-64", nullptr, osfWindows, b64, osrWindows11, ostWindows11, "Windows 11 x64"},
    {"arm-windows11-64", nullptr, osfWindows, b64, osrWindows11, ostWindows11, "Windows 11 x64 (Arm)"},
    {"arm-windows12-64", nullptr, osfWindows, b64, osrWindows12, ostWindows12, "Windows 12 x64 (Arm)"},
    {"windows12-64", nullptr, osfWindows, b64, osrWindows12, ostWindows12, "Windows 12 x64"},
    {"windows8srv-64", nullptr, osfWindows, b64, osrWindows2012Server, ostWindows2012, "Windows Server 2012"},
    {"windows9srv-64", nullptr, osfWindows, b64, osrWindows2016Server, ostWindows2016, "Windows Server 2016"},
    {"windows2019srv-64", nullptr, osfWindows, b64, osrWindows2019Server, ostWindows2019, "Windows Server 2019"},
    {"windows2019srvnext-64", "windows2022srv-64", osfWindows, b64, osrWindows2022Server, ostWindows2022, "Windows Server 2022"},
    {"winhyperv", nullptr, osfWindows, b64, osrHyperV, ostWindows2012, "Windows Hyper-V"},

    {"darwin", nullptr, osfMacOSX, b32, osrMacOSX105Server, ostMacOSXLeopard, "Mac OS X Leopard (10.5)"},
    {"darwin-64", nullptr, osfMacOSX, b64, osrMacOSX105Server, ostMacOSXLeopard, "Mac OS X Leopard 64-bit (10.5)"},
    {"darwin10", nullptr, osfMacOSX, b32, osrMacOSX106Server, ostMacOSXSnowLeopard, "Mac OS X Snow Leopard (10.6)"},
    {"darwin10-64", nullptr, osfMacOSX, b64, osrMacOSX106Server, ostMacOSXSnowLeopard, "Mac OS X Snow Leopard 64-bit (10.6)"},
    {"darwin11", nullptr, osfMacOSX, b32, osrMacOSX107, ostMacOSXLion, "Mac OS X Lion (10.7)"},
    {"darwin11-64", nullptr, osfMacOSX, b64, osrMacOSX107, ostMacOSXLion, "Mac OS X Lion 64-bit (10.7)"},
    {"darwin12-64", nullptr, osfMacOSX, b64, osrMacOSX108, ostMacOSXMountainLion, "Mac OS X Mountain Lion (10.8)"},
    {"darwin13-64", nullptr, osfMacOSX, b64, osrMacOSX109, ostMacOSXMavericks, "Mac OS X Mavericks (10.9)"},
    {"darwin14-64", nullptr, osfMacOSX, b64, osrMacOSX1010, ostMacOSXYosemite, "Mac OS X Yosemite (10.10)"},
    {"darwin15-64", nullptr, osfMacOSX, b64, osrMacOSX1011, ostMacOSXElCapitan, "Mac OS X El Capitan (10.11)"},
    {"darwin16-64", nullptr, osfMacOS, b64, osrMacOS1012, ostmacOSSierra, "macOS Sierra (10.12)"},
    {"darwin17-64", nullptr, osfMacOS, b64, osrMacOS1013, ostmacOSHighSierra, "macOS High Sierra (10.13)"},
    {"darwin18-64", nullptr, osfMacOS, b64, osrMacOS1014, ostmacOSMojave, "macOS Mojave (10.14)"},
    {"darwin19-64", nullptr, osfMacOS, b64, osrMacOS1015, ostmacOSCatalina, "macOS Catalina (10.15)"},
    {"darwin20-64", nullptr, osfMacOS, b64, osrMacOS11, ostmacOSBigSur, "macOS Big Sur (11)"},
    {"darwin21-64", nullptr, osfMacOS, b64, osrMacOS12, ostmacOSMonterey, "macOS Monterey (12)"},

    {"asianux3", nullptr, osfLinux, b32, osrLinuxAsianux3Server, ostLinuxAsianux, "Asianux Server 3"},
    {"asianux3-64", nullptr, osfLinux, b64, osrLinuxAsianux3Server, ostLinuxAsianux, "Asianux Server 3 64-bit"},
    {"asianux4", nullptr, osfLinux, b32, osrLinuxAsianux4, ostLinuxAsianux, "Asianux 4"},
    {"asianux4-64", nullptr, osfLinux, b64, osrLinuxAsianux4, ostLinuxAsianux, "Asianux 4 64-bit"},
    {"centos", nullptr, osfLinux, b32, osrLinuxCentOS, ostLinuxCentOS, "CentOS version 5 and earlier"},
    {"centos-64", nullptr, osfLinux, b64, osrLinuxCentOS, ostLinuxCentOS, "CentOS version 5 and earlier 64-bit"},
    {"centos6", nullptr, osfLinux, b32, osrLinuxCentOS6, ostLinuxCentOS, "CentOS 6"},
    {"centos6-64", nullptr, osfLinux, b64, osrLinuxCentOS6, ostLinuxCentOS, "CentOS 6 64-bit"},
    {"centos7-64", nullptr, osfLinux, b64, osrLinuxCentOS7, ostLinuxCentOS, "CentOS 7 64-bit"},
    {"centos8-64", nullptr, osfLinux, b64, osrLinuxCentOS8, ostLinuxCentOS, "CentOS 8 64-bit"},
    {"centos9-64", nullptr, osfLinux, b64, osrLinuxCentOS9, ostLinuxCentOS, "CentOS 9 64-bit"},
    {"almalinux-64", nullptr, osfLinux, b64, osrLinuxAlmaLinux, ostLinuxAlmaLinux, "AlmaLinux 64-bit"},
    {"arm-almalinux-64", nullptr, osfLinux, b64, osrLinuxAlmaLinux, ostLinuxAlmaLinux, "AlmaLinux 64-bit Arm"},
    {"rockylinux-64", nullptr, osfLinux, b64, osrLinuxRockyLinux, ostLinuxRockyLinux, "Rocky Linux 64-bit"},
    {"arm-rockylinux-64", nullptr, osfLinux, b64, osrLinuxRockyLinux, ostLinuxRockyLinux, "Rocky Linux 64-bit Arm"},
    {"amazonlinux2-64", nullptr, osfLinux, b64, osrLinuxAmazonLinux, ostLinuxAmazonLinux, "Amazon Linux 2"},
    {"amazonlinux3-64", nullptr, osfLinux, b64, osrLinuxAmazonLinux, ostLinuxAmazonLinux, "Amazon Linux 3 and later 64-bit"},
    {"debian5", nullptr, osfLinux, b32, osrLinuxDebian5, ostLinuxDebian, "Debian 5"},
    {"debian5-64", nullptr, osfLinux, b64, osrLinuxDebian5, ostLinuxDebian, "Debian 5 64-bit"},
    {"debian6", nullptr, osfLinux, b32, osrLinuxDebian6, ostLinuxDebian, "Debian 6"},
    {"debian6-64", nullptr, osfLinux, b64, osrLinuxDebian6, ostLinuxDebian, "Debian 6 64-bit"},
    {"debian7", nullptr, osfLinux, b32, osrLinuxDebian7, ostLinuxDebian, "Debian 7"},
    {"debian7-64", nullptr, osfLinux, b64, osrLinuxDebian7, ostLinuxDebian, "Debian 7 64-bit"},
    {"debian8", nullptr, osfLinux, b32, osrLinuxDebian8, ostLinuxDebian, "Debian 8.x"},
    {"debian8-64", nullptr, osfLinux, b64, osrLinuxDebian8, ostLinuxDebian, "Debian 8.x 64-bit"},
    {"debian9", nullptr, osfLinux, b32, osrLinuxDebian9, ostLinuxDebian, "Debian 9.x"},
    {"debian9-64", nullptr, osfLinux, b64, osrLinuxDebian9, ostLinuxDebian, "Debian 9.x 64-bit"},
    {"debian10", nullptr, osfLinux, b32, osrLinuxDebian10, ostLinuxDebian, "Debian 10.x"},
    {"debian10-64", nullptr, osfLinux, b64, osrLinuxDebian10, ostLinuxDebian, "Debian 10.x 64-bit"},
    {"arm-debian10-64", nullptr, osfLinux, b64, osrLinuxDebian10, ostLinuxDebian, "Debian 10.x 64-bit Arm"},
    {"debian11", nullptr, osfLinux, b32, osrLinuxDebian11, ostLinuxDebian, "Debian 11.x"},
    {"debian11-64", nullptr, osfLinux, b64, osrLinuxDebian11, ostLinuxDebian, "Debian 11.x 64-bit"},
    {"arm-debian11-64", nullptr, osfLinux, b64, osrLinuxDebian11, ostLinuxDebian, "Debian 11.x 64-bit Arm"},
    {"debian12", nullptr, osfLinux, b32, osrLinuxDebian12, ostLinuxDebian, "Debian 12.x"},
    {"debian12-64", nullptr, osfLinux, b64, osrLinuxDebian12, ostLinuxDebian, "Debian 12.x 64-bit"},
    {"arm-debian12-64", nullptr, osfLinux, b64, osrLinuxDebian12, ostLinuxDebian, "Debian 12.x 64-bit Arm"},
    {"fedora", nullptr, osfLinux, b32, osrLinuxFedora, ostLinuxFedora, "Fedora"},
    {"fedora-64", nullptr, osfLinux, b64, osrLinuxFedora, ostLinuxFedora, "Fedora 64-bit"},
    {"arm-fedora-64", nullptr, osfLinux, b64, osrLinuxFedora, ostLinuxFedora, "Fedora 64-bit Arm"},
    {"flatcar-64", nullptr, osfLinux, b64, osrLinuxFlatcar, ostLinuxFlatcar, "Flatcar Linux 64-bit"},
    {"linuxmint-64", nullptr, osfLinux, b64, osrLinuxMint, ostLinuxMint, "Linux Mint 64-bit"},
    {"otherlinux", nullptr, osfLinux, b32, osrLinuxKernel22, ostLinuxKernel22, "Other Linux 2.2 kernel"},
    {"other24xlinux", nullptr, osfLinux, b32, osrLinuxKernel24, ostLinuxKernel24, "Other Linux 2.4 kernel"},
    {"other24xlinux-64", nullptr, osfLinux, b64, osrLinuxKernel24, ostLinuxKernel24, "Other Linux 2.4 kernel 64-bit"},
    {"other26xlinux", nullptr, osfLinux, b32, osrLinuxKernel26, ostLinuxKernel26, "Other Linux 2.6 kernel"},
    {"other26xlinux-64", nullptr, osfLinux, b64, osrLinuxKernel26, ostLinuxKernel26, "Other Linux 2.6 kernel 64-bit"},
    {"other3xlinux", nullptr, osfLinux, b32, osrLinuxKernel3, ostLinuxKernel3, "Other Linux 3.x kernel"},
    {"other3xlinux-64", nullptr, osfLinux, b64, osrLinuxKernel3, ostLinuxKernel3, "Other Linux 3.x kernel 64-bit"},
    {"other4xlinux", nullptr, osfLinux, b32, osrLinuxKernel4, ostLinuxKernel4, "Other Linux 4.x kernel"},
    {"other4xlinux-64", nullptr, osfLinux, b64, osrLinuxKernel4, ostLinuxKernel4, "Other Linux 4.x kernel 64-bit"},
    {"other5xlinux", nullptr, osfLinux, b32, osrLinuxKernel5, ostLinuxKernel5, "Other Linux 5.x kernel"},
    {"other5xlinux-64", nullptr, osfLinux, b64, osrLinuxKernel5, ostLinuxKernel5, "Other Linux 5.x kernel 64-bit"},
    {"arm-other5xlinux-64", nullptr, osfLinux, b64, osrLinuxKernel5, ostLinuxKernel5, "Other Linux 5.x kernel 64-bit Arm"},
    {"other6xlinux-64", nullptr, osfLinux, b64, osrLinuxKernel6, ostLinuxKernel6, "Other Linux 6.x kernel 64-bit"},
    {"arm-other6xlinux-64", nullptr, osfLinux, b64, osrLinuxKernel6, ostLinuxKernel6, "Other Linux 6.x kernel 64-bit Arm"},
    {"mandrake", nullptr, osfLinux, b32, osrLinuxMandrake, ostLinuxMandrake, "Mandrake Linux"},
    {"mandriva", nullptr, osfLinux, b32, osrLinuxMandriva, ostLinuxMandriva, "Mandriva Linux"},
    {"mandriva-64", nullptr, osfLinux, b64, osrLinuxMandriva, ostLinuxMandriva, "Mandriva Linux 64-bit"},
    {"nld9", nullptr, osfLinux, b32, osrLinuxNovellLD9, ostLinuxNovellLD, "Novell Linux Desktop 9"},
    {"opensuse", nullptr, osfLinux, b32, osrLinuxOpenSUSE, ostLinuxOpenSUSE, "openSUSE"},
    {"opensuse-64", nullptr, osfLinux, b64, osrLinuxOpenSUSE, ostLinuxOpenSUSE, "openSUSE 64-bit"},
    {"oraclelinux", nullptr, osfLinux, b32, osrLinuxOracleEL, ostLinuxOracleEL, "Oracle Linux 5 and earlier"},
    {"oraclelinux-64", nullptr, osfLinux, b64, osrLinuxOracleEL, ostLinuxOracleEL, "Oracle Linux 5 and earlier 64-bit"},
    {"oraclelinux6", nullptr, osfLinux, b32, osrLinuxOracle6, ostLinuxOracleEL, "Oracle Linux 6"},
    {"oraclelinux6-64", nullptr, osfLinux, b64, osrLinuxOracle6, ostLinuxOracleEL, "Oracle Linux 6 64-bit"},
    {"oraclelinux7-64", nullptr, osfLinux, b64, osrLinuxOracle7, ostLinuxOracleEL, "Oracle Linux 7 64-bit"},
    {"oraclelinux8-64", nullptr, osfLinux, b64, osrLinuxOracle8, ostLinuxOracleEL, "Oracle Linux 8 64-bit"},
    {"oraclelinux9-64", nullptr, osfLinux, b64, osrLinuxOracle9, ostLinuxOracleEL, "Oracle Linux 9 64-bit"},
    {"redhat", nullptr, osfLinux, b32, osrLinuxRedHat, ostLinuxRedHat, "Red Hat Linux"},
    {"rhel2", nullptr, osfLinux, b32, osrLinuxRHEL2, ostLinuxRHEL, "Red Hat Enterprise Linux 2"},
    {"rhel3", nullptr, osfLinux, b32, osrLinuxRHEL3, ostLinuxRHEL, "Red Hat Enterprise Linux 3"},
    {"rhel3-64", nullptr, osfLinux, b64, osrLinuxRHEL3, ostLinuxRHEL, "Red Hat Enterprise Linux 3 64-bit"},
    {"rhel4", nullptr, osfLinux, b32, osrLinuxRHEL4, ostLinuxRHEL, "Red Hat Enterprise Linux 4"},
    {"rhel4-64", nullptr, osfLinux, b64, osrLinuxRHEL4, ostLinuxRHEL, "Red Hat Enterprise Linux 4 64-bit"},
    {"rhel5", nullptr, osfLinux, b32, osrLinuxRHEL5, ostLinuxRHEL, "Red Hat Enterprise Linux 5"},
    {"rhel5-64", nullptr, osfLinux, b64, osrLinuxRHEL5, ostLinuxRHEL, "Red Hat Enterprise Linux 5 64-bit"},
    {"rhel6", nullptr, osfLinux, b32, osrLinuxRHEL6, ostLinuxRHEL, "Red Hat Enterprise Linux 6"},
    {"rhel6-64", nullptr, osfLinux, b64, osrLinuxRHEL6, ostLinuxRHEL, "Red Hat Enterprise Linux 6 64-bit"},
    {"rhel7-64", nullptr, osfLinux, b64, osrLinuxRHEL7, ostLinuxRHEL, "Red Hat Enterprise Linux 7 64-bit"},
    {"rhel8-64", nullptr, osfLinux, b64, osrLinuxRHEL8, ostLinuxRHEL, "Red Hat Enterprise Linux 8 64-bit"},
    {"rhel9-64", nullptr, osfLinux, b64, osrLinuxRHEL9, ostLinuxRHEL, "Red Hat Enterprise Linux 9 64-bit"},
    {"arm-rhel9-64", nullptr, osfLinux, b64, osrLinuxRHEL9, ostLinuxRHEL, "Red Hat Enterprise Linux 9 64-bit Arm"},
    {"sles", nullptr, osfLinux, b32, osrLinuxSUSELE, ostLinuxSLES, "SUSE Linux Enterprise 7/8/9"},
    {"sles-64", nullptr, osfLinux, b64, osrLinuxSUSELE, ostLinuxSLES, "SUSE Linux Enterprise 7/8/9 64-bit"},
    {"sles10", nullptr, osfLinux, b32, osrLinuxSUSELE10, ostLinuxSLES, "SUSE Linux Enterprise 10"},
    {"sles10-64", nullptr, osfLinux, b64, osrLinuxSUSELE10, ostLinuxSLES, "SUSE Linux Enterprise 10 64-bit"},
    {"sles11", nullptr, osfLinux, b32, osrLinuxSUSELE11, ostLinuxSLES, "SUSE Linux Enterprise 11"},
    {"sles11-64", nullptr, osfLinux, b64, osrLinuxSUSELE11, ostLinuxSLES, "SUSE Linux Enterprise 11 64-bit"},
    {"sles12-64", nullptr, osfLinux, b64, osrLinuxSUSELE12, ostLinuxSLES, "SUSE Linux Enterprise 12 64-bit"},
    {"sles15-64", nullptr, osfLinux, b64, osrLinuxSUSELE15, ostLinuxSLES, "SUSE Linux Enterprise 15 64-bit"},
    {"sles16-64", nullptr, osfLinux, b64, osrLinuxSUSELE16, ostLinuxSLES, "SUSE Linux Enterprise 16 64-bit"},
    {"sjds", nullptr, osfLinux, b32, osrLinuxSunJavaDesktop, ostLinuxSunJavaDesktop, "Sun Java Desktop System"},
    {"suse", nullptr, osfLinux, b32, osrLinuxSUSE, ostLinuxSUSE, "SUSE Linux"},
    {"suse-64", nullptr, osfLinux, b64, osrLinuxSUSE, ostLinuxSUSE, "SUSE Linux 64-bit"},
    {"turbolinux", nullptr, osfLinux, b32, osrLinuxTurbo, ostLinuxTurbo, "Turbolinux"},
    {"turbolinux-64", nullptr, osfLinux, b64, osrLinuxTurbo, ostLinuxTurbo, "Turbolinux 64-bit"},
    {"ubuntu", nullptr, osfLinux, b32, osrLinuxUbuntu, ostLinuxUbuntu, "Ubuntu"},
    {"ubuntu-64", nullptr, osfLinux, b64, osrLinuxUbuntu, ostLinuxUbuntu, "Ubuntu 64-bit"},
    {"arm-ubuntu-64", nullptr, osfLinux, b64, osrLinuxUbuntu, ostLinuxUbuntu, "Ubuntu 64-bit Arm"},
    {"vmware-photon-64", nullptr, osfLinux, b64, osrLinuxVMwarePhoton, ostLinuxVMwarePhoton, "VMware Photon 64-bit"},
    {"arm-vmware-photon-64", nullptr, osfLinux, b64, osrLinuxVMwarePhoton, ostLinuxVMwarePhoton, "VMware Photon OS 64-bit Arm"},
    {"crxpod1-64", nullptr, osfLinux, b64, osrLinuxVMwareCRXPod, ostLinuxVMwareCRXPod, "VMware CRX Pod 1.0 64-bit"},
    {"crxsys1-64", nullptr, osfLinux, b64, osrLinuxVMwareCRXSys, ostLinuxVMwareCRXSys, "VMware CRX Sys 1.0 64-bit"},

    {"netware5", nullptr, osfNetware, b32, osrNovellNetWare5, ostNovellNetWare, "Novell NetWare 5"},
    {"netware6", nullptr, osfNetware, b32, osrNovellNetWare6, ostNovellNetWare, "Novell NetWare 6.x"},

    {"solaris8", nullptr, osfSolaris, b32, osrSolaris8, ostSolaris, "Solaris 8"},
    {"solaris9", nullptr, osfSolaris, b32, osrSolaris9, ostSolaris, "Solaris 9"},
    {"solaris10", nullptr, osfSolaris, b32, osrSolaris10, ostSolaris, "Solaris 10"},
    {"solaris10-64", nullptr, osfSolaris, b64, osrSolaris10, ostSolaris, "Solaris 10 64-bit"},
    {"solaris11-64", nullptr, osfSolaris, b64, osrSolaris11, ostSolaris, "Solaris 11 64-bit"},

    {"vmkernel", nullptr, osfESX, b64, osrESX4, ostESX, "VMware ESX/ESXi 4"},
    {"vmkernel5", nullptr, osfESX, b64, osrESX5, ostESX, "VMware ESXi 5"},
    {"vmkernel6", nullptr, osfESX, b64, osrESX6, ostESX, "VMware ESXi 6"},
    {"vmkernel65", nullptr, osfESX, b64, osrESX6X, ostESX, "VMware ESXi 6.x"},
    {"vmkernel7", nullptr, osfESX, b64, osrESX7, ostESX, "VMware ESXi 7"},
    {"arm-vmkernel7", nullptr, osfESX, b64, osrESX7, ostESX, "VMware ESXi 7 Arm"},
    {"vmkernel8", nullptr, osfESX, b64, osrESX8, ostESX, "VMware ESXi 8 and later"},
    {"arm-vmkernel8", nullptr, osfESX, b64, osrESX8, ostESX, "VMware ESXi 8 and later Arm"},

    {"ecomstation", nullptr, osfOther, b32, osreComStation, osteComStation, "eComStation"},
    {"ecomstation2", nullptr, osfOther, b32, osreComStation2, osteComStation, "eComStation 2"},
    {"freebsd", nullptr, osfOther, b32, osrFreeBSD, ostFreeBSD, "FreeBSD version 10 and earlier"},
    {"freebsd-64", nullptr, osfOther, b64, osrFreeBSD, ostFreeBSD, "FreeBSD version 10 and earlier 64-bit"},
    {"freebsd11", nullptr, osfOther, b32, osrFreeBSD11, ostFreeBSD, "FreeBSD 11"},
    {"freebsd11-64", nullptr, osfOther, b64, osrFreeBSD11, ostFreeBSD, "FreeBSD 11 64-bit"},
    {"freebsd12", nullptr, osfOther, b32, osrFreeBSD12, ostFreeBSD, "FreeBSD 12"},
    {"freebsd12-64", nullptr, osfOther, b64, osrFreeBSD12, ostFreeBSD, "FreeBSD 12 64-bit"},
    {"freebsd13", nullptr, osfOther, b32, osrFreeBSD13, ostFreeBSD, "FreeBSD 13"},
    {"freebsd13-64", nullptr, osfOther, b64, osrFreeBSD13, ostFreeBSD, "FreeBSD 13 64-bit"},
    {"arm-freebsd13-64", nullptr, osfOther, b64, osrFreeBSD13, ostFreeBSD, "FreeBSD 13 64-bit Arm"},
    {"freebsd14", nullptr, osfOther, b32, osrFreeBSD14, ostFreeBSD, "FreeBSD 14"},
    {"freebsd14-64", nullptr, osfOther, b64, osrFreeBSD14, ostFreeBSD, "FreeBSD 14 64-bit"},
    {"arm-freebsd14-64", nullptr, osfOther, b64, osrFreeBSD14, ostFreeBSD, "FreeBSD 14 64-bit Arm"},
    {"dos", nullptr, osfOther, b32, osrMSDOS, ostMSDOS, "MS-DOS"},
    {"other", nullptr, osfOther, b32, osrOther, ostOther, "Other"},
    {"other-64", nullptr, osfOther, b64, osrOther, ostOther, "Other 64-bit"},
    {"arm-other-64", nullptr, osfOther, b64, osrOther, ostOther, "Other 64-bit Arm"},
};
// Fails the build when rows are added or removed without updating this count, so a change to the
// table's length has to be made deliberately.
static_assert(std::size(kGuestOSTable) == 190, "190 rows");

// True when code equals the main identifier or the alternate one. "windows2019srvnext-64" and
// "windows2022srv-64" both land on the Windows Server 2022 row.
bool RowMatches(const TGuestOSRow& row, const std::string& code) {
  return code == row.code || (row.otherCode && code == row.otherCode);
}

}  // namespace

// A linear search over every row until one matches. Example: "ubuntu-64" gives osfLinux,
// osb64bits, osrLinuxUbuntu, ostLinuxUbuntu and "Ubuntu 64-bit". An empty code matches no row.
TGuestOS GuestOSFromCode(const std::string& code) {
  TGuestOS result;
  // The code is stored before the search, so an unknown identifier is still kept in the result for
  // the caller to report.
  result.code = code;
  // Codes are taken as they are; no prefix is stripped. "arm-ubuntu-64" matches only its own row,
  // and an unlisted Arm code falls through to the defaults instead of reaching its non-Arm row.
  for (const TGuestOSRow& row : kGuestOSTable) {
    // "other" and "other-64" are ordinary rows, not fallbacks; an unknown code reaches neither of
    // them.
    if (!RowMatches(row, code)) continue;
    // All five fields come from the same row, so a result never mixes values from two rows.
    result.Family = row.family;
    result.Bitness = row.bitness;
    result.Release = row.release;
    result.OSType = row.osType;
    result.description = row.description;
    // Stops at the first match, so table order only matters if an identifier were listed twice.
    break;
  }
  return result;
}

// The value is lowercased and then trimmed before the lookup. "  Windows9-64 " becomes
// "windows9-64", which the table maps to the Windows 10 x64 row.
TGuestOS ReadGuestOS(const TStringList& lines, const std::string& key) {
  return GuestOSFromCode(Trim(LowerCase(TiniReader::ReadString(lines, key))));
}
