// The systemd units of the services: the service program's /install writes
// its unit, /uninstall removes it.
#pragma once

#include <string>

struct TServiceUnit {
  std::string Name;         // the unit is Name + ".service"
  std::string DisplayName;  // systemd's Description=
  std::string Description;  // the long text, kept as X-Description=
  std::string Program;      // the service program, run without arguments
};

// BREVANE_SYSTEMD_DIR (a test's or a packager's folder), else /etc/systemd/system/.
std::string ServiceUnitFolder();
std::string ServiceUnitFile(const std::string& name);
std::string ServiceUnitText(const TServiceUnit& unit);
// Writes the unit; in systemd's own folder also reloads systemd and enables
// the unit, so it starts with the host. Raises when a step fails.
void InstallServiceUnit(const TServiceUnit& unit);
// The reverse: disables the unit (in systemd's own folder) and removes it.
void UninstallServiceUnit(const std::string& name);
