// The generic media-object front end, driven with an object whose operations only record calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "MediaObjectImpl.h"

namespace {

// Checks how MediaObjectImpl validates arguments, stores media types and tracks streaming state,
// using a derived object whose overrides count calls and return fixed results. The tests call
// through IMediaObject and compare the counters, which tells requests the base class settled
// itself from those it passed on. The recorder models a single buffered input with one flag:
// processing input sets it, output and flush clear it, and further input is refused meanwhile.
// Data can flow only after both stream types are set, and this subtype is the one the recorder
// accepts for either.
const GUID kAcceptedSubtype = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

class RecordingMediaObject : public MediaObjectImpl {
 public:
  RecordingMediaObject() : MediaObjectImpl(lock_) {}
  // Freed here because virtual calls made by the base destructor would no longer reach this
  // class's override.
  ~RecordingMediaObject() override { InternalFreeStreamingResources(); }

  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are fixed because the tests keep the object on the stack, so no Release may ever
  // destroy it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  int flushes = 0, allocations = 0, frees = 0, inputs = 0, outputs = 0, checks = 0;
  bool holding = false;

 protected:
  HRESULT InternalGetInputStreamInfo(DWORD, DWORD* flags) override { return *flags = 5, S_OK; }
  HRESULT InternalGetOutputStreamInfo(DWORD, DWORD* flags) override { return *flags = 5, S_OK; }
  HRESULT InternalGetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return S_OK; }
  HRESULT InternalGetOutputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return S_OK; }
  HRESULT InternalCheckInputType(DWORD, const DMO_MEDIA_TYPE* t) override { return Check(t); }
  HRESULT InternalCheckOutputType(DWORD, const DMO_MEDIA_TYPE* t) override { return Check(t); }
  HRESULT InternalGetInputSizeInfo(DWORD, DWORD* size, DWORD* lookahead, DWORD* alignment) override {
    *size = 1, *lookahead = 2, *alignment = 3;
    return S_OK;
  }
  HRESULT InternalGetOutputSizeInfo(DWORD, DWORD* size, DWORD* alignment) override {
    *size = 4, *alignment = 5;
    return S_OK;
  }
  HRESULT InternalGetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return S_OK; }
  HRESULT InternalSetInputMaxLatency(DWORD, REFERENCE_TIME) override { return S_OK; }
  // The comma expression counts the call and empties the recorder, then yields its last operand,
  // S_OK, as the result.
  HRESULT InternalFlush() override { return ++flushes, holding = false, S_OK; }
  HRESULT InternalDiscontinuity(DWORD) override { return S_OK; }
  HRESULT InternalAllocateStreamingResources() override { return ++allocations, S_OK; }
  HRESULT InternalFreeStreamingResources() override { return ++frees, S_OK; }
  HRESULT InternalProcessInput(DWORD, IMediaBuffer*, DWORD, REFERENCE_TIME, REFERENCE_TIME) override {
    return ++inputs, holding = true, S_OK;
  }
  HRESULT InternalProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER*, DWORD*) override {
    return ++outputs, holding = false, S_OK;
  }
  // S_FALSE is a success code that means no, so the base class has to compare with S_OK rather
  // than test for failure; callers then see kDmoNotAccepting.
  HRESULT InternalAcceptingInput(DWORD) override { return holding ? S_FALSE : S_OK; }

 private:
  HRESULT Check(const DMO_MEDIA_TYPE* t) {
    // Counted before the comparison, so refused types show up too and a count of zero proves that
    // no type got this far.
    ++checks;
    return IsEqualGUID(t->subtype, kAcceptedSubtype) ? S_OK : kDmoTypeNotAccepted;
  }
  CriticalSection lock_;
};

// A type with a 4-byte format block, so that a stored copy can be told from the original.
struct OwnedType {
  DMO_MEDIA_TYPE mt{};
  explicit OwnedType(const GUID& subtype) {
    // Allocates the 4-byte format block and sets cbFormat; the destructor frees the block, so each
    // instance owns its own.
    MoInitMediaType(&mt, 4);
    mt.subtype = subtype;
    memcpy(mt.pbFormat, "abcd", 4);
  }
  ~OwnedType() { MoFreeMediaType(&mt); }
};

// Any IMediaBuffer will do; the recording object never reads it.
class NullBuffer : public IMediaBuffer {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetLength(DWORD) override { return S_OK; }
  STDMETHODIMP GetMaxLength(DWORD* n) override { return *n = 0, S_OK; }
  STDMETHODIMP GetBufferAndLength(BYTE**, DWORD*) override { return S_OK; }
};

// The local type is freed on return, so the object has to work from its own copies afterwards. A
// failing ASSERT here leaves only this helper, and the calling test carries on.
void SetBothTypes(IMediaObject* mo) {
  OwnedType t(kAcceptedSubtype);
  ASSERT_EQ(mo->SetInputType(0, &t.mt, 0), S_OK);
  ASSERT_EQ(mo->SetOutputType(0, &t.mt, 0), S_OK);
}

