// An IMediaBuffer over memory that the caller owns, with a fixed maximum length. The buffer never
// allocates or frees the memory it shows.
#pragma once

#include <windows.h>
#include <mediaobj.h>

#include "codec/Codec.h"
#include "SimpleUnknown.h"

class CAudioBuffer final : public SimpleUnknown<IMediaBuffer> {
 public:
  // Length 0, no data, one reference for the creator.
  explicit CAudioBuffer(DWORD maxLength) : maxLength_(maxLength) {}

  // Shows the byte buffer's data and length (the length unchecked); null changes nothing. No
  // reference or ownership is taken: the byte buffer must outlive the use.
  void Attach(const CodecByteBuffer* bytes);

  // A length above the maximum is refused (E_INVALIDARG) and the length kept.
  STDMETHODIMP SetLength(DWORD length) override;
  STDMETHODIMP GetMaxLength(DWORD* maxLength) override;
  // Either pointer may be null, not both.
  STDMETHODIMP GetBufferAndLength(BYTE** data, DWORD* length) override;

 private:
  ~CAudioBuffer() override { data_ = nullptr; }

  DWORD length_ = 0;
  const DWORD maxLength_;
  BYTE* data_ = nullptr;
};
