// The audio processor as an outside program sees it: registered by the module, found with DMOEnum,
// created with CoCreateInstance, its types agreed and PCM streamed through it.
#include <windows.h>
#include <mmreg.h>
#include "Dmo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "ComPtr.h"
#include "MediaTestSupport.h"
#include "MediaTypeGuids.h"
#include "Sonvel.h"
#include "siglib/fir/Fir.h"

namespace {

constexpr HRESULT kTypeNotAccepted = static_cast<HRESULT>(0x80040202);
constexpr HRESULT kNoMoreItems = static_cast<HRESULT>(0x80040206);
constexpr HRESULT kTypeNotSet = static_cast<HRESULT>(0x80040203);
constexpr DWORD kIncomplete = DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
// The largest factor: one pass puts out at most this many samples, so one input sample must fit.
constexpr DWORD kMaxFactor = 1u << 24;
constexpr double kPi = 3.14159265358979323846;

// An IMediaBuffer over its own bytes.
class TestBuffer final : public IMediaBuffer {
 public:
  explicit TestBuffer(DWORD maxLength) : bytes_(maxLength) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaBuffer)) {
      *out = static_cast<IMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP SetLength(DWORD length) override {
    if (length > bytes_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* max) override {
    *max = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }
  STDMETHODIMP GetBufferAndLength(BYTE** data, DWORD* length) override {
    if (data) *data = bytes_.data();
    if (length) *length = length_;
    return S_OK;
  }
  LONG refs() const { return refs_; }
  std::vector<BYTE> bytes_;
  DWORD length_ = 0;

 private:
  LONG refs_ = 1;
};

ComPtr<TestBuffer> Buffer(DWORD max) {
  ComPtr<TestBuffer> b;
  *b.Receive() = new TestBuffer(max);
  return b;
}

ComPtr<TestBuffer> SamplesBuffer(const int16_t* samples, size_t n) {
  ComPtr<TestBuffer> b = Buffer(static_cast<DWORD>(2 * n));
  memcpy(b->bytes_.data(), samples, 2 * n);
  b->length_ = static_cast<DWORD>(2 * n);
  return b;
}

struct Wave {
  WORD tag, channels;
  DWORD rate;
  WORD bits, blockAlign;
};

// A PCM type of this shape (free with MoFreeMediaType); formatBytes other than 18 announce a
// format block of that size.
DMO_MEDIA_TYPE TypeOf(const Wave& w, DWORD formatBytes = sizeof(WAVEFORMATEX)) {
  DMO_MEDIA_TYPE mt{};
  MoInitMediaType(&mt, std::max<DWORD>(formatBytes, sizeof(WAVEFORMATEX)));
  mt.cbFormat = formatBytes;
  WAVEFORMATEX f{};
  f.wFormatTag = w.tag;
  f.nChannels = w.channels;
  f.nSamplesPerSec = w.rate;
  f.nBlockAlign = w.blockAlign;
  f.nAvgBytesPerSec = w.rate * w.blockAlign;
  f.wBitsPerSample = w.bits;
  memcpy(mt.pbFormat, &f, sizeof f);
  mt.majortype = MEDIATYPE_AudioStream;
  mt.subtype = MEDIASUBTYPE_PcmTag;
  mt.formattype = FORMATTYPE_WaveFormatEx;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = w.blockAlign;
  return mt;
}
Wave Mono16(DWORD rate) { return {WAVE_FORMAT_PCM, 1, rate, 16, 2}; }

class AudioProcessorTest : public testing::Test {
 public:
  static void SetUpTestSuite() { registered_ = SonvelRegistered(); }
  static void TearDownTestSuite() { CoUninitialize(); }
  void SetUp() override { ASSERT_TRUE(registered_) << "Sonvel.dll did not load and register"; }

  ComPtr<IMediaObject> Create() {
    ComPtr<IMediaObject> dmo;
    EXPECT_EQ(CoCreateInstance(CLSID_AudioProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                               reinterpret_cast<void**>(dmo.Receive())),
              S_OK);
    return dmo;
  }

  // A processor with both types set for inRate -> outRate.
  ComPtr<IMediaObject> Streaming(DWORD inRate, DWORD outRate) {
    ComPtr<IMediaObject> dmo = Create();
    DMO_MEDIA_TYPE in = TypeOf(Mono16(inRate)), out = TypeOf(Mono16(outRate));
    EXPECT_EQ(dmo->SetInputType(0, &in, 0), S_OK);
    EXPECT_EQ(dmo->SetOutputType(0, &out, 0), S_OK);
    MoFreeMediaType(&in);
    MoFreeMediaType(&out);
    return dmo;
  }

  // Feeds the samples in blocks of the given sizes (cycled) and collects all output.
  static std::vector<int16_t> Run(IMediaObject* dmo, const std::vector<int16_t>& x, const std::vector<size_t>& blocks,
                                  DWORD factor) {
    std::vector<int16_t> y;
    size_t at = 0;
    for (size_t b = 0; at < x.size(); ++b) {
      const size_t n = std::min(blocks[b % blocks.size()], x.size() - at);
      ComPtr<TestBuffer> in = SamplesBuffer(x.data() + at, n);
      EXPECT_EQ(dmo->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
      ComPtr<TestBuffer> out = Buffer(static_cast<DWORD>(2 * n * factor));
      DMO_OUTPUT_DATA_BUFFER ob{out.Get(), 0, 0, 0};
      DWORD status = 0;
      EXPECT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_OK);
      EXPECT_EQ(ob.dwStatus & kIncomplete, 0u);
      EXPECT_EQ(out->length_, 2 * n * factor);
      const int16_t* s = reinterpret_cast<const int16_t*>(out->bytes_.data());
      y.insert(y.end(), s, s + out->length_ / 2);
      at += n;
    }
    return y;
  }

  static bool registered_;
};
bool AudioProcessorTest::registered_ = false;

TEST_F(AudioProcessorTest, RegisteredAsAudioEffectAndCreatable) {
  DMO_PARTIAL_MEDIATYPE pcm{MEDIATYPE_AudioStream, MEDIASUBTYPE_PcmTag};
  IEnumDMO* e = nullptr;
  ASSERT_EQ(DMOEnum(DMOCATEGORY_AUDIO_EFFECT, 0, 1, &pcm, 1, &pcm, &e), S_OK);
  CLSID clsid;
  WCHAR* name = nullptr;
  DWORD got = 0;
  bool found = false;
  while (e->Next(1, &clsid, &name, &got) == S_OK && got == 1) {
    if (IsEqualCLSID(clsid, CLSID_AudioProcessor)) {
      found = true;
      EXPECT_STREQ(name, L"ZELK Audio Processor DMO Embedded");
    }
    CoTaskMemFree(name);
  }
  e->Release();
  EXPECT_TRUE(found);

  CLSID fromProgId{};
  EXPECT_EQ(CLSIDFromProgID(L"Sonvel.AudioProcessor.1", &fromProgId), S_OK);
  EXPECT_TRUE(IsEqualCLSID(fromProgId, CLSID_AudioProcessor));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{6320980B-6E06-4166-B55F-9B651D1321E4}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD merit = 0, size = sizeof merit;
  EXPECT_EQ(RegQueryValueExW(key, L"Merit", nullptr, nullptr, reinterpret_cast<BYTE*>(&merit), &size), ERROR_SUCCESS);
  EXPECT_EQ(merit, 0x200000u);
  WCHAR model[32] = {};
  size = sizeof model;
  EXPECT_EQ(RegGetValueW(key, L"InprocServer32", L"ThreadingModel", RRF_RT_REG_SZ, nullptr, model, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(model, L"Both");
  RegCloseKey(key);

  ComPtr<IMediaObject> dmo = Create();
  ASSERT_TRUE(dmo.Get());
  struct Iface { const IID* iid; bool answered; };
  const Iface ifaces[] = {{&IID_IAudioProcessor, true}, {&IID_IDispatch, true}, {&IID_ISupportErrorInfo, true},
                          {&IID_IConnectionPointContainer, true}, {&IID_IMarshal, true},
                          {&IID_IMediaObject, true}, {&IID_IPersist, false}};
  for (const Iface& i : ifaces) {
    IUnknown* p = nullptr;
    EXPECT_EQ(dmo->QueryInterface(*i.iid, reinterpret_cast<void**>(&p)) == S_OK, i.answered);
    if (p) p->Release();
  }
  ComPtr<ISupportErrorInfo> info;
  ASSERT_EQ(dmo.As(&info), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IAudioProcessor), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IMediaObject), S_FALSE);
}

TEST_F(AudioProcessorTest, TypeNegotiation) {
  struct Case {
    const char* what;
    Wave in;
    DWORD formatBytes;
    HRESULT inResult;
    std::vector<DWORD> offered;  // output rates, in order
  };
  const Case cases[] = {
      {"8000", Mono16(8000), 18, S_OK, {48000}},
      {"11025", Mono16(11025), 18, S_OK, {44100}},
      {"12000", Mono16(12000), 18, S_OK, {48000}},
      {"16000", Mono16(16000), 18, S_OK, {48000}},
      {"22050", Mono16(22050), 18, S_OK, {44100}},
      {"24000", Mono16(24000), 18, S_OK, {48000}},
      {"44100: nothing above it", Mono16(44100), 18, S_OK, {}},
      {"1 Hz", Mono16(1), 18, S_OK, {44100, 48000}},
      {"0 Hz", Mono16(0), 18, kTypeNotAccepted, {}},
      {"stereo", {WAVE_FORMAT_PCM, 2, 8000, 16, 4}, 18, kTypeNotAccepted, {}},
      {"float tag", {WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 32, 4}, 18, kTypeNotAccepted, {}},
      {"mu-law tag", {7, 1, 8000, 8, 1}, 18, kTypeNotAccepted, {}},
      {"8 bits", {WAVE_FORMAT_PCM, 1, 8000, 8, 1}, 18, kTypeNotAccepted, {}},
      {"short format", Mono16(8000), 16, kTypeNotAccepted, {}},
      {"long format", Mono16(8000), 22, kTypeNotAccepted, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IMediaObject> dmo = Create();
    DMO_MEDIA_TYPE in = TypeOf(c.in, c.formatBytes);
    EXPECT_EQ(dmo->SetInputType(0, &in, DMO_SET_TYPEF_TEST_ONLY), c.inResult);
    EXPECT_EQ(dmo->SetInputType(0, &in, 0), c.inResult);
    MoFreeMediaType(&in);
    if (c.inResult != S_OK) continue;
    for (DWORD i = 0; i <= c.offered.size(); ++i) {
      DMO_MEDIA_TYPE t{};
      const HRESULT hr = dmo->GetOutputType(0, i, &t);
      if (i == c.offered.size()) {
        EXPECT_EQ(hr, kNoMoreItems);
        continue;
      }
      ASSERT_EQ(hr, S_OK);
      const WAVEFORMATEX* f = reinterpret_cast<const WAVEFORMATEX*>(t.pbFormat);
      EXPECT_EQ(f->nSamplesPerSec, c.offered[i]);
      EXPECT_EQ(f->nAvgBytesPerSec, 2 * c.offered[i]);
      EXPECT_EQ(t.lSampleSize, 2 * c.offered[i] / c.in.rate);
      EXPECT_EQ(dmo->SetOutputType(0, &t, DMO_SET_TYPEF_TEST_ONLY), S_OK);
      MoFreeMediaType(&t);
    }
    // Any whole multiple above the input rate within one pass's reach is taken, offered or not;
    // every other rate is refused.
    for (DWORD rate : std::initializer_list<DWORD>{8000, 16000, 44100, 48000, 96000, kMaxFactor, kMaxFactor + 1,
                                                   1u << 31, 0xFFFFFFFF}) {
      const bool multiple = rate > c.in.rate && rate % c.in.rate == 0 && rate / c.in.rate <= kMaxFactor;
      DMO_MEDIA_TYPE out = TypeOf(Mono16(rate));
      EXPECT_EQ(dmo->SetOutputType(0, &out, DMO_SET_TYPEF_TEST_ONLY), multiple ? S_OK : kTypeNotAccepted) << rate;
      MoFreeMediaType(&out);
    }
    DMO_MEDIA_TYPE stereoOut = TypeOf({WAVE_FORMAT_PCM, 2, 48000, 16, 4});
    EXPECT_EQ(dmo->SetOutputType(0, &stereoOut, 0), kTypeNotAccepted);
    MoFreeMediaType(&stereoOut);
  }

  // Before any input type only the bare PCM type is offered.
  ComPtr<IMediaObject> dmo = Create();
  DMO_MEDIA_TYPE t{};
  ASSERT_EQ(dmo->GetOutputType(0, 0, &t), S_OK);
  EXPECT_TRUE(IsEqualGUID(t.subtype, MEDIASUBTYPE_PcmTag));
  EXPECT_EQ(t.cbFormat, 0u);
  MoFreeMediaType(&t);
  EXPECT_EQ(dmo->GetOutputType(0, 1, &t), kNoMoreItems);
  DMO_MEDIA_TYPE out = TypeOf(Mono16(48000));
  EXPECT_EQ(dmo->SetOutputType(0, &out, 0), kTypeNotAccepted);  // no input yet
  // With both set, even the current input type is refused until the output is cleared.
  ComPtr<IMediaObject> both = Streaming(8000, 48000);
  DMO_MEDIA_TYPE in = TypeOf(Mono16(8000));
  EXPECT_EQ(both->SetInputType(0, &in, 0), kTypeNotAccepted);
  EXPECT_EQ(both->SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  EXPECT_EQ(both->SetInputType(0, &in, 0), S_OK);
  MoFreeMediaType(&in);
  MoFreeMediaType(&out);

  // Clearing the input alone leaves no factor behind: under the output that stayed, not even an
  // input identical to it is taken, and a new pair streams at its own factor.
  ComPtr<IMediaObject> cleared = Streaming(8000, 48000);
  ASSERT_EQ(cleared->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  DMO_MEDIA_TYPE same = TypeOf(Mono16(48000)), in16 = TypeOf(Mono16(16000));
  EXPECT_EQ(cleared->SetInputType(0, &same, DMO_SET_TYPEF_TEST_ONLY), kTypeNotAccepted);
  EXPECT_EQ(cleared->SetInputType(0, &same, 0), kTypeNotAccepted);
  EXPECT_EQ(cleared->SetInputType(0, &in16, 0), kTypeNotAccepted);
  ASSERT_EQ(cleared->SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  ASSERT_EQ(cleared->SetInputType(0, &in16, 0), S_OK);
  ASSERT_EQ(cleared->SetOutputType(0, &same, 0), S_OK);
  Run(cleared.Get(), std::vector<int16_t>(480, 1000), {480}, 3);  // 960 bytes give 2880
  MoFreeMediaType(&same);
  MoFreeMediaType(&in16);
}

// Rates at the edges of 32 bits: each pair is refused when it is set, or streams one input sample
// into factor output samples in one call: the filter's impulse response at the zero-insertion
// phase with the factor's gain (saturated), zero everywhere else.
TEST_F(AudioProcessorTest, ExtremeRatesEndInARefusalOrAStream) {
  struct Case {
    DWORD in, out;
    bool accepted;
  };
  const Case cases[] = {
      {1, 2, true},
      {1, 48000, true},
      {1, kMaxFactor, true},
      {1, kMaxFactor + 1, false},
      {1, 1u << 31, false},
      {1, 0xFFFFFFFFu, false},
      {kMaxFactor + 1, 2 * (kMaxFactor + 1), true},
      {kMaxFactor + 1, 1u << 31, false},
      {1u << 31, 0xFFFFFFFFu, false},
      {0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
    ComPtr<IMediaObject> dmo = Create();
    DMO_MEDIA_TYPE in = TypeOf(Mono16(c.in)), out = TypeOf(Mono16(c.out));
    ASSERT_EQ(dmo->SetInputType(0, &in, 0), S_OK);
    const HRESULT want = c.accepted ? S_OK : kTypeNotAccepted;
    EXPECT_EQ(dmo->SetOutputType(0, &out, DMO_SET_TYPEF_TEST_ONLY), want);
    EXPECT_EQ(dmo->SetOutputType(0, &out, 0), want);
    MoFreeMediaType(&in);
    MoFreeMediaType(&out);
    const int16_t sample = 1000;
    ComPtr<TestBuffer> input = SamplesBuffer(&sample, 1);
    if (!c.accepted) {
      EXPECT_EQ(dmo->ProcessInput(0, input.Get(), 0, 0, 0), kTypeNotSet);
      continue;
    }
    ASSERT_EQ(dmo->ProcessInput(0, input.Get(), 0, 0, 0), S_OK);
    const DWORD factor = c.out / c.in;
    ComPtr<TestBuffer> output = Buffer(2 * factor);
    DMO_OUTPUT_DATA_BUFFER ob{output.Get(), 0, 0, 0};
    DWORD status = 0;
    ASSERT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_OK);
    EXPECT_EQ(ob.dwStatus & kIncomplete, 0u);
    ASSERT_EQ(output->length_, 2 * factor);
    std::vector<double> h(512);
    ASSERT_EQ(sig_generic::FirDesignLowpass(0.5 / factor, h.data(), 512, FirWindowHamming, 1), SigOk);
    const DWORD phase = factor == 2 ? 1 : 2;
    const int16_t* y = reinterpret_cast<const int16_t*>(output->bytes_.data());
    int worst = 0;
    DWORD strays = 0;
    for (DWORD k = 0; k < factor; ++k) {
      if (k < phase || k >= phase + 512) {
        strays += y[k] != 0;
        continue;
      }
      const double want = std::min(32767.0, std::max(-32768.0, std::nearbyint(sample * h[k - phase] * factor)));
      worst = std::max(worst, std::abs(y[k] - static_cast<int>(want)));
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(strays, 0u);
    EXPECT_EQ(input->refs(), 1) << "the input is consumed";
    EXPECT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_FALSE);
  }
}

// The design's response |H(nu)| at nu cycles per output sample.
double DesignGain(double nu, int factor) {
  std::vector<double> h(512);
  sig_generic::FirDesignLowpass(0.5 / factor, h.data(), 512, FirWindowHamming, 1);
  std::complex<double> s = 0;
  for (int k = 0; k < 512; ++k) s += h[k] * std::polar(1.0, -2 * kPi * nu * k);
  return std::abs(s);
}

// Amplitude of the tone of frequency nu (cycles per sample) in y[from, from + n), by least squares.
double ToneAmplitude(const std::vector<int16_t>& y, size_t from, size_t n, double nu) {
  double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (size_t t = from; t < from + n; ++t) {
    const double c = std::cos(2 * kPi * nu * t), s = std::sin(2 * kPi * nu * t);
    cc += c * c, ss += s * s, cs += c * s, yc += y[t] * c, ys += y[t] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
  return std::hypot(a, b);
}

TEST_F(AudioProcessorTest, SweepAt8kHzMatchesTheDesign) {
  // Tones of 0.3 to 3.4 kHz, 0.5 s each, at half scale, fed in mixed buffer sizes: blocks below
  // 86 samples are filtered by the direct form, the others by overlap-save.
  const double tones[] = {300, 1000, 2000, 3000, 3400};
  const size_t seg = 4000;
  std::vector<int16_t> x;
  for (double f : tones) {
    for (size_t i = 0; i < seg; ++i) x.push_back(static_cast<int16_t>(std::lround(16384 * std::sin(2 * kPi * f * i / 8000))));
  }
  ComPtr<IMediaObject> dmo = Streaming(8000, 48000);
  const std::vector<int16_t> y = Run(dmo.Get(), x, {160, 1, 80, 333, 800, 7, 1600, 85, 86, 2000}, 6);
  ASSERT_EQ(y.size(), 6 * x.size());

  // The same stream filtered in one piece through the library gives the same samples, within the
  // rounding of the different block splits.
  std::vector<int16_t> up(y.size());
  int len = 0, phase = 2;
  ASSERT_EQ(sig_generic::UpsampleShort(x.data(), static_cast<int>(x.size()), up.data(), &len, 6, &phase), SigOk);
  std::vector<float> f(len);
  std::vector<double> h(512);
  sig_generic::FirDesignLowpass(0.5 / 6, h.data(), 512, FirWindowHamming, 1);
  FirState* st = nullptr;
  ASSERT_EQ(sig_generic::FirStateCreate(&st, h.data(), 512, nullptr), SigOk);
  sig_generic::ConvertShortToFloat(up.data(), f.data(), len);
  sig_generic::FirFilterInPlace(f.data(), len, st);
  sig_generic::FirStateDestroy(st);
  sig_generic::ConvertFloatToShortScaled(f.data(), 6.0f, up.data(), len, 0);
  int worst = 0;
  for (int i = 0; i < len; ++i) worst = std::max(worst, std::abs(y[i] - up[i]));
  EXPECT_LE(worst, 1);

  // Gain, passband ripple and image rejection, measured in the steady middle of each tone.
  double minDb = 1e9, maxDb = -1e9;
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(tones[k]);
    const size_t from = 6 * seg * k + 1200, n = 6 * seg - 2400;
    const double nu = tones[k] / 48000;
    const double gainDb = 20 * std::log10(ToneAmplitude(y, from, n, nu) / 16384);
    EXPECT_NEAR(gainDb, 20 * std::log10(DesignGain(nu, 6)), 0.01);
    if (tones[k] <= 3000) minDb = std::min(minDb, gainDb), maxDb = std::max(maxDb, gainDb);
    for (double image : {8000 - tones[k], 8000 + tones[k], 16000 - tones[k]}) {
      const double measured = 20 * std::log10(ToneAmplitude(y, from, n, image / 48000) / 16384);
      const double expected = 20 * std::log10(DesignGain(image / 48000, 6));
      EXPECT_LT(measured, -50.0) << image;
      // Deeper than that the 16-bit rounding of the output sets the floor.
      if (expected > -80) EXPECT_NEAR(measured, expected, 1.5) << image;
    }
  }
  EXPECT_LT(maxDb - minDb, 0.05);  // passband ripple up to 3 kHz
}

// Output of a fresh processor for one buffer of x.
std::vector<int16_t> ImpulseResponse(IMediaObject* dmo, DWORD factor) {
  std::vector<int16_t> x(400, 0);
  x[0] = 10000;
  return AudioProcessorTest::Run(dmo, x, {400}, factor);
}

TEST_F(AudioProcessorTest, DelayFactorTwoAndRestartingTheHistory) {
  // The impulse peaks at the filter's centre, 255.5 samples, plus the zero-insertion phase: 2 for
  // factor 6, 1 for factor 2.
  struct Case { DWORD in, out, factor; size_t peak; };
  for (const Case& c : {Case{8000, 48000, 6, 257}, Case{16000, 48000, 3, 257}, Case{22050, 44100, 2, 256}}) {
    ComPtr<IMediaObject> dmo = Streaming(c.in, c.out);
    const std::vector<int16_t> y = ImpulseResponse(dmo.Get(), c.factor);
    const size_t peak = std::max_element(y.begin(), y.end()) - y.begin();
    EXPECT_TRUE(peak == c.peak || peak == c.peak + 1) << c.factor << " peak " << peak;
    EXPECT_EQ(y[c.peak], y[c.peak + 1]);  // symmetric about the pair
  }

  ComPtr<IMediaObject> fresh = Streaming(8000, 48000);
  const std::vector<int16_t> want = ImpulseResponse(fresh.Get(), 6);
  std::vector<int16_t> loud(400, 20000);
  for (int how = 0; how < 3; ++how) {
    ComPtr<IMediaObject> dmo = Streaming(8000, 48000);
    Run(dmo.Get(), loud, {400}, 6);
    if (how == 1) EXPECT_EQ(dmo->Flush(), S_OK);
    if (how == 2) EXPECT_EQ(dmo->FreeStreamingResources(), S_OK);
    const std::vector<int16_t> got = ImpulseResponse(dmo.Get(), 6);
    EXPECT_EQ(got == want, how != 0) << how;  // without either, the loud history rings on
  }
}

TEST_F(AudioProcessorTest, SmallOutputBuffersKeepTheInput) {
  std::vector<int16_t> x(400);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(i * 37 % 2000 - 1000);
  ComPtr<IMediaObject> whole = Streaming(8000, 48000);
  const std::vector<int16_t> want = Run(whole.Get(), x, {400}, 6);

  // 960 bytes of room hold 80 input samples: the 400 come out in five passes, the first four
  // marked incomplete, the input held until the last.
  ComPtr<IMediaObject> dmo = Streaming(8000, 48000);
  ComPtr<TestBuffer> in = SamplesBuffer(x.data(), x.size());
  ASSERT_EQ(dmo->ProcessInput(0, in.Get(), DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
                              1000000, 500000),
            S_OK);
  std::vector<int16_t> got;
  REFERENCE_TIME next = 1000000, total = 0;
  for (int pass = 0; pass < 5; ++pass) {
    ComPtr<TestBuffer> out = Buffer(965);
    DMO_OUTPUT_DATA_BUFFER ob{out.Get(), 0, 0, 0};
    DWORD status = 0;
    ASSERT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_OK);
    EXPECT_EQ((ob.dwStatus & kIncomplete) != 0, pass < 4) << pass;
    EXPECT_EQ(out->length_, 960u);
    EXPECT_EQ(ob.rtTimestamp, next);
    next += ob.rtTimelength;
    total += ob.rtTimelength;
    DWORD inputStatus = 0;
    dmo->GetInputStatus(0, &inputStatus);
    EXPECT_EQ(inputStatus == DMO_INPUT_STATUSF_ACCEPT_DATA, pass == 4) << pass;
    const int16_t* s = reinterpret_cast<const int16_t*>(out->bytes_.data());
    got.insert(got.end(), s, s + out->length_ / 2);
  }
  EXPECT_EQ(total, 500000);
  EXPECT_EQ(got, want);
  EXPECT_EQ(in->refs(), 1);  // the object let the buffer go

  // Room for less than one input sample: nothing written, input kept, incomplete.
  ComPtr<TestBuffer> again = SamplesBuffer(x.data(), 10);
  ASSERT_EQ(dmo->ProcessInput(0, again.Get(), 0, 0, 0), S_OK);
  ComPtr<TestBuffer> tiny = Buffer(11);
  DMO_OUTPUT_DATA_BUFFER ob{tiny.Get(), 0, 0, 0};
  DWORD status = 0;
  ASSERT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_OK);
  EXPECT_EQ(ob.dwStatus, kIncomplete);
  EXPECT_EQ(tiny->length_, 0u);
  EXPECT_EQ(dmo->ProcessInput(0, again.Get(), 0, 0, 0), DMO_E_NOTACCEPTING);
}

TEST_F(AudioProcessorTest, OutputAppendsAndTimesFollowTheInput) {
  std::vector<int16_t> x(80, 1000);
  struct Case { DWORD flags; DWORD wantStatus; };
  const Case cases[] = {
      {0, 0},
      {DMO_INPUT_DATA_BUFFERF_TIME, DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT | DMO_OUTPUT_DATA_BUFFERF_TIME},
      {DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
       DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT | DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH},
      {DMO_INPUT_DATA_BUFFERF_TIMELENGTH, 0},  // a length without a time says nothing
  };
  for (const Case& c : cases) {
    ComPtr<IMediaObject> dmo = Streaming(8000, 48000);
    ComPtr<TestBuffer> in = SamplesBuffer(x.data(), x.size());
    ASSERT_EQ(dmo->ProcessInput(0, in.Get(), c.flags, 700, 200000), S_OK);
    // The output goes after what the buffer already holds.
    ComPtr<TestBuffer> out = Buffer(3 + 960);
    out->bytes_[0] = 0xAB, out->bytes_[1] = 0xCD, out->bytes_[2] = 0xEF;
    out->length_ = 3;
    DMO_OUTPUT_DATA_BUFFER ob{out.Get(), 0, 0, 0};
    DWORD status = 0;
    ASSERT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_OK);
    EXPECT_EQ(ob.dwStatus, c.wantStatus) << c.flags;
    EXPECT_EQ(out->length_, 3u + 960u);
    EXPECT_EQ(out->bytes_[0], 0xAB);
    EXPECT_EQ(out->bytes_[2], 0xEF);
    if (c.wantStatus & DMO_OUTPUT_DATA_BUFFERF_TIME) EXPECT_EQ(ob.rtTimestamp, 700);
    if (c.wantStatus & DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH) EXPECT_EQ(ob.rtTimelength, 200000);
    // Nothing held now: no output. Every reference taken on either buffer was given back.
    EXPECT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_FALSE);
    EXPECT_EQ(in->refs(), 1);
    EXPECT_EQ(out->refs(), 1);
  }

  // An object released while it holds input lets that buffer go, once.
  {
    ComPtr<TestBuffer> held = SamplesBuffer(x.data(), x.size());
    ComPtr<IMediaObject> dmo = Streaming(8000, 48000);
    ASSERT_EQ(dmo->ProcessInput(0, held.Get(), 0, 0, 0), S_OK);
    EXPECT_EQ(held->refs(), 2);
    dmo.Reset();
    EXPECT_EQ(held->refs(), 1);
  }

  // A lone byte is no sample: it is taken and nothing comes out.
  ComPtr<IMediaObject> dmo = Streaming(8000, 48000);
  ComPtr<TestBuffer> odd = Buffer(1);
  odd->length_ = 1;
  ASSERT_EQ(dmo->ProcessInput(0, odd.Get(), 0, 0, 0), S_OK);
  ComPtr<TestBuffer> out = Buffer(64);
  DMO_OUTPUT_DATA_BUFFER ob{out.Get(), 0, 0, 0};
  DWORD status = 0;
  EXPECT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_OK);
  EXPECT_EQ(out->length_, 0u);
  EXPECT_EQ(odd->refs(), 1);
}

}  // namespace
