// The class factory of one class of the object map: plain or aggregated creation, LockServer.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "ObjectMap.h"

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(ObjectCreator create) : create_(create) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // An outer object may only ask for IUnknown: it must hold the inner object's own identity.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  // Server locks count on the module like live objects.
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  ~ClassFactory() = default;
  ObjectCreator create_;
  volatile LONG refs_ = 1;
};
