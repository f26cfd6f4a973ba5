// VMware's guest identifiers (the "guestOS" value of a .vmx) and what they
// mean: family, bitness, release, type and the name VMware shows.
#pragma once

#include <cstdint>
#include <string>

#include "core/iniReader.h"

// The broad group of a guest. osfOther is also what an unknown identifier yields, so it covers
// both other systems and identifiers that matched nothing.
enum TGuestOSFamily : uint8_t {
  osfWindows, osfMacOS, osfMacOSX, osfLinux, osfNetware, osfSolaris, osfESX, osfOther
};

// Only two widths exist, and an unknown identifier reads as osb32bits, so this field alone cannot
// tell 32 bits apart from not known.
enum TGuestOSBitness : uint8_t { osb32bits, osb64bits };

// Enumerators count from 0 in declaration order, so inserting one shifts every later value and any
// number stored or compared from it; uint8_t leaves room for 256.
enum TGuestOSRelease : uint8_t {
  osrWindows31, osrWindows95, osrWindows98, osrWindowsME, osrWindowsNT, osrWindows2000Pro,
  osrWindowsXP, osrWindowsXPPro, osrWindowsVista, osrWindows7, osrWindows8, osrWindows10,
  osrWindows11, osrWindows12, osrWindows2000Server, osrWindows2000AS, osrWindows2003Web,
  osrWindows2003SBS, osrWindows2003EE, osrWindows2003SE, osrWindows2008Server, osrHyperV,
  osrWindows2008ServerR2, osrWindows2012Server, osrWindows2016Server, osrWindows2019Server,
  osrWindows2022Server, osrMacOSX109, osrMacOSX108, osrMacOSX107, osrMacOSX106Server,
  osrMacOSX105Server, osrMacOSX1010, osrMacOSX1011, osrMacOS1012, osrMacOS1013, osrMacOS1014,
  osrMacOS1015, osrMacOS11, osrMacOS12, osrLinuxAsianux4, osrLinuxAsianux3Server, osrLinuxCentOS,
  osrLinuxCentOS6, osrLinuxCentOS7, osrLinuxCentOS8, osrLinuxCentOS9, osrLinuxAlmaLinux,
  osrLinuxRockyLinux, osrLinuxAmazonLinux, osrLinuxDebian5, osrLinuxDebian6, osrLinuxDebian7,
  osrLinuxDebian8, osrLinuxDebian9, osrLinuxDebian10, osrLinuxDebian11, osrLinuxDebian12,
  osrLinuxFedora, osrLinuxFlatcar, osrLinuxMint, osrLinuxMandrake, osrLinuxMandriva,
  osrLinuxNovellLD9, osrLinuxOpenSUSE, osrLinuxOracleEL, osrLinuxOracle6, osrLinuxOracle7,
  osrLinuxOracle8, osrLinuxOracle9, osrLinuxRedHat, osrLinuxSunJavaDesktop, osrLinuxRHEL2,
  osrLinuxRHEL3, osrLinuxRHEL4, osrLinuxRHEL5, osrLinuxRHEL6, osrLinuxRHEL7, osrLinuxRHEL8,
  osrLinuxRHEL9, osrLinuxSUSELE10, osrLinuxSUSELE11, osrLinuxSUSELE12, osrLinuxSUSELE15,
  osrLinuxSUSELE16, osrLinuxSUSELE, osrLinuxSUSE, osrLinuxTurbo, osrLinuxUbuntu,
  osrLinuxVMwarePhoton, osrLinuxVMwareCRXPod, osrLinuxVMwareCRXSys, osrLinuxKernel22,
  osrLinuxKernel24, osrLinuxKernel26, osrLinuxKernel3, osrLinuxKernel4, osrLinuxKernel5,
  osrLinuxKernel6, osrNovellNetWare5, osrNovellNetWare6, osrSolaris8, osrSolaris9, osrSolaris10,
  osrSolaris11, osrESX4, osrESX5, osrESX6, osrESX6X, osrESX7, osrESX8, osreComStation,
  osreComStation2, osrFreeBSD, osrFreeBSD11, osrFreeBSD12, osrFreeBSD13, osrFreeBSD14, osrMSDOS,
  // osrUnknown stays last: the assert below counts on it, and TGuestOS uses it as the not-found
  // value.
  osrOther, osrUnknown
};
// With values starting at 0, osrUnknown at 120 means 121 releases; adding or removing one without
// updating this stops the build.
static_assert(osrUnknown == 120, "121 releases");

// Coarser than TGuestOSRelease: 74 types against 121 releases, so some releases must share a type.
enum TGuestOSType : uint8_t {
  ostWindows31, ostWindows95, ostWindows98, ostWindowsME, ostWindowsNT, ostWindows2000,
  ostWindowsXP, ostWindowsVista, ostWindows7, ostWindows8, ostWindows10, ostWindows11,
  ostWindows12, ostWindows2003, ostWindows2008, ostWindows2008R2, ostWindows2012, ostHyperV,
  ostWindows2016, ostWindows2019, ostWindows2022, ostMacOSXLeopard, ostMacOSXSnowLeopard,
  ostMacOSXLion, ostMacOSXMountainLion, ostMacOSXMavericks, ostMacOSXYosemite,
  ostMacOSXElCapitan, ostmacOSSierra, ostmacOSHighSierra, ostmacOSMojave, ostmacOSCatalina,
  ostmacOSBigSur, ostmacOSMonterey, ostmacOSVentura, ostLinuxAsianux, ostLinuxCentOS,
  ostLinuxDebian, ostLinuxFedora, ostLinuxFlatcar, ostLinuxMint, ostLinuxMandrake,
  ostLinuxAlmaLinux, ostLinuxRockyLinux, ostLinuxAmazonLinux, ostLinuxMandriva, ostLinuxNovellLD,
  ostLinuxOpenSUSE, ostLinuxOracleEL, ostLinuxRHEL, ostLinuxRedHat, ostLinuxSunJavaDesktop,
  ostLinuxSLES, ostLinuxSUSE, ostLinuxTurbo, ostLinuxUbuntu, ostLinuxVMwarePhoton,
  ostLinuxVMwareCRXPod, ostLinuxVMwareCRXSys, ostLinuxKernel22, ostLinuxKernel24,
  ostLinuxKernel26, ostLinuxKernel3, ostLinuxKernel4, ostLinuxKernel5, ostLinuxKernel6,
  ostNovellNetWare, ostSolaris, ostESX, osteComStation, ostFreeBSD, ostMSDOS, ostOther,
  ostUnknown
};
// Same counting as above: ostUnknown at 73 is the 74th value and must stay last.
static_assert(ostUnknown == 73, "74 types");

// The result of a lookup. The member defaults match the answer for an unknown identifier, so a
// default-constructed value already reads as not found, with code empty.
struct TGuestOS {
  TGuestOSFamily Family = osfOther;
  TGuestOSBitness Bitness = osb32bits;
  TGuestOSRelease Release = osrUnknown;
  TGuestOSType OSType = ostUnknown;
  std::string code;         // the identifier as looked up
  std::string description;  // empty when no identifier matched
};

// The identifier is compared as it stands, with case; an unknown one gives
// osfOther, osb32bits, osrUnknown, ostUnknown and an empty description.
TGuestOS GuestOSFromCode(const std::string& code);
// The value of `key`, lower-cased and trimmed, looked up.
TGuestOS ReadGuestOS(const TStringList& lines, const std::string& key);
