// A stand-in for the separately installed AAC decoder media object, registered under its class id.
// It meets what the engine relies on and no more, and refuses everything else, so that an engine
// that asks for more fails here:
// - creation in-process by the class id, answering the control interface id, then IMediaObject;
// - an input type of the raw-AAC subtype (tag 0x00FF) with the part size as sample size and a
//   wave-format block of one channel, 16 bits and a rate between 7350 and 96000 Hz;
// - an output type reported as not set until the engine sets 16-bit mono PCM at the input's rate;
// - ProcessInput of a whole part, then ProcessOutput of at most 2048 bytes into the engine's buffer.
// Its "decoding" is a fixed function of the part's bytes (AacTestDecode), which the tests repeat.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <mediaobj.h>
#include <olectl.h>

#include <cstring>
#include <string>
#include <vector>

#include "AacTestDecoder.h"
#include "MediaObjectStubs.h"

namespace {

HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;
// Test switches (AacTestDecoder.h): a pause inside ProcessOutput, the calls inside it now, and the
// objects released by their last reference while a call was still running on them.
LONG g_outputPauseMs = 0;
LONG g_callsInside = 0;
LONG g_releasedInUse = 0;

const CLSID kClsid = {0xba7a56eb, 0xd1b9, 0x443b, {0x96, 0xe9, 0x08, 0x65, 0x32, 0xa3, 0x78, 0xf1}};
const IID kControlIid = {0x6ca20480, 0xf62b, 0x4b6a, {0x90, 0x7e, 0x17, 0xc4, 0xe8, 0x72, 0x65, 0x94}};
const GUID kAudioMajor = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kWaveFormatEx = {0x05589f81, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
constexpr HRESULT kTypeNotSet = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kInvalidType = static_cast<HRESULT>(0x80040202);

GUID SubtypeOfTag(WORD tag) { return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}; }

bool IsWave(const DMO_MEDIA_TYPE* t, WAVEFORMATEX* f) {
  if (t->majortype != kAudioMajor || t->formattype != kWaveFormatEx || t->cbFormat < sizeof(WAVEFORMATEX) ||
      t->pbFormat == nullptr)
    return false;
  std::memcpy(f, t->pbFormat, sizeof *f - 2);
  return true;
}

void CopyType(DMO_MEDIA_TYPE* to, const DMO_MEDIA_TYPE& from, const std::vector<BYTE>& format) {
  *to = from;
  to->pUnk = nullptr;
  to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(format.size()));
  std::memcpy(to->pbFormat, format.data(), format.size());
  to->cbFormat = static_cast<ULONG>(format.size());
}

