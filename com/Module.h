// The module object: the lock count behind DllCanUnloadNow, the object map with its cached class
// factories, and the registration of every class in the map.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ObjectMap.h"
#include "ThreadModel.h"

class ComModule {
 public:
  // The one module object of the process image this code is linked into.
  static ComModule& Instance();

  // `libid` names the type library embedded as resource TYPELIB 1 (null: the module has none).
  void Init(const ObjectMapEntry* map, size_t count, HINSTANCE module, const GUID* libid);
  // Releases the cached class factories; the map is forgotten.
  void Term();

  // Live objects and server locks keep the module loaded.
  LONG Lock() { return InterlockedIncrement(&lockCount_); }
  LONG Unlock() { return InterlockedDecrement(&lockCount_); }
  LONG GetLockCount() const { return lockCount_; }
  HRESULT CanUnloadNow() const { return lockCount_ == 0 ? S_OK : S_FALSE; }

  HINSTANCE Handle() const { return module_; }
  const GUID* LibId() const { return libid_; }
  std::wstring ModulePath() const;

  // The class factory of a class in the map, made on the first request and kept until Term.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);

  // Applies one registry script of this module, with %MODULE% standing for ModulePath().
  HRESULT UpdateRegistryFromResource(UINT scriptId, bool doRegister);
  // Applies the scripts of the whole map in map order; stops at the first failure.
  HRESULT RegisterObjects();
  HRESULT UnregisterObjects();
  // Removes the scripts' entries, then the registration of the embedded type library.
  HRESULT UnregisterObjectsAndTypeLib();

 private:
  ComModule() = default;

  const ObjectMapEntry* map_ = nullptr;
  size_t count_ = 0;
  std::vector<IUnknown*> factories_;  // parallel to the map
  HINSTANCE module_ = nullptr;
  const GUID* libid_ = nullptr;
  CriticalSection factoryLock_;
  volatile LONG lockCount_ = 0;
};
