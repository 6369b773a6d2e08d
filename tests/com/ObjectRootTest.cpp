// Object roots, creation plain and aggregated, class factories, the small helper objects' IUnknown and
// the module lock count.
#include <windows.h>

#include <gtest/gtest.h>

#include "ClassFactory.h"
#include "ComPtr.h"
#include "Module.h"
#include "ObjectRoot.h"
#include "SimpleUnknown.h"

// Follows COM objects from creation to destruction, made directly with CreateComObject, inside an
// outer object, or through the module's class factory. The test object reports construction,
// destruction and final release to a global record, which stays readable after the object is gone;
// the fixture clears that record before each test and expects no live object after it. The
// module's lock count is the second witness, since a live object raises it and its end lowers it.
// A separate test covers the small helper base, which needs none of this state.
struct ITestValue : public IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;
};
__CRT_UUID_DECL(ITestValue, 0x6a0c7e21, 0x41f3, 0x4d4e, 0x9a, 0x11, 0x2b, 0x6e, 0x0d, 0x55, 0x31, 0x01)
struct ITestOther : public IUnknown {
  virtual int STDMETHODCALLTYPE Other() = 0;
};
__CRT_UUID_DECL(ITestOther, 0x6a0c7e21, 0x41f3, 0x4d4e, 0x9a, 0x11, 0x2b, 0x6e, 0x0d, 0x55, 0x31, 0x02)

namespace {

struct Counters {
  int live = 0;
  int finalReleases = 0;
  // An input rather than a count: each new TestObject returns it from FinalConstruct, so a test
  // can make creation fail after the constructor has run.
  HRESULT finalConstruct = S_OK;
};
Counters g_counters;

// Both interfaces derive from IUnknown, so the object contains two IUnknown bases at different
// addresses; that is why the tests check for a single identity.
class TestObject : public ObjectRoot<FreeThreadModel>, public ITestValue, public ITestOther {
 public:
  TestObject() { ++g_counters.live; }
  ~TestObject() override { --g_counters.live; }
  COM_DELEGATE_UNKNOWN
  HRESULT FinalConstruct() override { return g_counters.finalConstruct; }
  void FinalRelease() override { ++g_counters.finalReleases; }
  int STDMETHODCALLTYPE Value() override { return 42; }
  int STDMETHODCALLTYPE Other() override { return 7; }

