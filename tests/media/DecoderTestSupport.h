// What the decoder tests share: a fresh decoder from the registered module, the codec's own decode
// as the reference, test input, buffers and samples, and media types of both faces.
#pragma once

#include <windows.h>
#include <mfapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CAudioBuffer.h"
#include "CAudioDecoder.h"
#include "ComPtr.h"
#include "Dmo.h"
#include "MediaTestSupport.h"
#include "MediaTypeGuids.h"

// A decoder as an outside program makes one: from Sonvel.dll, through CoCreateInstance.
inline ComPtr<IUnknown> NewDecoder() {
  EXPECT_TRUE(SonvelRegistered()) << "Sonvel.dll did not load and register";
  ComPtr<IUnknown> decoder;
  EXPECT_EQ(CoCreateInstance(CLSID_AudioDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(decoder.Receive())),
            S_OK);
  return decoder;
}

template <class I>
ComPtr<I> As(const ComPtr<IUnknown>& object) {
  ComPtr<I> p;
  object.As(&p);
  return p;
}

// Bytes that exercise every code: a fixed pseudo-random sequence.
inline std::vector<BYTE> TestBytes(size_t n, uint32_t seed = 1) {
  std::vector<BYTE> v(n);
  for (BYTE& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<BYTE>(seed >> 24);
  }
  return v;
}

// The codec's own output for one fresh coder over all the parts in turn.
inline std::vector<BYTE> ReferenceDecode(uint32_t codec, const std::vector<std::vector<BYTE>>& parts) {
  CodecOps* ops = CreateCodecOps(codec);
  void* state = ops->create();
  std::vector<BYTE> result;
  for (const std::vector<BYTE>& part : parts) {
    CodecByteBuffer in{const_cast<BYTE*>(part.data()), 0, static_cast<uint32_t>(part.size()),
                       static_cast<uint32_t>(part.size())};
    CodecByteBuffer out{};
    InitByteBuffer(&out, 16);
    ops->decode(&in, &out, state);
    result.insert(result.end(), out.data, out.data + out.length);
    FreeByteBuffer(&out);
  }
  ops->destroy(state);
  CodecFree(ops);
  return result;
}
inline std::vector<BYTE> ReferenceDecode(uint32_t codec, const std::vector<BYTE>& input) {
  return ReferenceDecode(codec, std::vector<std::vector<BYTE>>{input});
}

struct WaveShape {
  GUID major;
  GUID subtype;
  WORD tag;
  WORD channels;
  DWORD rate;
  WORD bits;
  WORD blockAlign;
  DWORD bytesPerSec;
};

inline WAVEFORMATEX WaveOf(const WaveShape& s) {
  WAVEFORMATEX f{};
  f.wFormatTag = s.tag;
  f.nChannels = s.channels;
  f.nSamplesPerSec = s.rate;
  f.nAvgBytesPerSec = s.bytesPerSec;
  f.nBlockAlign = s.blockAlign;
  f.wBitsPerSample = s.bits;
  return f;
}

// The media-object form of a shape; free it with MoFreeMediaType.
inline DMO_MEDIA_TYPE DmoTypeOf(const WaveShape& s) {
  DMO_MEDIA_TYPE mt{};
  MoInitMediaType(&mt, sizeof(WAVEFORMATEX));
  WAVEFORMATEX f = WaveOf(s);
  memcpy(mt.pbFormat, &f, sizeof(f));
  mt.majortype = s.major;
  mt.subtype = s.subtype;
  mt.formattype = FORMATTYPE_WaveFormatEx;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 240;
  return mt;
}

inline ComPtr<IMFMediaType> MfTypeOf(const WaveShape& s) {
  ComPtr<IMFMediaType> t;
  MFCreateMediaType(t.Receive());
  WAVEFORMATEX f = WaveOf(s);
  MFInitMediaTypeFromWaveFormatEx(t.Get(), &f, sizeof(f));
  t->SetGUID(MF_MT_MAJOR_TYPE, s.major);
  t->SetGUID(MF_MT_SUBTYPE, s.subtype);
  return t;
}

inline WaveShape CodedShape(WORD tag) {
  return {MEDIATYPE_AudioStream, AudioSubtypeFromTag(tag), tag, 1, 8000, 0, 1, 8000};
}
inline WaveShape PcmShape() { return {MEDIATYPE_AudioStream, MEDIASUBTYPE_PcmTag, 1, 1, 8000, 16, 2, 16000}; }

// An IMediaBuffer over its own memory, starting with `filled` bytes of content.
class OwnedBuffer {
 public:
  explicit OwnedBuffer(DWORD capacity, DWORD filled = 0) : memory_(capacity, 0xEE) {
    buffer_ = new CAudioBuffer(capacity);
    CodecByteBuffer bytes{memory_.data(), 0, filled, capacity};
    buffer_->Attach(&bytes);
  }
  explicit OwnedBuffer(const std::vector<BYTE>& content) : OwnedBuffer(static_cast<DWORD>(content.size())) {
    memory_ = content;
    CodecByteBuffer bytes{memory_.data(), 0, static_cast<uint32_t>(content.size()), static_cast<uint32_t>(content.size())};
    buffer_->Attach(&bytes);
  }
  ~OwnedBuffer() { buffer_->Release(); }
  IMediaBuffer* Get() { return buffer_; }
  std::vector<BYTE> Content(DWORD from = 0) {
    DWORD length = 0;
    buffer_->GetBufferAndLength(nullptr, &length);
    return std::vector<BYTE>(memory_.begin() + from, memory_.begin() + length);
  }
  // References held by others than this owner.
  ULONG OtherRefs() { return RefCount(buffer_) - 1; }

 private:
  std::vector<BYTE> memory_;
  CAudioBuffer* buffer_;
};

// A Media Foundation sample with one memory buffer holding `bytes` (of `capacity`, when larger).
inline ComPtr<IMFSample> SampleWith(const std::vector<BYTE>& bytes, DWORD capacity = 0) {
  ComPtr<IMFSample> sample;
  ComPtr<IMFMediaBuffer> buffer;
  MFCreateSample(sample.Receive());
  MFCreateMemoryBuffer(capacity ? capacity : static_cast<DWORD>(bytes.size()), buffer.Receive());
  BYTE* data = nullptr;
  buffer->Lock(&data, nullptr, nullptr);
  if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
  sample->AddBuffer(buffer.Get());
  return sample;
}

inline std::vector<BYTE> ContentOf(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  sample->GetBufferByIndex(0, buffer.Receive());
  BYTE* data = nullptr;
  DWORD length = 0;
  buffer->Lock(&data, nullptr, &length);
  std::vector<BYTE> v(data, data + length);
  buffer->Unlock();
  return v;
}

// References on a sample's buffer beyond the sample's own.
inline ULONG BufferRefsBeyondTheSample(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  sample->GetBufferByIndex(0, buffer.Receive());
  return RefCount(buffer.Get()) - 2;
}
