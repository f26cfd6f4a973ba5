// Windows shortcut (.lnk) files, read and written by our own code after the
// published Shell Link binary format. Network locations copied from Windows
// hold one such file each ("target.lnk").
#pragma once

#include <cstdint>
#include <string>

// The modifier bits of the hot-key word's high byte.
enum THotKeyModifier : uint8_t { hkShift = 0x01, hkCtrl = 0x02, hkAlt = 0x04, hkExt = 0x08 };
using THotKeyModifiers = uint8_t;  // a set of THotKeyModifier

class TWinShortcut {
 public:
  std::string Arguments;
  std::string Description;
  uint16_t HotKey = 0;  // the hot-key word as stored
  THotKeyModifiers HotKeyModifiers = 0;
  std::string IconFile;
  int32_t IconIndex = 0;
  int32_t RunWindow = 1;  // show command; 1 is "normal"
  // A network target in its UNC form ("\\server\share\...") or a local path.
  std::string Target;
  std::string WorkingDirectory;

  const std::string& ShortcutFileName() const { return shortcutFileName_; }
  // ".LNK" is appended unless the extension is ".lnk" in any case.
  void SetShortcutFileName(const std::string& name);
  const std::string& ShortcutPath() const { return shortcutPath_; }
  // Gets a trailing "/" (an empty value stays empty).
  void SetShortcutPath(const std::string& path);
  int SpecialFolder() const { return specialFolder_; }
  // Clears ShortcutPath.
  void SetSpecialFolder(int folder);
  // ShortcutPath, else the special folder, followed by ShortcutFileName.
  std::string FullName() const;

  // Reads every property from the file. Raises EFOpenError when the file
  // cannot be read and EInOutError when it is not a valid shortcut.
  void OpenShortcut();
  // Writes every property into the file (replacing it); raises EFCreateError.
  void SaveShortcut() const;

 private:
  std::string shortcutFileName_;
  std::string shortcutPath_;
  int specialFolder_ = 0;
};
