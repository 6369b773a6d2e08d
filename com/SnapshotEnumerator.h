// An enumerator over a copy of a list taken when it was made (IEnumConnectionPoints,
// IEnumConnections). It holds a reference on every item and on the object that owns them.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <new>
#include <vector>

#include "SimpleUnknown.h"

// How an item is referenced and handed out.
inline void AddItemRef(IConnectionPoint* p) { p->AddRef(); }
inline void ReleaseItem(IConnectionPoint* p) { p->Release(); }
inline void AddItemRef(const CONNECTDATA& c) { c.pUnk->AddRef(); }
inline void ReleaseItem(const CONNECTDATA& c) { c.pUnk->Release(); }

template <class Enum, class Item>
class SnapshotEnumerator final : public SimpleUnknown<Enum> {
 public:
  // Takes its own references on `owner` and on each item.
  static HRESULT Create(IUnknown* owner, const std::vector<Item>& items, size_t position, Enum** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
      *out = new SnapshotEnumerator(owner, items, position);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_.size()) {
      out[n] = items_[position_++];
      AddItemRef(out[n]);
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    size_t left = items_.size() - position_;
    if (count > left) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Enum** out) override { return Create(owner_, items_, position_, out); }

 private:
  SnapshotEnumerator(IUnknown* owner, const std::vector<Item>& items, size_t position)
      : owner_(owner), items_(items), position_(position) {
    owner_->AddRef();
    for (const Item& i : items_) AddItemRef(i);
  }
  ~SnapshotEnumerator() override {
    for (const Item& i : items_) ReleaseItem(i);
    owner_->Release();
  }

  IUnknown* owner_;
  std::vector<Item> items_;
  size_t position_;
};

using ConnectionPointEnumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*>;
using ConnectionEnumerator = SnapshotEnumerator<IEnumConnections, CONNECTDATA>;