 protected:
  HRESULT InternalQueryInterface(REFIID iid, void** out) override {
    static const InterfaceEntry entries[] = {
        COM_INTERFACE_ENTRY(__uuidof(ITestValue), TestObject, ITestValue),
        COM_INTERFACE_ENTRY(__uuidof(ITestOther), TestObject, ITestOther),
    };
    return QueryInterfaceFromTable(this, entries, iid, out);
  }
};

// An outer object that hands ITestValue on to its aggregated inner object.
class FakeOuter : public IUnknown {
 public:
  IUnknown* inner = nullptr;
  LONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    // The inner object fills in the pointer, but the reference it adds must land on this outer
    // object, which the tests read from refs.
    return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

class ObjectRootTest : public ::testing::Test {
 protected:
  void SetUp() override { g_counters = Counters{}; }
  void TearDown() override { EXPECT_EQ(g_counters.live, 0); }
};

TEST_F(ObjectRootTest, PlainObjectCountsReferencesAndKeepsOneIdentity) {
  // The module is one instance shared by the whole process, so the tests compare with the count at
  // the start instead of assuming zero.
  LONG locksBefore = ComModule::Instance().GetLockCount();
  ITestValue* value = nullptr;
  ASSERT_EQ(CreateComObject<TestObject>(nullptr, __uuidof(ITestValue), reinterpret_cast<void**>(&value)), S_OK);
  EXPECT_EQ(ComModule::Instance().GetLockCount(), locksBefore + 1);
  EXPECT_EQ(value->Value(), 42);
  EXPECT_EQ(value->AddRef(), 2u);
  EXPECT_EQ(value->Release(), 1u);

  IUnknown* id1 = nullptr;
  IUnknown* id2 = nullptr;
  ITestOther* other = nullptr;
  ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id1)), S_OK);
  ASSERT_EQ(value->QueryInterface(__uuidof(ITestOther), reinterpret_cast<void**>(&other)), S_OK);
  ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id2)), S_OK);
  // COM identity: asking for IUnknown through either interface must give the same pointer.
  EXPECT_EQ(id1, id2);
  EXPECT_EQ(other->Other(), 7);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(value->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(value->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  id1->Release();
  id2->Release();
  // The count had reached 4 with value, id1, other and id2; the three releases bring it to 3, 2
  // and 1, leaving value.
  EXPECT_EQ(other->Release(), 1u);

  EXPECT_EQ(value->Release(), 0u);
  EXPECT_EQ(g_counters.finalReleases, 1);
  EXPECT_EQ(ComModule::Instance().GetLockCount(), locksBefore);
}

TEST_F(ObjectRootTest, AggregatedObjectDelegatesToItsOuterObject) {
  FakeOuter outer;
  // Aggregation must ask for IUnknown. The pointer received is the inner object's own unknown,
  // which counts on the inner object and is the outer's only way to end it.
  ASSERT_EQ(CreateComObject<TestObject>(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  EXPECT_EQ(outer.refs, 1) << "the inner object must not hold its outer object";

  ITestValue* value = nullptr;
  ASSERT_EQ(outer.QueryInterface(__uuidof(ITestValue), reinterpret_cast<void**>(&value)), S_OK);
  EXPECT_EQ(outer.refs, 2) << "an interface of the inner object counts on the outer one";
  IUnknown* identity = nullptr;
  ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // The inner interface leads back to the outer object, whose count is now 3; the two releases
  // below bring it back to 1.
  EXPECT_EQ(identity, &outer);
  identity->Release();
  value->Release();
  EXPECT_EQ(outer.refs, 1);

  // This release goes to the inner object's own count, so its single reference drops to 0 and the
  // object is destroyed.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(g_counters.finalReleases, 1);
}

TEST_F(ObjectRootTest, FailedCreationLeavesNothingBehind) {
  LONG locksBefore = ComModule::Instance().GetLockCount();
  FakeOuter outer;
  // The rows fail at different stages: aggregation with an interface other than IUnknown, a
  // failing FinalConstruct, and a sound object that lacks the requested interface.
  struct Case {
    IUnknown* outer;
    IID iid;
    HRESULT finalConstruct;
    HRESULT expected;
  } cases[] = {
      {&outer, __uuidof(ITestValue), S_OK, CLASS_E_NOAGGREGATION},
      {nullptr, __uuidof(ITestValue), E_OUTOFMEMORY, E_OUTOFMEMORY},
      {nullptr, IID_IDispatch, S_OK, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Set for every row because the record is global and the second row's failure would otherwise
    // spill into the third.
    g_counters.finalConstruct = c.finalConstruct;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateComObject<TestObject>(c.outer, c.iid, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_counters.live, 0);
  }
  EXPECT_EQ(outer.refs, 1);
  EXPECT_EQ(ComModule::Instance().GetLockCount(), locksBefore);
}

const CLSID kTestClsid = {0x6a0c7e21, 0x41f3, 0x4d4e, {0x9a, 0x11, 0x2b, 0x6e, 0x0d, 0x55, 0x31, 0x10}};
const ObjectMapEntry kTestMap[] = {{&kTestClsid, 1, &CreateComObject<TestObject>}};

TEST_F(ObjectRootTest, ModuleServesCachedFactoriesAndCountsServerLocks) {
  ComModule& module = ComModule::Instance();
  module.Init(kTestMap, 1, GetModuleHandleW(nullptr), nullptr);
  // Later checks build on this starting point: a lock left by an earlier test would make each S_OK
  // below fail.
  ASSERT_EQ(module.CanUnloadNow(), S_OK);

  ComPtr<IClassFactory> f1, f2;
  ASSERT_EQ(module.GetClassObject(kTestClsid, IID_IClassFactory, reinterpret_cast<void**>(f1.Receive())), S_OK);
  ASSERT_EQ(module.GetClassObject(kTestClsid, IID_IClassFactory, reinterpret_cast<void**>(f2.Receive())), S_OK);
  EXPECT_EQ(f1.Get(), f2.Get());
  EXPECT_EQ(module.CanUnloadNow(), S_OK) << "a held class factory does not lock the module";
  void* out = reinterpret_cast<void*>(1);
  // An interface id serves here as a class id that the map does not contain.
  EXPECT_EQ(module.GetClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);

  FakeOuter outer;
  EXPECT_EQ(f1->CreateInstance(&outer, __uuidof(ITestValue), &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(f1->CreateInstance(nullptr, __uuidof(ITestValue), nullptr), E_POINTER);
  ComPtr<ITestValue> object;
  ASSERT_EQ(f1->CreateInstance(nullptr, __uuidof(ITestValue), reinterpret_cast<void**>(object.Receive())), S_OK);
  // The live object keeps the module loaded, and releasing it lifts that again; LockServer below
  // has the same effect without an object.
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  object.Reset();
  EXPECT_EQ(module.CanUnloadNow(), S_OK);

  EXPECT_EQ(f1->LockServer(TRUE), S_OK);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(f1->LockServer(FALSE), S_OK);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);

  // The test's references to the shared factory are given back before the module shuts down.
  f1.Reset();
  f2.Reset();
  module.Term();
}

// A helper object that reports its destruction.
class TestHelper final : public SimpleUnknown<ITestValue> {
 public:
  explicit TestHelper(bool* destroyed) : destroyed_(destroyed) {}
  int STDMETHODCALLTYPE Value() override { return 5; }

 private:
  // Being private, it rules out stack instances and outside deletes, so a helper is made with new
  // and ends through Release. The flag it writes must outlive the helper.
  ~TestHelper() override { *destroyed_ = true; }
  bool* destroyed_;
};

TEST(SimpleUnknownTest, AnswersItsOneInterfaceAndDiesWithTheLastReference) {
  bool destroyed = false;
  ITestValue* helper = new TestHelper(&destroyed);  // the creator's reference
  void* asUnknown = nullptr;
  void* asValue = nullptr;
  ASSERT_EQ(helper->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
  ASSERT_EQ(helper->QueryInterface(__uuidof(ITestValue), &asValue), S_OK);
  // With a single interface there is a single IUnknown base, so both queries give the address of
  // the helper itself.
  EXPECT_EQ(asUnknown, static_cast<void*>(helper));
  EXPECT_EQ(asValue, static_cast<void*>(helper));
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(helper->QueryInterface(__uuidof(ITestOther), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(helper->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Three references exist: the creator's and one from each successful query, while the failed
  // queries added none. The three pointers are equal, so all can be released through helper.
  EXPECT_EQ(helper->Release(), 2u);
  EXPECT_EQ(helper->Release(), 1u);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(helper->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

}  // namespace
