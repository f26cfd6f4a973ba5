/*
 * Turns errno into an EOSError carrying the code, the system's text and the context, and gives any
 * exception a class name for "Class: message" lines.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

void RaiseLastOSError(const std::string& context) {
  int code = errno;
  std::string text = "System Error. Code: " + std::to_string(code) + ". " + std::strerror(code);
  if (!context.empty()) text += " (" + context + ")";
  throw EOSError(code, text);
}

std::string ExceptionClassName(const std::exception& e) {
  if (auto own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  return "Exception";
}
