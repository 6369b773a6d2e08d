// The decoder set-up and the decode step of playback against a decoder that fails on request: a
// media object of this program, registered for the test thread's apartment under the decoders'
// class ids, so that the engine's set-ups on this thread create it instead of the real ones.
#include "EngineTestSupport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "CAudioDecoder.h"
#include "MediaObjectStubs.h"
#include "Sonvel.h"
#include "engine/AudioStatus.h"
#include "net/StreamFormat.h"

namespace {

constexpr HRESULT kTypeNotSet = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kTypeNotAccepted = static_cast<HRESULT>(0x80040205);

// What a test makes the double do, and what the engine did with it.
struct DecoderScript {
  HRESULT create = S_OK;        // a failure: the decoder is not installed
  HRESULT inputType = S_OK;     // SetInputType's answer
  HRESULT processInput = S_OK;  // ProcessInput's answer
  bool throwFromOutput = false;

  int created = 0;
  LONG alive = 0;
  GUID subtype{};
  DWORD sampleSize = 0;
  WAVEFORMATEX format{};
  int modes = 0;  // SetDecoderMode calls
  UINT32 modeCodec = 99;
  UINT32 modeBlockBytes = 0;
  int decoded = 0;  // parts through ProcessOutput
};

// "Decodes" each byte to one 16-bit sample; nothing here is checked against a codec.
class DoubleDecoder final : public MediaObjectStubs, public IAudioDecoderMode {
 public:
  DoubleDecoder(DecoderScript* script, const IID& creationIid) : script_(script), creationIid_(creationIid) {
    InterlockedIncrement(&script_->alive);
  }
  ~DoubleDecoder() { InterlockedDecrement(&script_->alive); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMediaObject || iid == creationIid_)
      *out = static_cast<IMediaObject*>(this);
    else if (iid == __uuidof(IAudioDecoderMode))
      *out = static_cast<IAudioDecoderMode*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE SetDecoderMode(UINT32 codec, UINT32 blockBytes) override {
    ++script_->modes;
    script_->modeCodec = codec;
    script_->modeBlockBytes = blockBytes;
    return S_OK;
  }

  STDMETHODIMP SetInputType(DWORD, const DMO_MEDIA_TYPE* t, DWORD) override {
    if (script_->inputType != S_OK) return script_->inputType;
    script_->subtype = t->subtype;
    script_->sampleSize = t->lSampleSize;
    if (t->pbFormat != nullptr && t->cbFormat >= sizeof(WAVEFORMATEX))
      std::memcpy(&script_->format, t->pbFormat, sizeof(WAVEFORMATEX));
    input_ = *t;
    input_.pbFormat = nullptr;
    input_.cbFormat = 0;
    return S_OK;
  }
  STDMETHODIMP GetInputCurrentType(DWORD, DMO_MEDIA_TYPE* t) override {
    *t = input_;
    return S_OK;
  }
  STDMETHODIMP GetOutputCurrentType(DWORD, DMO_MEDIA_TYPE* t) override {
    if (!outputSet_) return kTypeNotSet;
    *t = DMO_MEDIA_TYPE{};
    return S_OK;
  }
  STDMETHODIMP SetOutputType(DWORD, const DMO_MEDIA_TYPE*, DWORD) override {
    outputSet_ = true;
    return S_OK;
  }
  STDMETHODIMP ProcessInput(DWORD, IMediaBuffer* buffer, DWORD, REFERENCE_TIME, REFERENCE_TIME) override {
    if (script_->processInput != S_OK) return script_->processInput;
    BYTE* data = nullptr;
    buffer->GetBufferAndLength(&data, &pending_);
    return S_OK;
  }
  STDMETHODIMP ProcessOutput(DWORD, DWORD, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    if (script_->throwFromOutput) throw std::runtime_error("decoder fault");
    BYTE* data = nullptr;
    DWORD length = 0, room = 0;
    buffers[0].pBuffer->GetBufferAndLength(&data, &length);
    buffers[0].pBuffer->GetMaxLength(&room);
    const DWORD bytes = std::min<DWORD>(pending_ * 2, room);
    std::memset(data, 0x11, bytes);
    buffers[0].pBuffer->SetLength(bytes);
    *status = 0;
    ++script_->decoded;
    return S_OK;
  }

