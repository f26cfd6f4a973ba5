// Exception classes named like the ones the log lines and the worker's console
// print as "Class: message".
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const { return "Exception"; }
  std::string Message() const { return what(); }
};

#define BREVANE_EXCEPTION(Name, Base)                                \
  class Name : public Base {                                         \
   public:                                                           \
    using Base::Base;                                                \
    const char* ClassName() const override { return #Name; }         \
  }

BREVANE_EXCEPTION(EConvertError, Exception);
BREVANE_EXCEPTION(EInOutError, Exception);
BREVANE_EXCEPTION(EDatabaseError, Exception);
BREVANE_EXCEPTION(EFCreateError, Exception);
BREVANE_EXCEPTION(EFOpenError, Exception);

class EOSError : public Exception {
 public:
  EOSError(int errorCode, const std::string& message)
      : Exception(message), ErrorCode(errorCode) {}
  const char* ClassName() const override { return "EOSError"; }
  int ErrorCode;
};

// An EOSError for errno, with the system's text and what was being done.
[[noreturn]] void RaiseLastOSError(const std::string& context);

// The class name of any exception: ours carry one, others are "Exception".
std::string ExceptionClassName(const std::exception& e);
