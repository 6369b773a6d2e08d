// ISupportErrorInfo for an object whose one interface reports rich errors.
#pragma once

#include <windows.h>
#include <oaidl.h>

template <const IID* InterfaceId>
class SupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override {
    return IsEqualIID(iid, *InterfaceId) ? S_OK : S_FALSE;
  }
};
