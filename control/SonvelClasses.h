// What Sonvel.dll serves and registers: its object map and its media-object registrations.
#pragma once

#include <windows.h>
#include "Dmo.h"

#include "ObjectMap.h"

extern const ObjectMapEntry SonvelObjectMap[];
extern const size_t SonvelObjectMapSize;

// One media object's entry with the platform's DMO enumeration and, optionally, as a Media
// Foundation transform.
struct MediaObjectRegistration {
  const CLSID* clsid;
  const wchar_t* name;
  const GUID* dmoCategory;
  const GUID* transformCategory;  // null: not a transform
  const DMO_PARTIAL_MEDIATYPE* inputs;
  DWORD inputCount;
  const DMO_PARTIAL_MEDIATYPE* outputs;
  DWORD outputCount;
};

extern const MediaObjectRegistration SonvelMediaObjects[];
extern const size_t SonvelMediaObjectsSize;