  STDMETHODIMP GetStreamCount(DWORD* in, DWORD* out) override { return *in = *out = 1, S_OK; }

 private:
  LONG refs_ = 1;
  DecoderScript* script_;
  IID creationIid_;
  DMO_MEDIA_TYPE input_{};
  bool outputSet_ = false;
  DWORD pending_ = 0;
};

// Registered for this apartment only while it lives.
class DoubleClass final : public IClassFactory {
 public:
  DoubleClass(const CLSID& clsid, const IID& creationIid) : creationIid_(creationIid) {
    EXPECT_EQ(CoRegisterClassObject(clsid, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
  }
  ~DoubleClass() { CoRevokeClassObject(cookie_); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID iid, void** out) override {
    *out = nullptr;
    if (script.create != S_OK) return script.create;
    ++script.created;
    DoubleDecoder* decoder = new DoubleDecoder(&script, creationIid_);
    const HRESULT hr = decoder->QueryInterface(iid, out);
    decoder->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  DecoderScript script;

 private:
  IID creationIid_;
  DWORD cookie_ = 0;
};

WORD TagOf(const GUID& subtype) { return static_cast<WORD>(subtype.Data1); }

class DecoderSetupTest : public EngineTest {
 protected:
  HRESULT Announce(AudioDataHandler& engine, LONG code, LONG sampleSize = 240) {
    const LONG rate = 8000, bits = 16;
    return engine.Setup(&code, &rate, &bits, &sampleSize);
  }
  void Part(AudioDataHandler& engine, BYTE fill = 0x55, ULONG length = 240) {
    std::string part(length, static_cast<char>(fill));
    engine.OnPart(reinterpret_cast<BYTE*>(&part[0]), &length);
  }

  DoubleClass g7xx_{CLSID_AudioDecoder, IID_IAudioDecoder};
  DoubleClass aac_{CLSID_AacDecoder, IID_AacDecoderControl};
};

// The header text (a reader's slot 2, or a part's first bytes) chooses the decoder by its content
// type, or by the configured encoding when it names none.
TEST_F(DecoderSetupTest, HeaderTextChoosesTheDecoderAndItsInputType) {
  struct Case {
    const char* header;
    int32_t encoding;  // configured
    bool aac;
    WORD tag;
    DWORD sampleSize;
    DWORD rate;
    UINT32 codec;  // handed to the G.7xx decoder's mode
  } cases[] = {
      {"Content-Type: audio/mpeg4-generic;config=1408;bitrate=16000", kEncodingUlaw, true, 0x00FF, 256, 16000, 0},
      {"Content-Type: audio/G726-32", kEncodingG726_32, false, 0x01EF, 240, 8000, kCodecUlaw},
      {"Content-Type: audio/basic", kEncodingG726_32, false, 0x0007, 240, 8000, kCodecUlaw},
      {"Content-Type: audio/32KADPCM", kEncodingUlaw, false, 0x0014, 240, 8000, kCodecAdpcm32},
      {"Content-Type: audio/G723", kEncodingUlaw, false, 0x0040, 240, 8000, kCodecAdpcm24},
      {"no type here", kEncodingUlaw, false, 0x0007, 240, 8000, kCodecUlaw},
      {"no type here", kEncodingG726_32, false, 0x0014, 240, 8000, kCodecAdpcm32},
      {"no type here", kEncodingG726_24, false, 0x0040, 240, 8000, kCodecAdpcm24},
      {"no type here", kEncodingAac, true, 0x00FF, 240, 8000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ", configured " + std::to_string(c.encoding));
    g7xx_.script = DecoderScript{};
    aac_.script = DecoderScript{};
    AudioEngineHandle engine = NewEngine();
    engine->CurrentConfig().encodingType = c.encoding;
    ASSERT_EQ(engine->Setup(std::string(c.header)), S_OK);
    EXPECT_TRUE(engine->DecoderReady());
    const DecoderScript& made = c.aac ? aac_.script : g7xx_.script;
    EXPECT_EQ(made.created, 1);
    EXPECT_EQ((c.aac ? g7xx_ : aac_).script.created, 0);
    EXPECT_EQ(TagOf(made.subtype), c.tag);
    EXPECT_EQ(made.sampleSize, c.sampleSize);
    EXPECT_EQ(made.format.nChannels, 1u);
    EXPECT_EQ(made.format.nSamplesPerSec, c.rate);
    EXPECT_EQ(made.format.wBitsPerSample, 16u);
    EXPECT_EQ(engine->WaveOutFormat().nSamplesPerSec, c.rate);
    if (c.aac) {
      EXPECT_EQ(made.modes, 0);
    } else {
      EXPECT_EQ(made.modes, 1);
      EXPECT_EQ(made.modeCodec, c.codec);
      EXPECT_EQ(made.modeBlockBytes, 480u);
    }
    engine->CloseSpeaker();
    EXPECT_EQ(made.alive, 0) << "the decoder goes with the speaker";
  }
}

// A-law is not decoded on receive: a set-up for it makes nothing, and each later part tries again,
// so a configuration that changes meanwhile is taken up.
TEST_F(DecoderSetupTest, ConfiguredAlawMakesNoDecoderAndEveryPartTriesAgain) {
  AudioEngineHandle engine = NewEngine();
  engine->CurrentConfig().encodingType = kEncodingAlaw;
  EXPECT_EQ(engine->Setup(std::string("no type here")), E_FAIL);
  Part(*engine);
  EXPECT_FALSE(engine->DecoderReady());
  EXPECT_EQ(g7xx_.script.created + aac_.script.created, 0);
  EXPECT_EQ(engine->Counters().played, 0);

  engine->CurrentConfig().encodingType = kEncodingUlaw;
  Part(*engine);
  EXPECT_TRUE(engine->DecoderReady());
  EXPECT_EQ(TagOf(g7xx_.script.subtype), 0x0007);
  EXPECT_EQ(g7xx_.script.decoded, 1) << "the part that set the decoder up is played too";
  engine->CloseSpeaker();
}

TEST_F(DecoderSetupTest, MissingOrRefusingDecoder) {
  // Not installed: through an announcement the failure is reported and returned, and the next
  // announcement tries again.
  {
    g7xx_.script = DecoderScript{};
    g7xx_.script.create = REGDB_E_CLASSNOTREG;
    AudioEngineHandle engine = NewEngine();
    EXPECT_EQ(Announce(*engine, PartContentMulaw), AUDIO_E_DECODER_MISSING);
    EXPECT_EQ(Announce(*engine, PartContentMulaw), AUDIO_E_DECODER_MISSING);
    const std::vector<Report> reports = owner_.Reports();
    ASSERT_EQ(reports.size(), 2u);
    for (const Report& r : reports) {
      EXPECT_EQ(r.code, AUDIO_E_DECODER_MISSING);
      EXPECT_EQ(r.messageId, 124u);
      EXPECT_EQ(r.captionId, 124u);
    }
    EXPECT_FALSE(engine->DecoderReady());
    // Through a header text it ends the reader's delivery thread: the failure is thrown, and the
    // stream is over.
    owner_.Clear();
    EXPECT_THROW(engine->Setup(std::string("Content-Type: audio/basic")), HRESULT);
    EXPECT_TRUE(engine->StreamEnded());
    EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_DECODER_MISSING});
  }

  // A refused input type is returned; the decoder made for it is released by the next set-up.
  owner_.Clear();
  g7xx_.script = DecoderScript{};
  g7xx_.script.inputType = kTypeNotAccepted;
  AudioEngineHandle engine = NewEngine();
  EXPECT_EQ(Announce(*engine, PartContentG726_32), kTypeNotAccepted);
  EXPECT_FALSE(engine->DecoderReady());
  EXPECT_EQ(g7xx_.script.alive, 1);
  g7xx_.script.inputType = S_OK;
  EXPECT_EQ(Announce(*engine, PartContentG726_32, 120), S_OK);
  EXPECT_EQ(g7xx_.script.created, 2);
  EXPECT_EQ(g7xx_.script.alive, 1);
  EXPECT_EQ(TagOf(g7xx_.script.subtype), 0x02EF);
  EXPECT_EQ(g7xx_.script.modeCodec, static_cast<UINT32>(kCodecAdpcm32));
  EXPECT_EQ(g7xx_.script.modeBlockBytes, 480u) << "120 bytes of G.726-32 decode to 480";
  EXPECT_TRUE(owner_.Codes().empty());
  engine->CloseSpeaker();
  EXPECT_EQ(g7xx_.script.alive, 0);
}

// A part the decoder refuses is dropped and the decoder kept; a decoder that throws ends the stream,
// empties the queue and is released.
TEST_F(DecoderSetupTest, DecodeFailuresOfAPart) {
  AudioEngineHandle engine = NewEngine();
  ASSERT_EQ(Announce(*engine, PartContentMulaw), S_OK);
  g7xx_.script.processInput = E_FAIL;
  Part(*engine);
  EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_STREAM_STOPPED});
  EXPECT_EQ(engine->Counters().played, 0);
  EXPECT_TRUE(engine->DecoderReady());

