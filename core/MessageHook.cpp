/*
 * Keeps one process-wide handler; ShowMessageBox passes text to it, or to the log when none is
 * set.
 */
#include "core/MessageHook.h"

#include "core/SupportLog.h"

namespace {
TMessageBoxHandler messageBoxHandler;
}

void SetMessageBoxHandler(TMessageBoxHandler handler) { messageBoxHandler = std::move(handler); }

void ShowMessageBox(const std::string& text) {
  if (messageBoxHandler) messageBoxHandler(text);
  else WriteToLog(text);
}
