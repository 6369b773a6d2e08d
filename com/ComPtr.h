// A counted reference to a COM interface: releases what it holds, nothing more.
#pragma once

#include <windows.h>
#include <unknwn.h>

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) {  // takes a new reference of its own
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    T* old = p_;
    p_ = other.p_;
    other.p_ = old;
    return *this;
  }

  // Adopts a reference the caller already owns (an out parameter filled by a COM call).
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  // For out parameters: releases what is held first.
  T** Receive() {
    Reset();
    return &p_;
  }
  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    return p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out->Receive()));
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
