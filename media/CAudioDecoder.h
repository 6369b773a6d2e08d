// The G.711 mu-law and G.726 (32 and 24 kbit/s) decoder, coclass AudioDecoder: 8000 Hz mono 16-bit
// PCM out, offered as a DirectX Media Object (IMediaObject) and as a Media Foundation transform
// (IMFTransform). Both faces share the media types, the codec and the decode step. A-law is not
// decoded: no A-law type is offered or accepted.
#pragma once

#include <windows.h>

#include "ComPtr.h"
#include "ConnectionPoints.h"
#include "Dispatch.h"
#include "FreeThreadedMarshaler.h"
#include "MediaFoundation.h"
#include "MediaObjectImpl.h"
#include "ObjectRoot.h"
#include "Sonvel.h"
#include "SupportErrorInfo.h"
#include "codec/Codec.h"

// How the engine sets the codec and the decoded bytes it expects per input block on a decoder it
// created by class id. Private to the module: not in the type library, never registered.
struct IAudioDecoderMode : public IUnknown {
  // codecType: 0 mu-law, 2 G.726 at 32 kbit/s, 3 G.726 at 24 kbit/s.
  virtual HRESULT STDMETHODCALLTYPE SetDecoderMode(UINT32 codecType, UINT32 blockBytes) = 0;
};
__CRT_UUID_DECL(IAudioDecoderMode, 0x4b1346d8, 0x7a9d, 0x4cf5, 0x91, 0xde, 0x2f, 0x21, 0x2d, 0x8c, 0x8d, 0x05)

// IMediaObject and IMFTransform both declare GetInputStatus(DWORD, DWORD*); this gives the
// transform's its own name so that each face keeps its meaning.
class TransformInputStatusAdapter : public IMFTransform {
 public:
  STDMETHODIMP GetInputStatus(DWORD stream, DWORD* flags) final { return TransformGetInputStatus(stream, flags); }

 protected:
  virtual HRESULT TransformGetInputStatus(DWORD stream, DWORD* flags) = 0;
};

class CAudioDecoder final : public ObjectRoot<FreeThreadModel>,
                            public SupportErrorInfoImpl<&IID_IAudioDecoder>,
                            public ConnectionPointContainerImpl,
                            public DispatchImpl<IAudioDecoder, &IID_IAudioDecoder>,
                            public MediaObjectImpl,
                            public TransformInputStatusAdapter,
                            public IAudioDecoderMode {
 public:
  CAudioDecoder();
  ~CAudioDecoder() override;

  COM_DELEGATE_UNKNOWN

  HRESULT FinalConstruct() override;
  void FinalRelease() override;

  STDMETHODIMP SetDecoderMode(UINT32 codecType, UINT32 blockBytes) override;

  // Answers both faces: one input and one output stream.
  STDMETHODIMP GetStreamCount(DWORD* inputs, DWORD* outputs) override;

  // IMFTransform.
  STDMETHODIMP GetStreamLimits(DWORD* inputMin, DWORD* inputMax, DWORD* outputMin, DWORD* outputMax) override;
  STDMETHODIMP GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) override;
  STDMETHODIMP GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override;
  STDMETHODIMP GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override;
  STDMETHODIMP GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override;
  STDMETHODIMP SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
  STDMETHODIMP SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
  STDMETHODIMP GetInputCurrentType(DWORD stream, IMFMediaType** type) override;
  STDMETHODIMP GetOutputCurrentType(DWORD stream, IMFMediaType** type) override;
  STDMETHODIMP GetOutputStatus(DWORD* flags) override;
  STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR parameter) override;
  STDMETHODIMP ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
  STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* samples, DWORD* status) override;

 protected:
  HRESULT InternalQueryInterface(REFIID iid, void** out) override;

  HRESULT InternalGetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) override;
  HRESULT InternalGetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) override;
  HRESULT InternalCheckInputType(DWORD stream, const DMO_MEDIA_TYPE* type) override;
  HRESULT InternalCheckOutputType(DWORD stream, const DMO_MEDIA_TYPE* type) override;
  HRESULT InternalGetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
  HRESULT InternalGetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
  HRESULT InternalFlush() override;
  HRESULT InternalDiscontinuity(DWORD stream) override;
  HRESULT InternalAllocateStreamingResources() override;
  HRESULT InternalFreeStreamingResources() override;
  HRESULT InternalProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                               REFERENCE_TIME length) override;
  HRESULT InternalProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;
  HRESULT InternalAcceptingInput(DWORD stream) override;

  HRESULT TransformGetInputStatus(DWORD stream, DWORD* flags) override;

 private:
  struct AudioFormat {
    WORD channels = 0;
    DWORD samplesPerSec = 0;
    WORD bitsPerSample = 0;
    WORD blockAlign = 0;
    DWORD bytesPerSec = 0;
  };

  HRESULT AvailableType(bool input, DWORD stream, DWORD index, IMFMediaType** type);
  HRESULT CurrentType(bool input, DWORD stream, IMFMediaType** type);
  HRESULT MakeInputType(DWORD index, DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType);
  HRESULT MakeOutputType(DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType);
  // What an accepted input type selects.
  struct AcceptedInput {
    UINT32 codec = kCodecUlaw;
    WAVEFORMATEX format{};
  };
  // The checks of a type of either face, which log the field they refuse. They change nothing: the
  // caller takes what they accepted (AcceptInput, SetOutputFormat) unless it only tests the type.
  HRESULT ValidateInputType(const DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType, AcceptedInput* accepted);
  HRESULT ValidateOutputType(const DMO_MEDIA_TYPE* dmoType, IMFMediaType* mfType, WAVEFORMATEX* accepted);
  void AcceptInput(const AcceptedInput& accepted);
  void SetInputFormat(const WAVEFORMATEX& format);
  void SetOutputFormat(const WAVEFORMATEX& format);
  // Decodes n input bytes into `output` (capacity bytes) through the work buffer.
  HRESULT DoProcess(const BYTE* input, BYTE* output, DWORD n, DWORD capacity, DWORD* decoded);
  HRESULT ProcessSample(IMFMediaBuffer* input, IMFMediaBuffer* output, DWORD* decoded);
  // The most output bytes that n input bytes of the current codec can decode to.
  uint64_t MaxDecodedBytes(DWORD n) const;
  // How many of n input bytes to decode into `space` bytes: all of them when they fit, else the
  // most whole code groups that do (0 when not even one does).
  DWORD InputThatFits(DWORD n, DWORD space) const;
  REFERENCE_TIME DurationOfOutput(DWORD bytes) const;
  void DestroyCodec();
  void ReleaseHeldInput();

  UINT32 codecType_ = kCodecUlaw;
  DWORD workBlockSize_ = 480;
  DWORD inputBlockSize_ = 240;
  ComPtr<IMediaBuffer> heldInput_;
  const BYTE* inputData_ = nullptr;
  DWORD inputRemaining_ = 0;
  REFERENCE_TIME timeStamp_ = 0;
  bool timeValid_ = false;
  REFERENCE_TIME duration_ = 0;
  bool durationValid_ = false;
  CriticalSection transformLock_;
  ComPtr<IMFSample> heldSample_;
  ComPtr<IMFMediaType> transformInputType_;
  ComPtr<IMFMediaType> transformOutputType_;
  FreeThreadedMarshaler marshaler_;
  DWORD outputBlockSize_ = 0xAAAA;
  void* codecState_ = nullptr;
  CodecOps* codec_ = nullptr;
  AudioFormat inputFormat_;
  AudioFormat outputFormat_;
  bool workMade_ = false;
  CodecByteBuffer work_{};
};
