// The decoder through IMediaObject, the way the engine drives it: output byte for byte equal to
// the codec's own, with the time stamps and durations of the input.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "DecoderTestSupport.h"

namespace {

// Tests compare dwStatus with a full combination of these bits, so an unexpected extra flag fails
// just as a missing one does.
constexpr DWORD kSync = DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT, kTime = DMO_OUTPUT_DATA_BUFFERF_TIME,
                kLength = DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH, kIncomplete = DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;

// Each test works on one decoder held through two pointers, object_ and mo_, which each own a
// reference. Both have to go before the object can be destroyed. A test calls SetTypes before it
// feeds data.
class DecoderMediaObject : public ::testing::Test {
 protected:
  // GoogleTest runs this before each test, and tests that loop over cases call it again to swap in
  // a new decoder with no types set and no input held.
  void SetUp() override {
    object_ = NewDecoder();
    mo_ = As<IMediaObject>(object_);
    ASSERT_TRUE(mo_);
  }
  // The format blocks are freed before data is processed, so the decoding tests also depend on the
  // decoder not reading these structures later.
  void SetTypes(WORD tag) {
    DMO_MEDIA_TYPE in = DmoTypeOf(CodedShape(tag)), out = DmoTypeOf(PcmShape());
    ASSERT_EQ(mo_->SetInputType(0, &in, 0), S_OK);
    ASSERT_EQ(mo_->SetOutputType(0, &out, 0), S_OK);
    MoFreeMediaType(&in);
    MoFreeMediaType(&out);
  }
  // Clearing the result first keeps the status and times of an earlier call from satisfying a
  // later check. The buffer pointer is lent for the call; no reference is added here, which lets
  // tests count what the decoder itself keeps.
  HRESULT Output(OwnedBuffer& out, DMO_OUTPUT_DATA_BUFFER* result) {
    *result = DMO_OUTPUT_DATA_BUFFER{};
    result->pBuffer = out.Get();
    DWORD status = 0;
    return mo_->ProcessOutput(0, 1, result, &status);
  }
  ComPtr<IUnknown> object_;
  ComPtr<IMediaObject> mo_;
};

struct CodecCase {
  WORD tag;
  uint32_t codec;
  // Output is 16-bit samples. Mu-law has one sample per byte: 240 * 2 = 480. G.726-32 has 4 bits
  // per sample: 480 samples, 960 bytes. G.726-24 has 3 bits: 1920 / 3 = 640 samples, 1280 bytes.
  DWORD decodedBytes;  // of 240 input bytes
};
const CodecCase kCodecs[] = {
    {0x0007, kCodecUlaw, 480}, {0x0014, kCodecAdpcm32, 960}, {0x0040, kCodecAdpcm24, 1280},
    {0x01EF, kCodecUlaw, 480}, {0x02EF, kCodecAdpcm32, 960}, {0x03EF, kCodecAdpcm24, 1280},
};

TEST_F(DecoderMediaObject, Decodes240BytesOfEachCodecLikeTheCodecItself) {
  for (const CodecCase& c : kCodecs) {
    // A new object is needed per codec, because a decoder that has an input type refuses a
    // different one until the first is cleared.
    SetUp();
    SetTypes(c.tag);
    std::vector<BYTE> input = TestBytes(240, c.tag);
    OwnedBuffer in(input);
    // Times are in 100 ns units: the start is 0.5 s and the duration 30 ms. That duration matches
    // the decoded length for mu-law only; 960 bytes of PCM last 60 ms. Expecting 300000 for each
    // codec shows that a fully delivered output carries the input's duration, not one computed
    // from its size.
    ASSERT_EQ(mo_->ProcessInput(0, in.Get(), DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
                                5000000, 300000),
              S_OK);
    // Starts at 1, the value of the accept flag, so the zero expected below has to be written by
    // the call.
    DWORD flags = 1;
    mo_->GetInputStatus(0, &flags);
    EXPECT_EQ(flags, 0u) << "holds the input";
    EXPECT_EQ(in.OtherRefs(), 1u) << "one reference while held";
    OwnedBuffer out(2480);
    DMO_OUTPUT_DATA_BUFFER result;
    ASSERT_EQ(Output(out, &result), S_OK);
    EXPECT_EQ(in.OtherRefs(), 0u) << "given back once decoded";
    EXPECT_EQ(out.OtherRefs(), 0u);
    EXPECT_EQ(out.Content(), ReferenceDecode(c.codec, input)) << "tag " << c.tag;
    EXPECT_EQ(out.Content().size(), c.decodedBytes);
    EXPECT_EQ(result.dwStatus, kSync | kTime | kLength);
    EXPECT_EQ(result.rtTimestamp, 5000000);
    EXPECT_EQ(result.rtTimelength, 300000);
    EXPECT_EQ(Output(out, &result), S_FALSE) << "the input was consumed";
    mo_->GetInputStatus(0, &flags);
    EXPECT_EQ(flags, static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA));
    REFERENCE_TIME latency = 0;
    mo_->GetInputMaxLatency(0, &latency);
    EXPECT_EQ(latency, 300000);
  }
}

