// The system's free-threaded marshaler aggregated into an object, so that every apartment calls the
// object directly. The object answers IMarshal through it.
#pragma once

#include <windows.h>
#include <objbase.h>

class FreeThreadedMarshaler {
 public:
  FreeThreadedMarshaler() = default;
  FreeThreadedMarshaler(const FreeThreadedMarshaler&) = delete;
  FreeThreadedMarshaler& operator=(const FreeThreadedMarshaler&) = delete;
  ~FreeThreadedMarshaler() { Release(); }

  // `controlling` is the object's controlling unknown (the outer one when aggregated).
  HRESULT Create(IUnknown* controlling) { return CoCreateFreeThreadedMarshaler(controlling, &inner_); }
  void Release() {
    if (inner_) inner_->Release();
    inner_ = nullptr;
  }
  // IMarshal from the marshaler; E_NOINTERFACE for anything else.
  HRESULT QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!inner_ || !IsEqualIID(iid, IID_IMarshal)) return E_NOINTERFACE;
    return inner_->QueryInterface(iid, out);
  }

 private:
  IUnknown* inner_ = nullptr;
};