class Decoder final : public MediaObjectStubs {
 public:
  Decoder() { InterlockedIncrement(&g_objects); }
  ~Decoder() {
    if (input_) input_->Release();
    InterlockedDecrement(&g_objects);
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMediaObject || iid == kControlIid) {
      *out = static_cast<IMediaObject*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) {
      // Deleted under a running call, the call would go on in freed memory: counted, and left.
      if (InterlockedCompareExchange(&inside_, 0, 0) != 0) {
        InterlockedIncrement(&g_releasedInUse);
        return 0;
      }
      delete this;
    }
    return n;
  }

  STDMETHODIMP GetStreamCount(DWORD* in, DWORD* out) override {
    *in = *out = 1;
    return S_OK;
  }

  STDMETHODIMP SetInputType(DWORD stream, const DMO_MEDIA_TYPE* t, DWORD flags) override {
    WAVEFORMATEX f{};
    if (stream != 0 || flags != 0 || !t || !IsWave(t, &f)) return kInvalidType;
    if (t->subtype != SubtypeOfTag(0x00FF) || t->lSampleSize == 0 || f.nChannels != 1 || f.wBitsPerSample != 16 ||
        f.nSamplesPerSec < 7350 || f.nSamplesPerSec > 96000)
      return kInvalidType;
    inputType_ = *t;
    inputFormat_.assign(t->pbFormat, t->pbFormat + t->cbFormat);
    rate_ = f.nSamplesPerSec;
    inputSet_ = true;
    return S_OK;
  }
  STDMETHODIMP SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* t, DWORD flags) override {
    WAVEFORMATEX f{};
    if (stream != 0 || flags != 0 || !t || !inputSet_ || !IsWave(t, &f)) return kInvalidType;
    if (t->subtype != SubtypeOfTag(WAVE_FORMAT_PCM) || f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels != 1 ||
        f.wBitsPerSample != 16 || f.nBlockAlign != 2 || f.nSamplesPerSec != rate_ || f.nAvgBytesPerSec != rate_ * 2)
      return kInvalidType;
    outputType_ = *t;
    outputFormat_.assign(t->pbFormat, t->pbFormat + t->cbFormat);
    outputSet_ = true;
    return S_OK;
  }
  STDMETHODIMP GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* t) override {
    if (stream != 0 || !t) return E_INVALIDARG;
    if (!inputSet_) return kTypeNotSet;
    CopyType(t, inputType_, inputFormat_);
    return S_OK;
  }
  STDMETHODIMP GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* t) override {
    if (stream != 0 || !t) return E_INVALIDARG;
    if (!outputSet_) return kTypeNotSet;
    CopyType(t, outputType_, outputFormat_);
    return S_OK;
  }

  STDMETHODIMP ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD, REFERENCE_TIME, REFERENCE_TIME) override {
    if (stream != 0 || !buffer) return E_INVALIDARG;
    if (!inputSet_ || !outputSet_) return kTypeNotSet;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->GetBufferAndLength(&data, &length)) || !data || length == 0) return E_INVALIDARG;
    // The engine tells the decoder the size of each part it hands over.
    if (length != inputType_.lSampleSize) return E_INVALIDARG;
    part_.assign(data, data + length);
    return S_OK;
  }
  STDMETHODIMP ProcessOutput(DWORD stream, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    InterlockedIncrement(&inside_);
    InterlockedIncrement(&g_callsInside);
    if (g_outputPauseMs > 0) Sleep(static_cast<DWORD>(g_outputPauseMs));
    const HRESULT hr = Decode(stream, count, buffers, status);
    InterlockedDecrement(&g_callsInside);
    InterlockedDecrement(&inside_);
    return hr;
  }

 private:
  HRESULT Decode(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    if (count != 1 || !buffers || !buffers[0].pBuffer || !status) return E_INVALIDARG;
    if (part_.empty()) return S_FALSE;
    BYTE* data = nullptr;
    DWORD length = 0, max = 0;
    IMediaBuffer* out = buffers[0].pBuffer;
    if (FAILED(out->GetBufferAndLength(&data, &length)) || FAILED(out->GetMaxLength(&max))) return E_FAIL;
    const std::string pcm = AacTestDecode(std::string(part_.begin(), part_.end()));
    if (max < length || max - length < pcm.size()) return E_FAIL;  // the engine's room is 2048 bytes
    std::memcpy(data + length, pcm.data(), pcm.size());
    out->SetLength(length + static_cast<DWORD>(pcm.size()));
    part_.clear();
    buffers[0].dwStatus = 0;
    *status = 0;
    return S_OK;
  }

  LONG refs_ = 1;
  LONG inside_ = 0;
  bool inputSet_ = false;
  bool outputSet_ = false;
  DMO_MEDIA_TYPE inputType_{};
  DMO_MEDIA_TYPE outputType_{};
  std::vector<BYTE> inputFormat_;
  std::vector<BYTE> outputFormat_;
  DWORD rate_ = 0;
  IMediaBuffer* input_ = nullptr;
  std::vector<BYTE> part_;
};

class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    Decoder* d = new Decoder();
    HRESULT hr = d->QueryInterface(iid, out);
    d->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? InterlockedIncrement(&g_locks) : InterlockedDecrement(&g_locks);
    return S_OK;
  }
};

Factory g_factory;

const wchar_t kKey[] = L"CLSID\\{BA7A56EB-D1B9-443B-96E9-086532A378F1}";

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(g_module, path, MAX_PATH);
  HKEY key = nullptr;
  std::wstring server = std::wstring(kKey) + L"\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != 0)
    return SELFREG_E_CLASS;
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), (DWORD)(wcslen(path) + 1) * 2);
  const wchar_t model[] = L"Both";
  RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model);
  RegCloseKey(key);
  return S_OK;
}

STDAPI DllUnregisterServer() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kKey);
  return S_OK;
}

extern "C" void WINAPI AacTestDecoderSetOutputPause(LONG ms) { InterlockedExchange(&g_outputPauseMs, ms); }
extern "C" LONG WINAPI AacTestDecoderCallsInside() { return InterlockedCompareExchange(&g_callsInside, 0, 0); }
extern "C" LONG WINAPI AacTestDecoderReleasedInUse() { return InterlockedCompareExchange(&g_releasedInUse, 0, 0); }
