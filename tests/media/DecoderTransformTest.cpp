// The decoder through IMFTransform with Media Foundation's own samples and buffers.
#include <windows.h>
#include <mferror.h>

#include <gtest/gtest.h>

#include "DecoderTestSupport.h"

namespace {

// The tests compare against these exact values, so a call that fails with some other code still
// fails the test. The cast gives each unsigned literal the signed type the transform's methods
// return.
constexpr HRESULT kNotAccepting = static_cast<HRESULT>(0xC00D36B5);
constexpr HRESULT kNeedMoreInput = static_cast<HRESULT>(0xC00D6D72);
constexpr HRESULT kTypeNotSet = static_cast<HRESULT>(0xC00D6D60);
constexpr HRESULT kNoMoreTypes = static_cast<HRESULT>(0xC00D36B9);
constexpr HRESULT kTypeWhileHeld = static_cast<HRESULT>(0xC00D36B4);
constexpr HRESULT kNullType = static_cast<HRESULT>(0xC00D36BD);
constexpr HRESULT kBufferTooSmall = static_cast<HRESULT>(0xC00D36B1);

class DecoderTransform : public ::testing::Test {
 protected:
  // Media Foundation has to be started before the types and samples are made. The IUnknown from
  // NewDecoder is a temporary that ends with its statement, which leaves mft_ as the test's only
  // hold on the decoder.
  void SetUp() override {
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET), S_OK);
    mft_ = As<IMFTransform>(NewDecoder());
    ASSERT_TRUE(mft_);
  }
  // The transform may still hold Media Foundation types and a sample, so it goes before the
  // platform is shut down.
  void TearDown() override {
    mft_.Reset();
    MFShutdown();
  }
  // Each temporary type lives until its full statement ends, long enough for the call; after that
  // only the transform's own reference keeps it. A failed ASSERT here leaves this helper, not the
  // test that called it.
  void SetTypes(const WaveShape& input) {
    ASSERT_EQ(mft_->SetInputType(0, MfTypeOf(input).Get(), 0), S_OK);
    ASSERT_EQ(mft_->SetOutputType(0, MfTypeOf(PcmShape()).Get(), 0), S_OK);
  }
  // Passes one entry for stream 0. The entry only borrows the sample, so the caller's reference
  // count is unchanged by the wrapper itself.
  HRESULT Output(IMFSample* out) {
    MFT_OUTPUT_DATA_BUFFER entry{};
    entry.pSample = out;
    DWORD status = 77;
    return mft_->ProcessOutput(0, 1, &entry, &status);
  }
  // The start value 99 is neither of the expected answers, 0 and 1, so a call that writes nothing
  // cannot pass for a real status.
  DWORD OutputStatus() {
    DWORD flags = 99;
    mft_->GetOutputStatus(&flags);
    return flags;
  }
  ComPtr<IMFTransform> mft_;
};

TEST_F(DecoderTransform, OffersOneTypeOnEachSide) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(mft_->GetInputAvailableType(0, 0, type.Receive()), S_OK);
  GUID subtype;
  UINT32 sampleSize = 0;
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  type->GetUINT32(MF_MT_SAMPLE_SIZE, &sampleSize);
  EXPECT_TRUE(IsEqualGUID(subtype, AudioSubtypeFromTag(0x0007)));
  EXPECT_EQ(sampleSize, 240u);
  // Detach empties the pointer without releasing, so the explicit Release is the only one and its
  // result shows whether the decoder kept a reference.
  EXPECT_EQ(type.Detach()->Release(), 0u) << "the caller's one release frees it";
  EXPECT_EQ(mft_->GetInputAvailableType(0, 1, type.Receive()), kNoMoreTypes);
  EXPECT_EQ(mft_->GetInputAvailableType(0, 0, nullptr), E_INVALIDARG);
  ASSERT_EQ(mft_->GetOutputAvailableType(0, 0, type.Receive()), S_OK);
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  EXPECT_TRUE(IsEqualGUID(subtype, MEDIASUBTYPE_PcmTag));
  // The offered type must be accepted unchanged, here even before any input type is set.
  EXPECT_EQ(mft_->SetOutputType(0, type.Get(), 0), S_OK);
  EXPECT_EQ(mft_->GetOutputAvailableType(0, 1, type.Receive()), kNoMoreTypes);
}