TEST_F(DecoderMediaObject, AppendsAfterWhatTheOutputBufferHolds) {
  SetTypes(0x0007);
  std::vector<BYTE> input = TestBytes(240);
  OwnedBuffer in(input);
  ASSERT_EQ(mo_->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
  // The buffer starts with 100 bytes of content. Decoding must leave them in place and extend the
  // length: 100 + 480 = 580.
  OwnedBuffer out(2480, 100);
  DMO_OUTPUT_DATA_BUFFER result;
  ASSERT_EQ(Output(out, &result), S_OK);
  EXPECT_EQ(out.Content().size(), 580u);
  EXPECT_EQ(out.Content(100), ReferenceDecode(kCodecUlaw, input));
  EXPECT_EQ(result.dwStatus, kSync) << "no time stamp or duration came in";
}

TEST_F(DecoderMediaObject, AnEmptyInputIsNotHeld) {
  SetTypes(0x0007);
  // Room for 16 bytes but none filled in. The input is accepted with S_OK, yet the next output
  // call has nothing to deliver.
  OwnedBuffer empty(16);
  ASSERT_EQ(mo_->ProcessInput(0, empty.Get(), 0, 0, 0), S_OK);
  OwnedBuffer out(2480);
  DMO_OUTPUT_DATA_BUFFER result;
  EXPECT_EQ(Output(out, &result), S_FALSE);
}

// What does not fit stays held: the output is marked incomplete, the rest comes with the next
// calls, and the time stamps move on by what was delivered.
TEST_F(DecoderMediaObject, AnOutputThatDoesNotFitIsDeliveredOverSeveralCalls) {
  struct Case {
    WORD tag;
    uint32_t codec;
    // Output room per call, smaller than the decoded size each time. Mu-law's 480 bytes come as
    // 300 and then 180. For G.726-24, 40 bytes hold two whole 16-byte blocks, so delivery in whole
    // blocks takes 1280 / 32 = 40 calls.
    DWORD space;
  } cases[] = {{0x0007, kCodecUlaw, 300}, {0x0014, kCodecAdpcm32, 100}, {0x0040, kCodecAdpcm24, 40}};
  for (const Case& c : cases) {
    SetUp();
    SetTypes(c.tag);
    std::vector<BYTE> input = TestBytes(240, c.space);
    const std::vector<BYTE> expected = ReferenceDecode(c.codec, input);
    // One byte lasts 10,000,000 / 16,000 = 625 units of 100 ns, so 480 bytes give 300000. With a
    // duration that matches the size exactly, the pieces can be checked without rounding.
    const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(expected.size()) * 625;  // 16000 bytes a second
    OwnedBuffer in(input);
    ASSERT_EQ(mo_->ProcessInput(0, in.Get(), DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH, 1000,
                                duration),
              S_OK);
    std::vector<BYTE> all;
    REFERENCE_TIME expectedTime = 1000, totalLength = 0;
    for (int call = 0;; ++call) {
      // Bounds the loop: a decoder that kept returning S_OK would fail here instead of hanging the
      // test run.
      ASSERT_LT(call, 100);
      // A new buffer per call, so its content is this call's piece alone.
      OwnedBuffer out(c.space);
      DMO_OUTPUT_DATA_BUFFER result;
      HRESULT hr = Output(out, &result);
      if (hr == S_FALSE) break;
      ASSERT_EQ(hr, S_OK);
      std::vector<BYTE> chunk = out.Content();
      ASSERT_FALSE(chunk.empty());
      EXPECT_EQ(out.OtherRefs(), 0u);
      // The input must be released by the call that delivers the last piece, not by the S_FALSE
      // call after it.
      EXPECT_EQ(in.OtherRefs(), (result.dwStatus & kIncomplete) ? 1u : 0u) << "held while output remains";
      all.insert(all.end(), chunk.begin(), chunk.end());
      // For mu-law the first piece has time stamp 1000 and length 300 * 625 = 187500; the second
      // starts at 188500 and lasts 112500, which adds up to 300000.
      EXPECT_EQ(result.rtTimestamp, expectedTime);
      expectedTime += result.rtTimelength;
      totalLength += result.rtTimelength;
      EXPECT_EQ(result.rtTimelength, static_cast<REFERENCE_TIME>(chunk.size()) * 625);
      // Decided by the bytes collected so far, so the incomplete flag must be gone on the very
      // call that finishes the output.
      bool last = all.size() == expected.size();
      EXPECT_EQ(result.dwStatus, kSync | kTime | kLength | (last ? 0 : kIncomplete)) << "call " << call;
    }
    EXPECT_EQ(all, expected) << "tag " << c.tag;
    EXPECT_EQ(totalLength, duration);
  }
}

TEST_F(DecoderMediaObject, AnOutputWithoutRoomForOneBlockFailsAndKeepsTheInput) {
  SetTypes(0x0040);  // G.726-24 decodes 3 bytes to 16
  std::vector<BYTE> input = TestBytes(240);
  OwnedBuffer in(input);
  ASSERT_EQ(mo_->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
  // One byte short of a block: 3 input bytes are 24 bits, 8 samples, 16 bytes of output.
  OwnedBuffer tiny(15);
  DMO_OUTPUT_DATA_BUFFER result;
  // E_FAIL tells a buffer that is too small from S_FALSE, which means there is no input to decode.
  EXPECT_EQ(Output(tiny, &result), E_FAIL);
  EXPECT_TRUE(tiny.Content().empty());
  EXPECT_EQ(tiny.OtherRefs(), 0u) << "a failed call gives the output buffer back too";
  EXPECT_EQ(in.OtherRefs(), 1u);
  OwnedBuffer out(2480);
  ASSERT_EQ(Output(out, &result), S_OK);
  // Equality from the first byte shows that the failed call consumed no input and did not advance
  // the adaptive state.
  EXPECT_EQ(out.Content(), ReferenceDecode(kCodecAdpcm24, input));
}

TEST_F(DecoderMediaObject, FlushRestartsTheAdaptiveDecoder) {
  SetTypes(0x0014);
  std::vector<BYTE> a = TestBytes(120, 5), b = TestBytes(120, 6);
  // EXPECT is used because the ASSERT macros return without a value, which a lambda that returns
  // the decoded bytes cannot do.
  auto decode = [&](const std::vector<BYTE>& part) {
    OwnedBuffer in(part), out(2480);
    DMO_OUTPUT_DATA_BUFFER result;
    EXPECT_EQ(mo_->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
    EXPECT_EQ(Output(out, &result), S_OK);
    return out.Content();
  };
  const std::vector<BYTE> continued = ReferenceDecode(kCodecAdpcm32, {a, b});
  decode(a);
  // The 120 bytes of a decode to 480, so the part belonging to b starts at offset 480. It depends
  // on the predictor state that a left behind.
  EXPECT_EQ(decode(b), std::vector<BYTE>(continued.begin() + 480, continued.end()))
      << "without a flush the stream continues";
  ASSERT_EQ(mo_->Flush(), S_OK);
  EXPECT_EQ(decode(b), ReferenceDecode(kCodecAdpcm32, b)) << "after a flush it starts afresh";

  // Second half: the input is still waiting when Flush is called, and its reference must be gone
  // at once, without another output call.
  OwnedBuffer in(a);
  ASSERT_EQ(mo_->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
  ASSERT_EQ(mo_->Flush(), S_OK);
  EXPECT_EQ(in.OtherRefs(), 0u);
  OwnedBuffer out(2480);
  DMO_OUTPUT_DATA_BUFFER result;
  EXPECT_EQ(Output(out, &result), S_FALSE) << "a flush drops the held input";
}

// Held input goes back once however the object lets it go: freeing the streaming resources,
// clearing a type, or the last release of the object.
TEST_F(DecoderMediaObject, HeldInputIsGivenBackOnEveryWayOut) {
  const std::vector<BYTE> input = TestBytes(240);
  for (int way = 0; way < 3; ++way) {
    SetUp();
    SetTypes(0x0007);
    // Declared outside the decoder's ownership, so the buffer outlives the object and its count
    // can still be read after the last release.
    OwnedBuffer in(input);
    ASSERT_EQ(mo_->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
    ASSERT_EQ(in.OtherRefs(), 1u);
    if (way == 0) EXPECT_EQ(mo_->FreeStreamingResources(), S_OK);
    if (way == 1) EXPECT_EQ(mo_->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
    // Dropping one pointer would leave the object alive through the other and the input still
    // held.
    if (way == 2) {
      mo_.Reset();
      object_.Reset();
    }
    EXPECT_EQ(in.OtherRefs(), 0u) << "way " << way;
  }
}

TEST_F(DecoderMediaObject, ReportsItsSizesAndInterfaces) {
  SetTypes(0x0007);
  // The nines are values the calls must overwrite: the expected lookahead of 0 and alignment of 1
  // cannot come from untouched variables.
  DWORD size = 0, lookahead = 9, alignment = 9, flags = 0;
  ASSERT_EQ(mo_->GetInputSizeInfo(0, &size, &lookahead, &alignment), S_OK);
  EXPECT_EQ(size, 240u);
  EXPECT_EQ(lookahead, 0u);
  ASSERT_EQ(mo_->GetOutputSizeInfo(0, &size, &alignment), S_OK);
  EXPECT_EQ(size, 0xAAAAu);
  EXPECT_EQ(alignment, 1u);
  ASSERT_EQ(mo_->GetInputStreamInfo(0, &flags), S_OK);
  EXPECT_EQ(flags, 5u);
  EXPECT_EQ(mo_->Discontinuity(0), S_OK);
  DWORD inputs = 0, outputs = 0;
  ASSERT_EQ(mo_->GetStreamCount(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs + outputs, 2u);

  for (const IID& iid : {IID_IAudioDecoder, IID_IDispatch, IID_ISupportErrorInfo, IID_IConnectionPointContainer,
                         IID_IMediaObject, IID_IMFTransform, IID_IMarshal, __uuidof(IAudioDecoderMode)}) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(object_->QueryInterface(iid, reinterpret_cast<void**>(p.Receive())), S_OK);
  }
  ComPtr<IUnknown> none;
  EXPECT_EQ(object_->QueryInterface(IID_IPersist, reinterpret_cast<void**>(none.Receive())), E_NOINTERFACE);
  ComPtr<ISupportErrorInfo> errors = As<ISupportErrorInfo>(object_);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IAudioDecoder), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IMediaObject), S_FALSE);
  // The container interface is present, but asking it for an IDispatch connection point is
  // answered with an error, so callers cannot subscribe to events that way.
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(As<IConnectionPointContainer>(object_)->FindConnectionPoint(IID_IDispatch, point.Receive()),
            CONNECT_E_NOCONNECTION);
  EXPECT_EQ(As<IAudioDecoderMode>(object_)->SetDecoderMode(kCodecAdpcm24, 1280), S_OK);
}

}  // namespace

namespace {

// The aggregated free-threaded marshaler hands another apartment the object itself, not a proxy.
TEST(DecoderThreading, AnotherApartmentGetsTheObjectItself) {
  // COM has to be initialised on this thread before the object is marshaled. The inner block ends
  // before CoUninitialize, so the smart pointer releases the decoder while COM is still up.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    ComPtr<IMediaObject> mo = As<IMediaObject>(NewDecoder());
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IMediaObject, mo.Get(), &stream), S_OK);
    IMediaObject* received = nullptr;
    HRESULT hr = E_FAIL;
    std::thread apartment([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      // This call also releases the stream, which is why it is a raw pointer with no Release of
      // its own.
      hr = CoGetInterfaceAndReleaseStream(stream, IID_IMediaObject, reinterpret_cast<void**>(&received));
      CoUninitialize();
    });
    // After the join, hr and received can be read without a race. The other apartment has ended by
    // then, so using received here relies on it being a direct pointer.
    apartment.join();
    ASSERT_EQ(hr, S_OK);
    // Standard marshaling would give the single-threaded apartment a proxy at a different address.
    EXPECT_EQ(received, mo.Get());
    received->Release();
  }
  CoUninitialize();
}

}  // namespace
