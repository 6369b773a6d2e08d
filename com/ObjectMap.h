// The module's list of creatable classes. Adding a class to the module is one entry here and one
// registry script (a REGISTRY resource) beside it.
#pragma once

#include <windows.h>
#include <objbase.h>

// Makes a new object, aggregated inside `outer` when one is given, and asks it for `iid`.
using ObjectCreator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

struct ObjectMapEntry {
  const CLSID* clsid;
  UINT registryScript;  // id of the REGISTRY resource that registers the class
  ObjectCreator create;
};
