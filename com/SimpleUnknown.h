// IUnknown of the module's small helper objects that are no class of the object map (a class
// factory, an enumerator, a media buffer): one interface, a count of their own that starts at 1 for
// the creator, no aggregation, deleted when the count reaches 0. The classes of the map use
// ObjectRoot instead.
#pragma once

#include <windows.h>
#include <unknwn.h>

// Answers IUnknown and `Interface` with `object`, adding a reference; E_NOINTERFACE for the rest.
template <class Interface>
HRESULT QuerySingleInterface(Interface* object, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
    *out = object;
    object->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <class Interface>
class SimpleUnknown : public Interface {
 public:
  SimpleUnknown(const SimpleUnknown&) = delete;
  SimpleUnknown& operator=(const SimpleUnknown&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return QuerySingleInterface<Interface>(this, iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }

 protected:
  SimpleUnknown() = default;
  // Virtual, so that the last Release destroys the whole object; derived destructors may be private.
  virtual ~SimpleUnknown() = default;

 private:
  volatile LONG refs_ = 1;
};
