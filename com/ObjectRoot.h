// The root of every COM object of the module: the reference count, the object's lock, the identity
// (an inner, non-delegating IUnknown) and the controlling unknown that aggregation hands to an
// outer object.
//
// A class derives from ObjectRoot<Model> and from its interfaces, writes COM_DELEGATE_UNKNOWN in its
// body (all its interfaces' IUnknown methods go to the controlling unknown), lists its interfaces
// in InternalQueryInterface with QueryInterfaceFromTable, and is made by CreateComObject<T>.
#pragma once

#include <windows.h>

#include <new>

#include "Module.h"
#include "ThreadModel.h"

// One row of a class's interface table: the interface id and how to reach that interface of the
// object.
struct InterfaceEntry {
  const IID* iid;
  void* (*cast)(void* object);
};

#define COM_INTERFACE_ENTRY(iid, Class, Interface) \
  InterfaceEntry { &(iid), [](void* p) -> void* { return static_cast<Interface*>(static_cast<Class*>(p)); } }

#define COM_DELEGATE_UNKNOWN                                                                      \
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return OuterQueryInterface(iid, out); } \
  STDMETHODIMP_(ULONG) AddRef() override { return OuterAddRef(); }                               \
  STDMETHODIMP_(ULONG) Release() override { return OuterRelease(); }

// Finds `iid` in a class's table; IUnknown is always the object's inner unknown.
template <class T, size_t N>
HRESULT QueryInterfaceFromTable(T* object, const InterfaceEntry (&table)[N], REFIID iid, void** out) {
  if (!out) return E_POINTER;
  IUnknown* found = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    found = object->InnerUnknown();
  } else {
    for (const InterfaceEntry& e : table) {
      if (IsEqualIID(iid, *e.iid)) {
        found = static_cast<IUnknown*>(e.cast(object));
        break;
      }
    }
  }
  *out = found;
  if (!found) return E_NOINTERFACE;
  found->AddRef();
  return S_OK;
}

template <class ThreadModel>
class ObjectRoot {
 public:
  using Model = ThreadModel;

  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;

  // The outer object's unknown when aggregated, else the object's own.
  IUnknown* ControllingUnknown() { return outer_ ? outer_ : &inner_; }
  IUnknown* InnerUnknown() { return &inner_; }

  HRESULT OuterQueryInterface(REFIID iid, void** out) { return ControllingUnknown()->QueryInterface(iid, out); }
  ULONG OuterAddRef() { return ControllingUnknown()->AddRef(); }
  ULONG OuterRelease() { return ControllingUnknown()->Release(); }

  typename ThreadModel::Lock& ObjectLock() { return lock_; }

  // Second-phase construction, after the outer object is known; a failure ends the creation.
  virtual HRESULT FinalConstruct() { return S_OK; }
  // Runs when the last reference goes, before the destructor.
  virtual void FinalRelease() {}

 protected:
  ObjectRoot() { ComModule::Instance().Lock(); }
  virtual ~ObjectRoot() { ComModule::Instance().Unlock(); }

  virtual HRESULT InternalQueryInterface(REFIID iid, void** out) = 0;

 private:
  template <class T>
  friend HRESULT CreateComObject(IUnknown* outer, REFIID iid, void** out);

  // The identity of the object; never delegates.
  class Inner final : public IUnknown {
   public:
    explicit Inner(ObjectRoot* root) : root_(root) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return root_->InternalQueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return ThreadModel::Increment(&root_->refs_); }
    STDMETHODIMP_(ULONG) Release() override {
      LONG n = ThreadModel::Decrement(&root_->refs_);
      if (n == 0) {
        root_->refs_ = 1;  // a stray AddRef/Release pair in FinalRelease must not delete twice
        root_->FinalRelease();
        delete root_;
      }
      return n;
    }

   private:
    ObjectRoot* root_;
  };

  IUnknown* outer_ = nullptr;
  LONG refs_ = 0;
  Inner inner_{this};
  typename ThreadModel::Lock lock_;
};

// Makes a T, plain or aggregated inside `outer`, runs its FinalConstruct and asks it for `iid`;
// any failure destroys the new object.
template <class T>
HRESULT CreateComObject(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  T* object = nullptr;
  try {
    object = new T();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  object->outer_ = outer;
  IUnknown* inner = object->InnerUnknown();
  inner->AddRef();  // keeps the object alive while FinalConstruct hands out references
  HRESULT hr = object->FinalConstruct();
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(iid, out);
  inner->Release();
  return hr;
}
