// Messages that the desktop program shows in a message box. Core and VMware
// code call ShowMessageBox; without a handler (worker, services) the text goes
// to the log.
#pragma once

#include <functional>
#include <string>

using TMessageBoxHandler = std::function<void(const std::string& text)>;

void SetMessageBoxHandler(TMessageBoxHandler handler);
void ShowMessageBox(const std::string& text);
