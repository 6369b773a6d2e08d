// Connection points, their container and the two enumerators.
#include <windows.h>

#include <gtest/gtest.h>

#include "ComPtr.h"
#include "ConnectionPoints.h"
#include "ObjectRoot.h"

// Exercises a connection point through its COM interfaces: a fixture creates an event source and
// keeps its container and its one point, and the tests connect sinks that live on the stack. A
// sink counts its references but never deletes itself, so reading refs shows whether something
// still holds it. What an enumerator or Sinks() hands out carries a reference that the test gives
// back, otherwise the closing counts would be off. Events are fired by calling the sinks directly,
// not through the source.
struct ITestEvents : public IUnknown {
  virtual void STDMETHODCALLTYPE Happened() = 0;
};
__CRT_UUID_DECL(ITestEvents, 0x6a0c7e21, 0x41f3, 0x4d4e, 0x9a, 0x11, 0x2b, 0x6e, 0x0d, 0x55, 0x31, 0x20)

namespace {

class EventSource : public ObjectRoot<ApartmentThreadModel>, public ConnectionPointContainerImpl {
 public:
  EventSource() : point_(this, __uuidof(ITestEvents)) { AddConnectionPoint(&point_); }
  COM_DELEGATE_UNKNOWN
  ConnectionPoint& Point() { return point_; }

 protected:
  HRESULT InternalQueryInterface(REFIID iid, void** out) override {
    static const InterfaceEntry entries[] = {
        COM_INTERFACE_ENTRY(IID_IConnectionPointContainer, EventSource, IConnectionPointContainer),
    };
    return QueryInterfaceFromTable(this, entries, iid, out);
  }

 private:
  ConnectionPoint point_;
};

class Sink : public ITestEvents {
 public:
  // With false the sink answers for IUnknown alone, which is how a test gets one that Advise has
  // to refuse.
  explicit Sink(bool answersEvents = true) : answers_(answersEvents) {}
  LONG refs = 1;
  int calls = 0;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || (answers_ && IsEqualIID(iid, __uuidof(ITestEvents)))) {
      *out = static_cast<ITestEvents*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  void STDMETHODCALLTYPE Happened() override { ++calls; }

 private:
  bool answers_;
};

class ConnectionPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateComObject<EventSource>(nullptr, IID_IConnectionPointContainer,
                                           reinterpret_cast<void**>(container_.Receive())),
              S_OK);
    ASSERT_EQ(container_->FindConnectionPoint(__uuidof(ITestEvents), point_.Receive()), S_OK);
  }
  ComPtr<IConnectionPointContainer> container_;
  ComPtr<IConnectionPoint> point_;
};

TEST_F(ConnectionPointsTest, ContainerFindsAndEnumeratesItsPoints) {
  IID iid;
  ASSERT_EQ(point_->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, __uuidof(ITestEvents)));
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point_->GetConnectionPointContainer(back.Receive()), S_OK);
  EXPECT_EQ(back.Get(), container_.Get());

  // Starts as a non-null value so that the null check below proves the failing call wrote to it.
  IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(container_->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(none, nullptr);

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container_->EnumConnectionPoints(points.Receive()), S_OK);
  IConnectionPoint* got[2] = {};
  ULONG fetched = 0;
  // Two slots are offered but the source has one point, so the call fills one and reports the
  // shortfall as S_FALSE.
  EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], point_.Get());
  got[0]->Release();
}

TEST_F(ConnectionPointsTest, AdviseEnumerateAndUnadviseKeepReferencesExact) {
  Sink a, b, deaf(false);
  DWORD ca = 0, cb = 0, cd = 77;
  EXPECT_EQ(point_->Advise(&deaf, &cd), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cd, 0u);
  ASSERT_EQ(point_->Advise(&a, &ca), S_OK);
  ASSERT_EQ(point_->Advise(&b, &cb), S_OK);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);
  // One reference is the test's own and one belongs to the connection.
  EXPECT_EQ(a.refs, 2);

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point_->EnumConnections(connections.Receive()), S_OK);
  EXPECT_EQ(point_->Unadvise(ca), S_OK) << "the enumerator works on its own copy";
  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, ca);
  EXPECT_EQ(data[1].dwCookie, cb);
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();

  ComPtr<IEnumConnections> clone;
  ASSERT_EQ(connections->Reset(), S_OK);
  ASSERT_EQ(connections->Skip(1), S_OK);
  ASSERT_EQ(connections->Clone(clone.Receive()), S_OK);
  // Skip(1) passed the entry of a, and the clone takes over that position, so its first entry is
  // b.
  ASSERT_EQ(clone->Next(1, data, nullptr), S_OK);
  EXPECT_EQ(data[0].dwCookie, cb);
  data[0].pUnk->Release();
  EXPECT_EQ(clone->Skip(5), S_FALSE);
  // Both enumerators work on copies that include a, so they must go before a can be back at its
  // own single reference.
  clone.Reset();
  connections.Reset();

  EXPECT_EQ(a.refs, 1) << "an unadvised sink is released";
  for (IUnknown* s : static_cast<ConnectionPoint*>(point_.Get())->Sinks()) {
    static_cast<ITestEvents*>(s)->Happened();
    s->Release();
  }
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(point_->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point_->Unadvise(cb), S_OK);
  EXPECT_EQ(b.refs, 1);
}

TEST_F(ConnectionPointsTest, SinksStillConnectedAreReleasedWithTheObject) {
  Sink a;
  DWORD cookie = 0;
  ASSERT_EQ(point_->Advise(&a, &cookie), S_OK);
  // Both pointers are dropped so that nothing keeps the source alive; its destruction must take a
  // from 2 back to 1.
  point_.Reset();
  container_.Reset();
  EXPECT_EQ(a.refs, 1);
}

}  // namespace
