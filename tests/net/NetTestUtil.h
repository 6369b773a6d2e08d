// Helpers shared by the transport tests.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <thread>

#include "net/HTTPStreamClient.h"

// Milliseconds since construction.
class Stopwatch {
 public:
  Stopwatch() : start_(GetTickCount()) {}
  DWORD Ms() const { return GetTickCount() - start_; }

 private:
  DWORD start_;
};

// Runs `action` on another thread after `delayMs`; joined by the destructor.
class Later {
 public:
  Later(DWORD delayMs, std::function<void()> action)
      : thread_([delayMs, action] {
          Sleep(delayMs);
          action();
        }) {}
  ~Later() { thread_.join(); }

 private:
  std::thread thread_;
};

inline VARIANT IntVariant(LONG v) {
  VARIANT var;
  VariantInit(&var);
  V_VT(&var) = VT_I4;
  V_I4(&var) = v;
  return var;
}

// A string variant that frees itself.
class TextVariant {
 public:
  explicit TextVariant(const wchar_t* text) {
    VariantInit(&v_);
    V_VT(&v_) = VT_BSTR;
    V_BSTR(&v_) = SysAllocString(text);
  }
  ~TextVariant() { VariantClear(&v_); }
  const VARIANT& get() const { return v_; }

 private:
  VARIANT v_;
};

inline std::wstring VariantText(VARIANT* v) {
  std::wstring text = V_VT(v) == VT_BSTR && V_BSTR(v) ? V_BSTR(v) : L"<not a string>";
  VariantClear(v);
  return text;
}

// Reads the whole body, each read of at most `chunk` bytes; false on a failed read.
template <typename Client>
bool ReadBody(Client& client, std::string* body, DWORD chunk = 4096) {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (client.GetData(chunk, buffer, &got) != S_OK) return false;
    if (got == 0) return true;
    body->append(buffer, got);
  }
}
