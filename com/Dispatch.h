// IDispatch for a dual interface, answered from the type information of the module's embedded
// type library (resource TYPELIB 1), so late binding works whether or not the library is
// registered.
#pragma once

#include <windows.h>
#include <oleauto.h>

// The type information of `iid` from the module's own library, loaded on first use and kept.
HRESULT GetModuleTypeInfo(REFIID iid, ITypeInfo** out);
// Gives the cached library back; for an unload of the module, not for process exit.
void ReleaseModuleTypeInfo();

template <class Interface, const IID* InterfaceId>
class DispatchImpl : public Interface {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return GetModuleTypeInfo(*InterfaceId, out);
  }
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetModuleTypeInfo(*InterfaceId, &info);
    if (FAILED(hr)) return hr;
    hr = DispGetIDsOfNames(info, names, count, ids);
    info->Release();
    return hr;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetModuleTypeInfo(*InterfaceId, &info);
    if (FAILED(hr)) return hr;
    hr = DispInvoke(static_cast<Interface*>(this), info, id, flags, params, result, exception, argError);
    info->Release();
    return hr;
  }
};
