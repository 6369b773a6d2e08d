/*
 * Looks up five mfplat.dll entry points on the first call of GetMediaFoundation and hands out one
 * shared read-only table, or null when the library or an entry is missing.
 */
#include "MediaFoundation.h"

namespace {

template <class F>
bool Find(HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *out != nullptr;
}

MediaFoundationApi Load(bool* ok) {
  MediaFoundationApi api{};
  HMODULE module = LoadLibraryW(L"mfplat.dll");
  *ok = module && Find(module, "MFCreateMediaType", &api.CreateMediaType) &&
        Find(module, "MFInitMediaTypeFromWaveFormatEx", &api.InitMediaTypeFromWaveFormatEx) &&
        Find(module, "MFCreateWaveFormatExFromMFMediaType", &api.CreateWaveFormatExFromMFMediaType) &&
        Find(module, "MFTRegister", &api.TransformRegister) && Find(module, "MFTUnregister", &api.TransformUnregister);
  return api;
}

}  // namespace

const MediaFoundationApi* GetMediaFoundation() {
  // Declared before api because Load writes to it while api is being initialized.
  static bool ok = false;
  static const MediaFoundationApi api = Load(&ok);  // thread-safe once
  return ok ? &api : nullptr;
}
