#include "Dispatch.h"

#include "Module.h"
#include "ThreadModel.h"

namespace {

CriticalSection& CacheLock() {
  static CriticalSection lock;
  return lock;
}
ITypeLib* g_library = nullptr;

}  // namespace

HRESULT GetModuleTypeInfo(REFIID iid, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ScopedLock<CriticalSection> hold(CacheLock());
  if (!g_library) {
    HRESULT hr = LoadTypeLibEx(ComModule::Instance().ModulePath().c_str(), REGKIND_NONE, &g_library);
    if (FAILED(hr)) return hr;
  }
  return g_library->GetTypeInfoOfGuid(iid, out);
}

void ReleaseModuleTypeInfo() {
  ScopedLock<CriticalSection> hold(CacheLock());
  if (g_library) g_library->Release();
  g_library = nullptr;
}
