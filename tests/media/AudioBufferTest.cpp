// CAudioBuffer: an IMediaBuffer over the caller's memory.
#include <windows.h>

#include <gtest/gtest.h>

#include "CAudioBuffer.h"
#include "Dmo.h"

namespace {

// Checks CAudioBuffer by direct calls: first the pointer and length it reports before and after
// Attach, with the limits on SetLength, then its QueryInterface answers and reference count. Both
// tests create the object with new, which starts it at one reference, and end it with the Release
// that returns 0.
TEST(AudioBuffer, ShowsAttachedMemoryWithinItsMaximum) {
  CAudioBuffer* buffer = new CAudioBuffer(100);
  // A non-null start value proves that the call itself writes the null.
  BYTE* data = reinterpret_cast<BYTE*>(1);
  DWORD length = 7;
  ASSERT_EQ(buffer->GetBufferAndLength(&data, &length), S_OK);
  EXPECT_EQ(data, nullptr) << "nothing attached yet";
  EXPECT_EQ(length, 0u);

  BYTE memory[64] = {};
  CodecByteBuffer bytes{memory, 0, 40, sizeof(memory)};
  buffer->Attach(&bytes);
  buffer->Attach(nullptr);  // changes nothing
  data = nullptr;
  ASSERT_EQ(buffer->GetBufferAndLength(&data, nullptr), S_OK);
  EXPECT_EQ(data, memory);
  ASSERT_EQ(buffer->GetBufferAndLength(nullptr, &length), S_OK);
  EXPECT_EQ(length, 40u);
  // Either output may be left out, but not both.
  EXPECT_EQ(buffer->GetBufferAndLength(nullptr, nullptr), E_POINTER);

  DWORD maxLength = 0;
  ASSERT_EQ(buffer->GetMaxLength(&maxLength), S_OK);
  EXPECT_EQ(maxLength, 100u);
  EXPECT_EQ(buffer->GetMaxLength(nullptr), E_POINTER);
  EXPECT_EQ(buffer->SetLength(100), S_OK);
  // The limit is the constructor's 100, inclusive.
  EXPECT_EQ(buffer->SetLength(101), E_INVALIDARG);
  EXPECT_EQ(buffer->SetLength(0xFFFFFFFFu), E_INVALIDARG);
  buffer->GetBufferAndLength(nullptr, &length);
  EXPECT_EQ(length, 100u) << "a refused length keeps the old one";
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(memory[0], 0) << "the memory is the caller's";
}

TEST(AudioBuffer, AnswersOnlyItsOwnInterfaces) {
  CAudioBuffer* buffer = new CAudioBuffer(1);
  void* out = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IMediaBuffer, &out), S_OK);
  EXPECT_EQ(out, static_cast<IMediaBuffer*>(buffer));
  ASSERT_EQ(buffer->QueryInterface(IID_IUnknown, &out), S_OK);
  // Creation and two successful queries make three references, so one release leaves 2.
  EXPECT_EQ(buffer->Release(), 2u);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(buffer->QueryInterface(IID_IMediaObject, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(buffer->QueryInterface(IID_IMediaBuffer, nullptr), E_POINTER);
  // The two failed queries added no reference, or this would return more than 1.
  EXPECT_EQ(buffer->Release(), 1u);
  EXPECT_EQ(buffer->Release(), 0u);
}

}  // namespace