  owner_.Clear();
  g7xx_.script.processInput = S_OK;
  Part(*engine);
  EXPECT_EQ(engine->Counters().played, 1) << "the decoder kept decodes the next part";
  EXPECT_TRUE(owner_.Codes().empty());

  g7xx_.script.throwFromOutput = true;
  Part(*engine);
  EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_STREAM_STOPPED});
  EXPECT_TRUE(engine->StreamEnded());
  EXPECT_FALSE(engine->DecoderReady());
  EXPECT_EQ(engine->Counters().queued, 0);
  EXPECT_EQ(g7xx_.script.alive, 0);
  engine->CloseSpeaker();
}

// The reader's final empty part: reported as the stream's end unless the reader set the end flag
// or the server is in transmit-only mode (whose report does not reach the host); the decoder goes.
TEST_F(DecoderSetupTest, FinalPartOfAStream) {
  struct Case {
    const char* name;
    bool singlepart;
    BOOL end;
    int32_t duplex;
    std::vector<HRESULT> reports;
  } cases[] = {
      {"multipart", false, FALSE, kDuplexFull, {AUDIO_E_STREAM_STARTED}},
      {"single-part", true, FALSE, kDuplexFull, {AUDIO_E_STREAM_STARTED}},
      {"single-part with the end flag", true, TRUE, kDuplexFull, {}},
      {"transmit only", false, FALSE, kDuplexTransmitOnly, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.Clear();
    AudioEngineHandle engine = NewEngine();
    engine->CurrentConfig().duplexMode = c.duplex;
    ASSERT_EQ(Announce(*engine, PartContentMulaw), S_OK);
    ASSERT_EQ(g7xx_.script.alive, 1);
    ULONG none = 0;
    if (c.singlepart)
      engine->OnPart(nullptr, &none, c.end);
    else
      engine->OnPart(nullptr, &none);
    EXPECT_EQ(owner_.Codes(), c.reports);
    EXPECT_TRUE(engine->StreamEnded());
    EXPECT_FALSE(engine->DecoderReady());
    EXPECT_EQ(g7xx_.script.alive, 0);
    engine->CloseSpeaker();
  }
}

}  // namespace
