// DllRegisterServer and DllUnregisterServer: the registry scripts of the object map, the media
// objects' DMO entries, the decoder's Media Foundation transform entry and its "Merit".
#include <windows.h>
#include "Dmo.h"

#include <vector>

#include "MediaFoundation.h"
#include "Module.h"
#include "Sonvel.h"
#include "SonvelClasses.h"

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr DWORD kDecoderMerit = 0x600000;

bool InObjectMap(const CLSID& clsid) {
  for (size_t i = 0; i < SonvelObjectMapSize; ++i)
    if (IsEqualCLSID(*SonvelObjectMap[i].clsid, clsid)) return true;
  return false;
}

// Results are not reported: a host without the DMO registry still gets the COM classes.
void RegisterMediaObjects() {
  for (size_t i = 0; i < SonvelMediaObjectsSize; ++i) {
    const MediaObjectRegistration& r = SonvelMediaObjects[i];
    if (!InObjectMap(*r.clsid)) continue;
    DMORegister(r.name, *r.clsid, *r.dmoCategory, 0, r.inputCount, r.inputs, r.outputCount, r.outputs);
  }
}

void RegisterTransforms(const MediaFoundationApi& mf) {
  for (size_t i = 0; i < SonvelMediaObjectsSize; ++i) {
    const MediaObjectRegistration& r = SonvelMediaObjects[i];
    if (!r.transformCategory || !InObjectMap(*r.clsid)) continue;
    // The two type records have the same layout; the transform API wants writable copies.
    std::vector<MFT_REGISTER_TYPE_INFO> in, out;
    for (DWORD k = 0; k < r.inputCount; ++k) in.push_back({r.inputs[k].type, r.inputs[k].subtype});
    for (DWORD k = 0; k < r.outputCount; ++k) out.push_back({r.outputs[k].type, r.outputs[k].subtype});
    std::wstring name(r.name);
    mf.TransformRegister(*r.clsid, *r.transformCategory, &name[0], 0, static_cast<UINT32>(in.size()), in.data(),
                         static_cast<UINT32>(out.size()), out.data(), nullptr);
  }
}

// Written after the last application of the decoder's script, which deletes and rewrites the
// class key. Any failure here is silent.
void WriteDecoderMerit() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{3AE4A063-A3DA-461B-8ED9-3303AB417EA4}", 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return;
  DWORD merit = kDecoderMerit;
  RegSetValueExW(key, L"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), sizeof(merit));
  RegCloseKey(key);
}

}  // namespace

STDAPI DllRegisterServer() {
  ComModule& module = ComModule::Instance();
  RegisterMediaObjects();
  HRESULT first = module.RegisterObjects();
  const MediaFoundationApi* mf = GetMediaFoundation();
  if (SUCCEEDED(first) && mf) RegisterTransforms(*mf);
  HRESULT hr = module.RegisterObjects();
  WriteDecoderMerit();
  return hr;
}

STDAPI DllUnregisterServer() {
  for (size_t i = 0; i < SonvelMediaObjectsSize; ++i) {
    const MediaObjectRegistration& r = SonvelMediaObjects[i];
    if (!InObjectMap(*r.clsid)) continue;
    // An entry that is gone already is no failure: a half-registered module can still be removed.
    HRESULT hr = DMOUnregister(*r.clsid, *r.dmoCategory);
    if (FAILED(hr) && hr != kNotFound) return hr;
  }
  if (const MediaFoundationApi* mf = GetMediaFoundation()) {
    for (size_t i = 0; i < SonvelMediaObjectsSize; ++i) {
      const MediaObjectRegistration& r = SonvelMediaObjects[i];
      if (!r.transformCategory || !InObjectMap(*r.clsid)) continue;
      HRESULT hr = mf->TransformUnregister(*r.clsid);
      if (FAILED(hr) && hr != kNotFound) return hr;
    }
  }
  ComModule& module = ComModule::Instance();
  HRESULT hr = module.UnregisterObjectsAndTypeLib();
  // Windows answers TYPE_E_REGISTRYACCESS for a type library that was never registered, Wine
  // E_INVALIDARG: either way the scripts' entries are what is left to remove.
  if (hr == TYPE_E_REGISTRYACCESS || hr == E_INVALIDARG) hr = module.UnregisterObjects();
  return hr;
}