TEST_F(DecoderTransform, TypesAreNeededFirstAndFixedWhileASampleIsHeld) {
  MFT_INPUT_STREAM_INFO info{};
  EXPECT_EQ(mft_->GetInputStreamInfo(0, &info), kTypeNotSet);
  ComPtr<IMFMediaType> current;
  EXPECT_EQ(mft_->GetInputCurrentType(0, current.Receive()), kTypeNotSet);
  EXPECT_EQ(mft_->SetInputType(0, nullptr, 0), kNullType);
  EXPECT_EQ(mft_->SetInputType(1, MfTypeOf(CodedShape(7)).Get(), 0), static_cast<HRESULT>(0xC00D36B3));

  ComPtr<IMFSample> sample = SampleWith(TestBytes(240));
  ASSERT_EQ(mft_->SetInputType(0, MfTypeOf(CodedShape(7)).Get(), 0), S_OK);
  EXPECT_EQ(mft_->ProcessInput(0, sample.Get(), 0), kNotAccepting) << "no output type yet";
  ASSERT_EQ(mft_->SetOutputType(0, MfTypeOf(PcmShape()).Get(), 0), S_OK);
  ASSERT_EQ(mft_->GetInputStreamInfo(0, &info), S_OK);
  EXPECT_EQ(info.cbSize, 240u);
  EXPECT_EQ(info.dwFlags, 5u);

  // Nonzero flags are refused without taking the sample: the same sample goes in on the next line.
  EXPECT_EQ(mft_->ProcessInput(0, sample.Get(), 1), E_INVALIDARG);
  ASSERT_EQ(mft_->ProcessInput(0, sample.Get(), 0), S_OK);
  EXPECT_EQ(OutputStatus(), 1u);
  // With one sample held the output side reports 1 and the input side 0, so there is room for a
  // single sample. The start value 9 shows that the call really wrote the 0.
  DWORD inputFlags = 9;
  mft_->GetInputStatus(0, &inputFlags);
  EXPECT_EQ(inputFlags, 0u);
  EXPECT_EQ(mft_->ProcessInput(0, sample.Get(), 0), kNotAccepting);
  EXPECT_EQ(mft_->SetInputType(0, MfTypeOf(CodedShape(7)).Get(), 0), kTypeWhileHeld);

  EXPECT_EQ(mft_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  EXPECT_EQ(OutputStatus(), 0u);
  EXPECT_EQ(RefCount(sample.Get()), 1u) << "a flush gives the sample back";
  // No type is set again in between, so this also shows that a flush drops the sample but keeps
  // both types.
  EXPECT_EQ(mft_->ProcessInput(0, sample.Get(), 0), S_OK) << "accepts again after a flush";
}

// The transform holds one reference on each type it keeps and on the sample it holds, hands out a
// reference of the caller's own for a current type, and gives all back at its last release.
TEST_F(DecoderTransform, HoldsOneReferenceOnEachTypeAndTheSample) {
  ComPtr<IMFMediaType> input = MfTypeOf(CodedShape(7)), output = MfTypeOf(PcmShape());
  ASSERT_EQ(mft_->SetInputType(0, input.Get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
  EXPECT_EQ(RefCount(input.Get()), 1u) << "a test keeps nothing";
  ASSERT_EQ(mft_->SetInputType(0, input.Get(), 0), S_OK);
  ASSERT_EQ(mft_->SetOutputType(0, output.Get(), 0), S_OK);
  EXPECT_EQ(RefCount(input.Get()), 2u);
  EXPECT_EQ(RefCount(output.Get()), 2u);
  {
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(mft_->GetInputCurrentType(0, current.Receive()), S_OK);
    EXPECT_EQ(current.Get(), input.Get());
    // Three references: the test's own, the transform's, and the one handed out in current, which
    // ends with this block.
    EXPECT_EQ(RefCount(input.Get()), 3u);
  }
  ComPtr<IMFMediaType> replacement = MfTypeOf(CodedShape(0x0014));
  ASSERT_EQ(mft_->SetInputType(0, replacement.Get(), 0), S_OK);
  EXPECT_EQ(RefCount(input.Get()), 1u) << "the type replaced is given back";
  ComPtr<IMFSample> sample = SampleWith(TestBytes(240));
  // Input is accepted with only the input type replaced, so the earlier output type stays in
  // force.
  ASSERT_EQ(mft_->ProcessInput(0, sample.Get(), 0), S_OK);
  EXPECT_EQ(RefCount(sample.Get()), 2u);
  // This is the last release of the decoder, made while the sample is still undecoded, so the
  // counts below cover giving back a pending sample too.
  mft_.Reset();
  EXPECT_EQ(RefCount(sample.Get()), 1u);
  EXPECT_EQ(RefCount(replacement.Get()), 1u);
  EXPECT_EQ(RefCount(output.Get()), 1u);
}

TEST_F(DecoderTransform, ProcessOutputChecksItsArguments) {
  SetTypes(CodedShape(7));
  ComPtr<IMFSample> out = SampleWith({}, 2000);
  EXPECT_EQ(Output(out.Get()), kNeedMoreInput);
  // Two entries, so that the call claiming a count of 2 stays inside the array. No sample is held
  // during these calls, so the argument errors must come ahead of the need-more-input answer seen
  // above.
  MFT_OUTPUT_DATA_BUFFER entries[2] = {};
  entries[0].pSample = out.Get();
  DWORD status = 0;
  EXPECT_EQ(mft_->ProcessOutput(1, 1, entries, &status), E_INVALIDARG);
  EXPECT_EQ(mft_->ProcessOutput(0, 2, entries, &status), E_INVALIDARG);
  EXPECT_EQ(mft_->ProcessOutput(0, 1, nullptr, &status), E_POINTER);
  entries[0].pSample = nullptr;
  EXPECT_EQ(mft_->ProcessOutput(0, 1, entries, &status), E_INVALIDARG);
}

TEST_F(DecoderTransform, DecodesSamplesLikeTheCodecWithTimesAndDurations) {
  // Durations are in 100 ns units and follow from the decoded length at 8000 samples a second. The
  // 240 input bytes give 240 samples at 8 bits each (30 ms, 300000), 480 at 4 bits (60 ms, 600000)
  // or 640 at 3 bits (80 ms, 800000). The last case replaces the subtype its tag would give, so
  // that the subtype selects the codec.
  struct Case {
    WaveShape shape;
    uint32_t codec;
    bool hasDuration;
    LONGLONG expectedDuration;
  } cases[] = {
      {CodedShape(0x0007), kCodecUlaw, false, 300000},                                      // 30 ms of PCM
      {CodedShape(0x0007), kCodecUlaw, true, 123},                                          // the input's own
      {CodedShape(0x02EF), kCodecAdpcm32, false, 600000},
      {[] { WaveShape s = CodedShape(0x0040); s.subtype = MEDIASUBTYPE_SonvelG726_24; return s; }(), kCodecAdpcm24,
       false, 800000},
  };
  for (const Case& c : cases) {
    // Makes a new decoder for each case, because ReferenceDecode also starts from a fresh coder
    // and carried-over state could change the output.
    SetUp();
    SetTypes(c.shape);
    std::vector<BYTE> input = TestBytes(240, c.codec + 1);
    ComPtr<IMFSample> in = SampleWith(input);
    if (c.hasDuration) in->SetSampleDuration(123);
    in->SetSampleTime(4400000);
    ASSERT_EQ(mft_->ProcessInput(0, in.Get(), 0), S_OK);
    EXPECT_EQ(RefCount(in.Get()), 2u) << "one reference while held";
    // The 1500 old bytes exceed the longest result, 640 samples or 1280 bytes, so a current length
    // left unchanged would show up in the comparison.
    ComPtr<IMFSample> out = SampleWith(std::vector<BYTE>(1500, 0x55), 4000);  // a reused buffer
    ASSERT_EQ(Output(out.Get()), S_OK);
    EXPECT_EQ(RefCount(in.Get()), 1u) << "given back once decoded";
    EXPECT_EQ(BufferRefsBeyondTheSample(in.Get()), 0u);
    EXPECT_EQ(RefCount(out.Get()), 1u);
    EXPECT_EQ(BufferRefsBeyondTheSample(out.Get()), 0u);
    EXPECT_EQ(ContentOf(out.Get()), ReferenceDecode(c.codec, input));
    LONGLONG duration = 0, time = 0;
    ASSERT_EQ(out->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(duration, c.expectedDuration);
    ASSERT_EQ(out->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 4400000);
    EXPECT_EQ(OutputStatus(), 0u);
    // The sample was used up by the first call, so the same output sample now gets no second
    // decode.
    EXPECT_EQ(Output(out.Get()), kNeedMoreInput);
  }
}

TEST_F(DecoderTransform, AnOutputBufferTooSmallKeepsTheSampleAndCarriesNoStaleBytes) {
  SetTypes(CodedShape(7));
  std::vector<BYTE> input = TestBytes(240);
  ComPtr<IMFSample> in = SampleWith(input);
  ASSERT_EQ(mft_->ProcessInput(0, in.Get(), 0), S_OK);
  // 240 coded bytes become 240 samples of 2 bytes, 480 in all, so a capacity of 479 is one byte
  // short.
  ComPtr<IMFSample> small = SampleWith(std::vector<BYTE>(100, 0x55), 479);
  EXPECT_EQ(Output(small.Get()), kBufferTooSmall);
  EXPECT_TRUE(ContentOf(small.Get()).empty()) << "the old 100 bytes must not pass for decoded data";
  EXPECT_EQ(OutputStatus(), 1u) << "the sample is still held";
  EXPECT_EQ(RefCount(in.Get()), 2u);
  EXPECT_EQ(BufferRefsBeyondTheSample(in.Get()), 0u) << "a failed call gives the buffers back";
  EXPECT_EQ(RefCount(small.Get()), 1u);
  EXPECT_EQ(BufferRefsBeyondTheSample(small.Get()), 0u);
  // Exactly 480 bytes must be enough, and the full result shows that the failed call consumed none
  // of the held input.
  ComPtr<IMFSample> big = SampleWith({}, 480);
  ASSERT_EQ(Output(big.Get()), S_OK);
  EXPECT_EQ(ContentOf(big.Get()), ReferenceDecode(kCodecUlaw, input));
}

}  // namespace
