// Media Foundation, reached through mfplat.dll loaded on first use: the module must load and work
// (as a DirectX Media Object) on systems without it.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

struct MediaFoundationApi {
  HRESULT(WINAPI* CreateMediaType)(IMFMediaType** type);
  HRESULT(WINAPI* InitMediaTypeFromWaveFormatEx)(IMFMediaType* type, const WAVEFORMATEX* format, UINT32 size);
  HRESULT(WINAPI* CreateWaveFormatExFromMFMediaType)(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size,
                                                     UINT32 flags);
  HRESULT(WINAPI* TransformRegister)(CLSID clsid, GUID category, LPWSTR name, UINT32 flags, UINT32 inputCount,
                                     MFT_REGISTER_TYPE_INFO* inputs, UINT32 outputCount,
                                     MFT_REGISTER_TYPE_INFO* outputs, IMFAttributes* attributes);
  HRESULT(WINAPI* TransformUnregister)(CLSID clsid);
};

// Null when mfplat.dll does not load or lacks one of the entries; the library then stays loaded.
const MediaFoundationApi* GetMediaFoundation();
