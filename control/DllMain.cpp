// Module entry points of Sonvel.dll.
#include <windows.h>
#include <objbase.h>

#include "Dispatch.h"
#include "Module.h"
#include "Sonvel.h"
#include "SonvelClasses.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ComModule::Instance().Init(SonvelObjectMap, SonvelObjectMapSize, instance, &LIBID_AUDIOLib);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    // At process exit (reserved set) other libraries may be gone already: leave the cache.
    if (!reserved) ReleaseModuleTypeInfo();
    ComModule::Instance().Term();
  }
  return TRUE;
}

STDAPI DllCanUnloadNow() { return ComModule::Instance().CanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  return ComModule::Instance().GetClassObject(clsid, iid, out);
}
