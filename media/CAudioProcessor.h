// The resampling audio processor, coclass AudioProcessor: a DirectX Media Object that raises mono
// 16-bit PCM to 44100 or 48000 Hz, an integer multiple of the input rate, by zero insertion and a
// 512-tap windowed-sinc low-pass whose cut-off is the input's Nyquist frequency.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include "Dmo.h"

#include "ComPtr.h"
#include "ConnectionPoints.h"
#include "Dispatch.h"
#include "FreeThreadedMarshaler.h"
#include "MediaObjectImpl.h"
#include "ObjectRoot.h"
#include "Sonvel.h"
#include "SupportErrorInfo.h"

struct FirState;

class CAudioProcessor final : public ObjectRoot<FreeThreadModel>,
                              public SupportErrorInfoImpl<&IID_IAudioProcessor>,
                              public ConnectionPointContainerImpl,
                              public DispatchImpl<IAudioProcessor, &IID_IAudioProcessor>,
                              public MediaObjectImpl {
 public:
  CAudioProcessor();
  ~CAudioProcessor() override;

  COM_DELEGATE_UNKNOWN

  HRESULT FinalConstruct() override;
  void FinalRelease() override;

  // The output rates offered, in this order.
  static constexpr DWORD kOutputRates[] = {44100, 48000};
  static constexpr int kTapCount = 512;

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

 private:
  HRESULT MakeInputType(DWORD typeIndex, DMO_MEDIA_TYPE* type);
  HRESULT MakeOutputType(DWORD typeIndex, DMO_MEDIA_TYPE* type);
  HRESULT ValidateInputType(const DMO_MEDIA_TYPE* type);
  HRESULT ValidateOutputType(const DMO_MEDIA_TYPE* type);
  // The rate of the current input type, 0 when none is set.
  DWORD InputRate() const;
  HRESULT PrepareFilter();
  void FreeFilter();
  // Up-samples `samples` input samples into out, which has room for samples * factor; on success
  // *bytes is what was written.
  HRESULT DoProcess(const BYTE* in, DWORD samples, BYTE* out, DWORD* bytes);
  void ReleaseHeldInput();

  ComPtr<IMediaBuffer> heldInput_;
  const BYTE* inputData_ = nullptr;
  DWORD inputBytesLeft_ = 0;
  REFERENCE_TIME inputTimestamp_ = 0;
  bool inputTimeValid_ = false;
  REFERENCE_TIME inputTimeLength_ = 0;
  bool inputTimeLengthValid_ = false;
  // Output rate / input rate, fixed when the output type is accepted; never above kMaxPassSamples,
  // so sizes formed from it stay within 32 bits.
  int factor_ = 0;
  FirState* firState_ = nullptr;
  double* firTaps_ = nullptr;
  float* workFloats_ = nullptr;
  DWORD workCapacity_ = 0;
  FreeThreadedMarshaler marshaler_;
};