TEST(MediaObjectImpl, RefusesBadStreamIndexesAndMissingPointers) {
  RecordingMediaObject object;
  IMediaObject* mo = &object;
  DWORD d;
  REFERENCE_TIME t;
  DMO_MEDIA_TYPE mt{};
  NullBuffer buffer;
  // There is one stream each way, so index 1 is the first bad one. No type has been set yet, so
  // getting the index error from calls such as GetInputCurrentType also shows that the index is
  // checked before the type.
  const std::function<HRESULT()> badStream[] = {
      [&] { return mo->GetInputStreamInfo(1, &d); },  [&] { return mo->GetOutputStreamInfo(1, &d); },
      [&] { return mo->GetInputType(1, 0, &mt); },    [&] { return mo->GetOutputType(1, 0, &mt); },
      [&] { return mo->SetInputType(1, &mt, 0); },    [&] { return mo->SetOutputType(1, &mt, 0); },
      [&] { return mo->GetInputCurrentType(1, &mt); }, [&] { return mo->GetOutputCurrentType(1, &mt); },
      [&] { return mo->GetInputSizeInfo(1, &d, &d, &d); }, [&] { return mo->GetOutputSizeInfo(1, &d, &d); },
      [&] { return mo->GetInputMaxLatency(1, &t); },  [&] { return mo->SetInputMaxLatency(1, 0); },
      [&] { return mo->Discontinuity(1); },            [&] { return mo->GetInputStatus(1, &d); },
      [&] { return mo->ProcessInput(1, &buffer, 0, 0, 0); },
  };
  for (size_t i = 0; i < sizeof(badStream) / sizeof(badStream[0]); ++i)
    EXPECT_EQ(badStream[i](), kDmoInvalidStreamIndex) << "call " << i;

  // Index 0 is valid and no type is set, so E_POINTER from ProcessInput and GetInputStatus shows
  // that the pointer check comes before the one for missing types.
  const std::function<HRESULT()> nullPointer[] = {
      [&] { return mo->GetStreamCount(nullptr, &d); },       [&] { return mo->GetInputStreamInfo(0, nullptr); },
      [&] { return mo->SetInputType(0, nullptr, 0); },       [&] { return mo->GetInputCurrentType(0, nullptr); },
      [&] { return mo->GetInputSizeInfo(0, &d, nullptr, &d); }, [&] { return mo->GetOutputSizeInfo(0, nullptr, &d); },
      [&] { return mo->GetInputStatus(0, nullptr); },        [&] { return mo->ProcessInput(0, nullptr, 0, 0, 0); },
      [&] { return mo->ProcessOutput(0, 1, nullptr, &d); },
  };
  for (size_t i = 0; i < sizeof(nullPointer) / sizeof(nullPointer[0]); ++i)
    EXPECT_EQ(nullPointer[i](), E_POINTER) << "call " << i;
  // Both lists contain SetInputType calls, yet none of them may reach the recorder's type check.
  EXPECT_EQ(object.checks, 0);
}

