// What the media-object tests share: Sonvel.dll loaded and registered as an outside program finds
// it, and the reference count of an object.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <string>

inline std::wstring SonvelDllPath() {
  const char* bin = std::getenv("SONVEL_BINARY_DIR");
  std::string p = std::string("Z:") + (bin ? bin : ".") + "/control/Sonvel.dll";
  std::replace(p.begin(), p.end(), '/', '\\');
  return std::wstring(p.begin(), p.end());
}

// Starts COM on this thread (multithreaded) and loads and registers Sonvel.dll, once; true when
// the module registered, so that CoCreateInstance finds its classes.
inline bool SonvelRegistered() {
  static const bool registered = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HMODULE module = LoadLibraryW(SonvelDllPath().c_str());
    if (!module) return false;
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    return reg && reg() == S_OK;
  }();
  return registered;
}

// The references an object holds now, as AddRef and Release report them.
inline ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}
