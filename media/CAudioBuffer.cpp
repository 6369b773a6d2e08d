/*
 * Serves borrowed memory as a media buffer: Attach takes over a pointer and a length, SetLength
 * moves the length within the fixed maximum, and the getters report the current values.
 */
#include "CAudioBuffer.h"

void CAudioBuffer::Attach(const CodecByteBuffer* bytes) {
  if (!bytes) return;
  data_ = bytes->data;
  length_ = bytes->length;
}

STDMETHODIMP CAudioBuffer::SetLength(DWORD length) {
  if (length > maxLength_) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

STDMETHODIMP CAudioBuffer::GetMaxLength(DWORD* maxLength) {
  if (!maxLength) return E_POINTER;
  *maxLength = maxLength_;
  return S_OK;
}

STDMETHODIMP CAudioBuffer::GetBufferAndLength(BYTE** data, DWORD* length) {
  if (!data && !length) return E_POINTER;
  if (data) *data = data_;
  if (length) *length = length_;
  return S_OK;
}
