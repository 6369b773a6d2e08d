/*
 * Holds the module's class map and serves it two ways: as cached class factories and as registry
 * entries. Init comes first, since lookups and scripts depend on the map and module handle it
 * stores. Registration turns a REGISTRY resource into UTF-16 text and passes it to
 * ApplyRegistryScript. The factory cache is filled on demand and emptied by Term, both under one
 * lock.
 */
#include "Module.h"

#include <oleauto.h>

#include "ClassFactory.h"
#include "Registrar.h"
#include "diag/Text.h"

ComModule& ComModule::Instance() {
  static ComModule module;
  return module;
}

void ComModule::Init(const ObjectMapEntry* map, size_t count, HINSTANCE module, const GUID* libid) {
  map_ = map;
  count_ = count;
  // One empty slot for each map entry; GetClassObject uses the same index for both.
  factories_.assign(count, nullptr);
  module_ = module;
  libid_ = libid;
}

void ComModule::Term() {
  ScopedLock<CriticalSection> hold(factoryLock_);
  for (IUnknown*& f : factories_) {
    if (f) f->Release();
    f = nullptr;
  }
  factories_.clear();
  map_ = nullptr;
  // With a count of 0, a later GetClassObject finds no class and never indexes the emptied vector.
  count_ = 0;
}

std::wstring ComModule::ModulePath() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module_, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    // A path that does not fit fills the buffer and returns its full size, so 260 out of 260 means
    // cut off and the next try has 520.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ScopedLock<CriticalSection> hold(factoryLock_);
  for (size_t i = 0; i < count_; ++i) {
    if (!IsEqualCLSID(clsid, *map_[i].clsid)) continue;
    if (!factories_[i]) {
      // The slot keeps the creator's reference until Term, and the caller gets its own through
      // QueryInterface.
      ClassFactory* f = new (std::nothrow) ClassFactory(map_[i].create);
      if (!f) return E_OUTOFMEMORY;
      factories_[i] = f;
    }
    return factories_[i]->QueryInterface(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::UpdateRegistryFromResource(UINT scriptId, bool doRegister) {
  HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(scriptId), L"REGISTRY");
  if (!found) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL loaded = LoadResource(module_, found);
  // The text is taken by its resource size, not up to a closing zero.
  DWORD size = SizeofResource(module_, found);
  const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!text) return E_FAIL;
  // Scripts are stored as 8-bit text; the registry is written in UTF-16.
  const std::wstring script = Widen(std::string(text, size));
  RegistrarReplacements replacements{{L"MODULE", ModulePath()}};
  return ApplyRegistryScript(script, doRegister, replacements);
}

HRESULT ComModule::RegisterObjects() {
  for (size_t i = 0; i < count_; ++i) {
    HRESULT hr = UpdateRegistryFromResource(map_[i].registryScript, true);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ComModule::UnregisterObjects() {
  for (size_t i = 0; i < count_; ++i) {
    HRESULT hr = UpdateRegistryFromResource(map_[i].registryScript, false);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ComModule::UnregisterObjectsAndTypeLib() {
  HRESULT hr = UnregisterObjects();
  if (FAILED(hr) || !libid_) return hr;
  ITypeLib* lib = nullptr;
  // REGKIND_NONE loads the library without registering it.
  hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = lib->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    // The attributes belong to the library, so they are given back before it is released.
    lib->ReleaseTLibAttr(attr);
  }
  lib->Release();
  return hr;
}
