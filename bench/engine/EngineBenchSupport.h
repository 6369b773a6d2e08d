// What the Wine benches of the engine share: an owner that takes every report silently and gives
// the defaults, and the CPU clocks of the process and of the calling thread.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "engine/AudioDataHandler.h"

class QuietOwner : public AudioEngineOwner {
 public:
  void NotifyError(HRESULT, UINT, UINT) override {}
  HRESULT STDMETHODCALLTYPE get_NetworkTimeout(LONG* v) override { return *v = 5000, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Username(BSTR* v) override { return *v = nullptr, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Username(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Password(BSTR* v) override { return *v = nullptr, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Password(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Popups(LONG* v) override { return *v = 0, S_OK; }
};

inline double FileTimeMs(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e4;
}

inline double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return FileTimeMs(kernel) + FileTimeMs(user);
}

inline double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return FileTimeMs(kernel) + FileTimeMs(user);
}
