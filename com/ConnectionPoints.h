// Connection points: an object offers an outgoing interface, hosts connect their sinks to it.
//
// ConnectionPoint is a part of its container object (it shares the container's reference count);
// ConnectionPointContainerImpl answers IConnectionPointContainer from the object's list of points,
// which may be empty.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <vector>

#include "ThreadModel.h"

class ConnectionPoint final : public IConnectionPoint {
 public:
  // `container` is the owning object's IConnectionPointContainer; its references count for ours.
  ConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return container_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return container_->Release(); }

  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
  // The sink must answer the outgoing interface; the cookie is never 0.
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** out) override;

  // The connected sinks (as the outgoing interface), each with a reference the caller releases:
  // firing works on this copy, so a sink may disconnect while it is called.
  std::vector<IUnknown*> Sinks();

 private:
  IConnectionPointContainer* container_;
  IID iid_;
  CriticalSection lock_;
  std::vector<CONNECTDATA> connections_;
  DWORD nextCookie_ = 1;
};

class ConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

 protected:
  // Called from the object's constructor; the points live as long as the object.
  void AddConnectionPoint(ConnectionPoint* point) { points_.push_back(point); }

 private:
  std::vector<IConnectionPoint*> points_;
};
