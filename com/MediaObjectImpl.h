// The public face of a media object with one input and one output stream. It checks the stream
// index, pointers and flags, keeps the current media types (with test-only and clear), tracks the
// streaming resources, gates input through InternalAcceptingInput and holds the object's lock
// around every call; the object supplies the Internal* operations, which run with that lock held.
//
// A derived class's destructor must free its own streaming resources: this base cannot call back
// into it once the derived part is gone. The stored types are freed here.
#pragma once

#include <windows.h>
#include "Dmo.h"

#include "MediaObjectErrors.h"
#include "ThreadModel.h"

// Stream flags of both streams: whole samples (1) and a fixed sample size (4). mingw names these
// flags only on the transform side, with the same values.
constexpr DWORD kWholeFixedSizeSamples = 0x1 | 0x4;

class MediaObjectImpl : public IMediaObject {
 public:
  // `lock` is the object's lock (its object root's); it may not be constructed yet.
  explicit MediaObjectImpl(CriticalSection& lock) : lock_(lock) {}
  virtual ~MediaObjectImpl();
  MediaObjectImpl(const MediaObjectImpl&) = delete;
  MediaObjectImpl& operator=(const MediaObjectImpl&) = delete;

  STDMETHODIMP GetStreamCount(DWORD* inputs, DWORD* outputs) override;
  STDMETHODIMP GetInputStreamInfo(DWORD stream, DWORD* flags) override;
  STDMETHODIMP GetOutputStreamInfo(DWORD stream, DWORD* flags) override;
  STDMETHODIMP GetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) override;
  STDMETHODIMP GetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) override;
  STDMETHODIMP SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override;
  STDMETHODIMP SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override;
  STDMETHODIMP GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override;
  STDMETHODIMP GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override;
  STDMETHODIMP GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
  STDMETHODIMP GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
  STDMETHODIMP GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) override;
  STDMETHODIMP SetInputMaxLatency(DWORD stream, REFERENCE_TIME latency) override;
  STDMETHODIMP Flush() override;
  STDMETHODIMP Discontinuity(DWORD stream) override;
  STDMETHODIMP AllocateStreamingResources() override;
  STDMETHODIMP FreeStreamingResources() override;
  STDMETHODIMP GetInputStatus(DWORD stream, DWORD* flags) override;
  STDMETHODIMP ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                            REFERENCE_TIME length) override;
  STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;
  // Lock(TRUE) holds the object's lock across calls; Lock(FALSE) gives back one such hold.
  STDMETHODIMP Lock(LONG lock) override;

 protected:
  bool InputTypeSet() const { return inputSet_; }
  bool OutputTypeSet() const { return outputSet_; }
  bool TypesSet() const { return inputSet_ && outputSet_; }
  const DMO_MEDIA_TYPE* InputType() const { return inputSet_ ? &input_ : nullptr; }
  const DMO_MEDIA_TYPE* OutputType() const { return outputSet_ ? &output_ : nullptr; }

  // True when the major types, subtypes, sample sizes, format types and format sizes are equal and
  // the format blocks are equal byte for byte; the other fields are not compared. A type that
  // announces a format size but carries no format block is not the same as any other.
  static bool IsSameMediaType(const DMO_MEDIA_TYPE* a, const DMO_MEDIA_TYPE* b);

  // By default both streams carry whole samples of a fixed size (kWholeFixedSizeSamples).
  virtual HRESULT InternalGetInputStreamInfo(DWORD stream, DWORD* flags);
  virtual HRESULT InternalGetOutputStreamInfo(DWORD stream, DWORD* flags);
  // `type` may be null: the caller only asks whether the index exists.
  virtual HRESULT InternalGetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT InternalGetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) = 0;
  // Runs for a test-only request too; the type is stored only when this succeeds.
  virtual HRESULT InternalCheckInputType(DWORD stream, const DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT InternalCheckOutputType(DWORD stream, const DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT InternalGetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) = 0;
  virtual HRESULT InternalGetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) = 0;
  // By default the object keeps the latency in inputMaxLatency_, which its processing may raise.
  virtual HRESULT InternalGetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency);
  virtual HRESULT InternalSetInputMaxLatency(DWORD stream, REFERENCE_TIME latency);
  virtual HRESULT InternalFlush() = 0;
  virtual HRESULT InternalDiscontinuity(DWORD stream) = 0;
  virtual HRESULT InternalAllocateStreamingResources() = 0;
  virtual HRESULT InternalFreeStreamingResources() = 0;
  virtual HRESULT InternalProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                       REFERENCE_TIME length) = 0;
  virtual HRESULT InternalProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                                        DWORD* status) = 0;
  // S_OK when the object takes input now, S_FALSE while it still holds input.
  virtual HRESULT InternalAcceptingInput(DWORD stream) = 0;

  REFERENCE_TIME inputMaxLatency_ = 0;

 private:
  HRESULT SetType(bool input, DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags);
  HRESULT GetCurrentType(bool input, DWORD stream, DMO_MEDIA_TYPE* type);
  HRESULT EnsureStreamingResources();

  CriticalSection& lock_;
  DMO_MEDIA_TYPE input_{};
  DMO_MEDIA_TYPE output_{};
  bool inputSet_ = false;
  bool outputSet_ = false;
  bool resourcesAllocated_ = false;
  bool flushed_ = true;  // no input since the last flush
  int externalLocks_ = 0;
};
