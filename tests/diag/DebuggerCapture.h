// Collects this process's debugger output. The platform hands every debugger string to the process's
// exception handlers first (as DBG_PRINTEXCEPTION_C), so a vectored handler sees each one whole.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006L
#endif

class DebuggerCapture {
 public:
  DebuggerCapture() {
    Active() = this;
    handler_ = AddVectoredExceptionHandler(1, &DebuggerCapture::Handler);
  }
  ~DebuggerCapture() {
    RemoveVectoredExceptionHandler(handler_);
    Active() = nullptr;
  }
  DebuggerCapture(const DebuggerCapture&) = delete;
  DebuggerCapture& operator=(const DebuggerCapture&) = delete;

  std::string Text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    text_.clear();
  }

 private:
  static DebuggerCapture*& Active() {
    static DebuggerCapture* active = nullptr;
    return active;
  }
  static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    DebuggerCapture* self = Active();
    if (self && record->ExceptionCode == static_cast<DWORD>(DBG_PRINTEXCEPTION_C) &&
        record->NumberParameters >= 2 && record->ExceptionInformation[0] > 0) {
      std::lock_guard<std::mutex> hold(self->mutex_);
      // Length with the terminator, then the text.
      self->text_.append(reinterpret_cast<const char*>(record->ExceptionInformation[1]),
                         record->ExceptionInformation[0] - 1);
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }

  PVOID handler_ = nullptr;
  std::mutex mutex_;
  std::string text_;
};
