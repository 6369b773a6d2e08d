#include "ConnectionPoints.h"

#include "SimpleUnknown.h"
#include "SnapshotEnumerator.h"

ConnectionPoint::~ConnectionPoint() {
  for (CONNECTDATA& c : connections_) c.pUnk->Release();
}

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  return QuerySingleInterface<IConnectionPoint>(this, iid, out);
}

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  container_->AddRef();
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  IUnknown* outgoing = nullptr;
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&outgoing)))) return CONNECT_E_CANNOTCONNECT;
  ScopedLock<CriticalSection> hold(lock_);
  CONNECTDATA c{outgoing, nextCookie_++};
  try {
    connections_.push_back(c);
  } catch (const std::bad_alloc&) {
    outgoing->Release();
    return E_OUTOFMEMORY;
  }
  *cookie = c.dwCookie;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    ScopedLock<CriticalSection> hold(lock_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->dwCookie == cookie) {
        sink = it->pUnk;
        connections_.erase(it);
        break;
      }
    }
  }
  if (!sink) return CONNECT_E_NOCONNECTION;
  sink->Release();  // outside the lock: the sink may call back
  return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out) {
  ScopedLock<CriticalSection> hold(lock_);
  return ConnectionEnumerator::Create(this, connections_, 0, out);
}

std::vector<IUnknown*> ConnectionPoint::Sinks() {
  ScopedLock<CriticalSection> hold(lock_);
  std::vector<IUnknown*> sinks;
  for (CONNECTDATA& c : connections_) {
    c.pUnk->AddRef();
    sinks.push_back(c.pUnk);
  }
  return sinks;
}

STDMETHODIMP ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** out) {
  return ConnectionPointEnumerator::Create(this, points_, 0, out);
}

STDMETHODIMP ConnectionPointContainerImpl::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (IConnectionPoint* p : points_) {
    IID pointIid;
    if (SUCCEEDED(p->GetConnectionInterface(&pointIid)) && IsEqualIID(pointIid, iid)) {
      *out = p;
      p->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}