TEST(MediaObjectImpl, StoresCopiesOfAcceptedTypesAndHonoursTestOnlyAndClear) {
  RecordingMediaObject object;
  IMediaObject* mo = &object;
  DMO_MEDIA_TYPE current{};
  EXPECT_EQ(mo->GetInputCurrentType(0, &current), kDmoTypeNotSet);

  OwnedType refused(GUID_NULL);
  EXPECT_EQ(mo->SetInputType(0, &refused.mt, 0), kDmoTypeNotAccepted);
  OwnedType accepted(kAcceptedSubtype);
  EXPECT_EQ(mo->SetInputType(0, &accepted.mt, DMO_SET_TYPEF_TEST_ONLY), S_OK);
  EXPECT_EQ(mo->GetInputCurrentType(0, &current), kDmoTypeNotSet) << "a test-only request stores nothing";
  // The defined flags are test-only (1) and clear (2), so 4 is an unknown bit and is refused even
  // with an acceptable type.
  EXPECT_EQ(mo->SetInputType(0, &accepted.mt, 4), E_INVALIDARG);

  {
    // The inner block frees this type's format block before the stored type is read back; a copy
    // that shared the pointer would dangle by then.
    OwnedType passing(kAcceptedSubtype);
    ASSERT_EQ(mo->SetInputType(0, &passing.mt, 0), S_OK);
  }
  ASSERT_EQ(mo->GetInputCurrentType(0, &current), S_OK);
  EXPECT_TRUE(IsEqualGUID(current.subtype, kAcceptedSubtype));
  ASSERT_EQ(current.cbFormat, 4u);
  EXPECT_EQ(memcmp(current.pbFormat, "abcd", 4), 0) << "the stored type outlives the caller's";
  // The returned type has a format block of its own that belongs to the caller.
  MoFreeMediaType(&current);

  ASSERT_EQ(mo->SetOutputType(0, &accepted.mt, 0), S_OK);
  ASSERT_EQ(mo->AllocateStreamingResources(), S_OK);
  // A null type is allowed together with the clear flag, while without it the same pointer gives
  // E_POINTER.
  EXPECT_EQ(mo->SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  EXPECT_EQ(mo->GetOutputCurrentType(0, &current), kDmoTypeNotSet);
  EXPECT_EQ(object.frees, 1) << "streaming resources go with a cleared type";
  // The input type is still set, so one missing type is enough to refuse the allocation.
  EXPECT_EQ(mo->AllocateStreamingResources(), kDmoTypeNotSet);
}

TEST(MediaObjectImpl, GatesInputAndAllocatesStreamingResourcesOnce) {
  RecordingMediaObject object;
  IMediaObject* mo = &object;
  NullBuffer buffer;
  DWORD flags = 99;
  EXPECT_EQ(mo->ProcessInput(0, &buffer, 0, 0, 0), kDmoTypeNotSet);
  EXPECT_EQ(mo->GetInputStatus(0, &flags), kDmoTypeNotSet);
  EXPECT_EQ(flags, 0u);
  SetBothTypes(mo);

  // The defined input flags are 1, 2 and 4, so valid combinations end at 7 and 8 is the first
  // unknown bit.
  EXPECT_EQ(mo->ProcessInput(0, &buffer, 8, 0, 0), E_INVALIDARG) << "unknown input flag";
  ASSERT_EQ(mo->ProcessInput(0, &buffer, DMO_INPUT_DATA_BUFFERF_TIME, 0, 0), S_OK);
  ASSERT_EQ(mo->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, 0u);
  // The recorder still holds the first buffer, so this call is turned away before
  // InternalProcessInput and inputs stays at 1.
  EXPECT_EQ(mo->ProcessInput(0, &buffer, 0, 0, 0), kDmoNotAccepting);
  EXPECT_EQ(mo->Discontinuity(0), kDmoNotAccepting);
  EXPECT_EQ(object.inputs, 1);

  DMO_OUTPUT_DATA_BUFFER out{};
  // Both status words start with bits set because the recorder writes neither; zeros afterwards
  // must come from the base class.
  out.dwStatus = 0xFF;
  DWORD status = 0xFF;
  // There is one output stream, so exactly one buffer is expected; the next call has the right
  // count but an undefined flag.
  EXPECT_EQ(mo->ProcessOutput(0, 2, &out, &status), E_INVALIDARG);
  EXPECT_EQ(mo->ProcessOutput(0x10, 1, &out, &status), E_INVALIDARG);
  ASSERT_EQ(mo->ProcessOutput(0, 1, &out, &status), S_OK);
  EXPECT_EQ(out.dwStatus, 0u);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(mo->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA));
  // The test never asks for an allocation, so processing made this one itself, and only once
  // across input and output.
  EXPECT_EQ(object.allocations, 1);
}

TEST(MediaObjectImpl, FlushRunsOnlyAfterInputAndFreeFlushesFirst) {
  RecordingMediaObject object;
  IMediaObject* mo = &object;
  NullBuffer buffer;
  SetBothTypes(mo);
  // With no input since the types were set there is nothing to discard, so the call succeeds
  // without reaching InternalFlush.
  EXPECT_EQ(mo->Flush(), S_OK);
  EXPECT_EQ(object.flushes, 0);
  ASSERT_EQ(mo->ProcessInput(0, &buffer, 0, 0, 0), S_OK);
  EXPECT_EQ(mo->Flush(), S_OK);
  EXPECT_EQ(mo->Flush(), S_OK);
  EXPECT_EQ(object.flushes, 1);
  // The earlier flush already emptied the object, yet the count goes from 1 to 2: freeing
  // allocated resources flushes whether or not input is pending.
  EXPECT_EQ(mo->FreeStreamingResources(), S_OK);
  EXPECT_EQ(object.flushes, 2);
  EXPECT_EQ(object.frees, 1);
  EXPECT_EQ(mo->FreeStreamingResources(), S_OK);
  EXPECT_EQ(object.frees, 1) << "nothing allocated, nothing freed";
}

TEST(MediaObjectImpl, LockIsBalancedAndAStrayUnlockIsRefused) {
  RecordingMediaObject object;
  IMediaObject* mo = &object;
  EXPECT_EQ(mo->Lock(FALSE), E_UNEXPECTED);
  // Both calls come from one thread, so the lock has to nest: two locks allow exactly two unlocks,
  // and the third is refused.
  EXPECT_EQ(mo->Lock(TRUE), S_OK);
  EXPECT_EQ(mo->Lock(TRUE), S_OK);
  EXPECT_EQ(mo->Lock(FALSE), S_OK);
  EXPECT_EQ(mo->Lock(FALSE), S_OK);
  EXPECT_EQ(mo->Lock(FALSE), E_UNEXPECTED);
}

}  // namespace
