// The class factory of one class of the object map: plain or aggregated creation, LockServer.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "ObjectMap.h"
#include "SimpleUnknown.h"

class ClassFactory final : public SimpleUnknown<IClassFactory> {
 public:
  explicit ClassFactory(ObjectCreator create) : create_(create) {}

  // An outer object may only ask for IUnknown: it must hold the inner object's own identity.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  // Server locks count on the module like live objects.
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  ~ClassFactory() override = default;
  ObjectCreator create_;
};
