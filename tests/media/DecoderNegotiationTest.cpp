// The decoder's type checks, one table run through both faces: they must agree, a refused type is
// 0x80040202 on both, and a test-only request changes nothing on an object that streams.
#include <windows.h>

#include <gtest/gtest.h>

#include "DecoderTestSupport.h"

namespace {

// The cast is needed because the literal is an unsigned value above the range of the signed
// HRESULT.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80040202);

struct NegotiationCase {
  const char* name;
  // Chooses the call under test: true goes to SetInputType, false to SetOutputType.
  bool input;
  WaveShape shape;
  // The answer on an object with no type set, and for the transform's test-only request also on
  // one that already has both types.
  HRESULT expected;
};

// The shape is taken by value, so the valid base shape is untouched. All the numeric fields are
// set together, which lets a row break one relation on purpose: 8000 Hz times 2 bytes is 16000,
// and the inconsistent row says 15999.
WaveShape With(WaveShape s, WORD channels, DWORD rate, WORD bits, WORD align, DWORD bytesPerSec) {
  s.channels = channels, s.rate = rate, s.bits = bits, s.blockAlign = align, s.bytesPerSec = bytesPerSec;
  return s;
}
WaveShape WithSubtype(WaveShape s, const GUID& subtype) {
  s.subtype = subtype;
  return s;
}
// Changes the major type alone, so a refusal of the otherwise valid mu-law shape can only come
// from that field.
WaveShape WithMajor(WaveShape s, const GUID& major) {
  s.major = major;
  return s;
}

const GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The first nine rows name each codec by two tags and by its own subtype. The odd sample rates
// have byte rates that agree in 32-bit arithmetic: 2^31 * 2 wraps to 0 and 0xFFFFFFFF * 2 to
// 0xFFFFFFFE. A check of rate against byte rate alone would let them through, so the rate itself
// must be tested.
const NegotiationCase kCases[] = {
    {"mu-law tag 7", true, CodedShape(0x0007), S_OK},
    {"mu-law tag 0x1EF", true, CodedShape(0x01EF), S_OK},
    {"mu-law own subtype", true, WithSubtype(CodedShape(0x0007), MEDIASUBTYPE_SonvelMulaw), S_OK},
    {"G.726-32 tag 0x14", true, CodedShape(0x0014), S_OK},
    {"G.726-32 tag 0x2EF", true, CodedShape(0x02EF), S_OK},
    {"G.726-32 own subtype", true, WithSubtype(CodedShape(0x0014), MEDIASUBTYPE_SonvelG726_32), S_OK},
    {"G.726-24 tag 0x40", true, CodedShape(0x0040), S_OK},
    {"G.726-24 tag 0x3EF", true, CodedShape(0x03EF), S_OK},
    {"G.726-24 own subtype", true, WithSubtype(CodedShape(0x0040), MEDIASUBTYPE_SonvelG726_24), S_OK},
    {"A-law is not decoded", true, CodedShape(0x0006), kRefused},
    {"PCM is no input", true, PcmShape(), kRefused},
    {"video major type", true, WithMajor(CodedShape(0x0007), kVideo), kRefused},
    {"two-channel input", true, With(CodedShape(0x0007), 2, 8000, 0, 2, 16000), kRefused},
    {"PCM 8000 Hz mono", false, PcmShape(), S_OK},
    {"two channels: the output is mono", false, With(PcmShape(), 2, 8000, 16, 4, 32000), kRefused},
    {"16000 Hz", false, With(PcmShape(), 1, 16000, 16, 2, 32000), kRefused},
    {"8 bits", false, With(PcmShape(), 1, 8000, 8, 1, 8000), kRefused},
    {"inconsistent byte rate", false, With(PcmShape(), 1, 8000, 16, 2, 15999), kRefused},
    {"coded output", false, CodedShape(0x0007), kRefused},
    {"1 Hz", false, With(PcmShape(), 1, 1, 16, 2, 2), kRefused},
    {"2^24 + 1 Hz", false, With(PcmShape(), 1, (1u << 24) + 1, 16, 2, ((1u << 24) + 1) * 2), kRefused},
    {"2^31 Hz", false, With(PcmShape(), 1, 1u << 31, 16, 2, 0), kRefused},
    {"0xFFFFFFFF Hz", false, With(PcmShape(), 1, 0xFFFFFFFFu, 16, 2, 0xFFFFFFFEu), kRefused},
};

// 240 mu-law bytes through an object whose types are set to mu-law in and PCM out.
std::vector<BYTE> DecodeThroughMediaObject(IMediaObject* mo) {
  // Must stay the same bytes that the caller hands to ReferenceDecode, since the two results are
  // compared whole. The 480 decoded bytes fit, so one output call is enough.
  OwnedBuffer in(TestBytes(240)), out(2480);
  DMO_OUTPUT_DATA_BUFFER result{};
  result.pBuffer = out.Get();
  DWORD status = 0;
  EXPECT_EQ(mo->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
  EXPECT_EQ(mo->ProcessOutput(0, 1, &result, &status), S_OK);
  return out.Content();
}

// The same decode through the transform, which also needs both types set beforehand. The caller
// supplies the output sample; the entry only borrows the pointer, and the local smart pointer
// keeps the sample alive until its content is copied out.
std::vector<BYTE> DecodeThroughTransform(IMFTransform* mft) {
  ComPtr<IMFSample> in = SampleWith(TestBytes(240)), out = SampleWith({}, 2480);
  MFT_OUTPUT_DATA_BUFFER entry{};
  entry.pSample = out.Get();
  DWORD status = 0;
  EXPECT_EQ(mft->ProcessInput(0, in.Get(), 0), S_OK);
  EXPECT_EQ(mft->ProcessOutput(0, 1, &entry, &status), S_OK);
  return ContentOf(out.Get());
}

// Media Foundation is started and shut down around each case. The test body keeps its COM pointers
// in locals, so they are released before TearDown runs.
class DecoderNegotiation : public ::testing::TestWithParam<NegotiationCase> {
 protected:
  void SetUp() override { MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET); }
  void TearDown() override { MFShutdown(); }
};

TEST_P(DecoderNegotiation, BothFacesGiveTheSameAnswer) {
  const NegotiationCase& c = GetParam();
  {
    ComPtr<IMediaObject> mo = As<IMediaObject>(NewDecoder());
    DMO_MEDIA_TYPE mt = DmoTypeOf(c.shape);
    // Asked on an object with no types set, then repeated as a real request on the same object:
    // both must give the table's answer. For output rows this also means that an output type is
    // judged before an input type exists.
    EXPECT_EQ(c.input ? mo->SetInputType(0, &mt, DMO_SET_TYPEF_TEST_ONLY) : mo->SetOutputType(0, &mt, DMO_SET_TYPEF_TEST_ONLY),
              c.expected) << "test only";
    EXPECT_EQ(c.input ? mo->SetInputType(0, &mt, 0) : mo->SetOutputType(0, &mt, 0), c.expected) << "media object";
    MoFreeMediaType(&mt);
  }
  {
    ComPtr<IMFTransform> mft = As<IMFTransform>(NewDecoder());
    ComPtr<IMFMediaType> t = MfTypeOf(c.shape);
    EXPECT_EQ(c.input ? mft->SetInputType(0, t.Get(), 0) : mft->SetOutputType(0, t.Get(), 0), c.expected) << "transform";
  }

  // Topology loaders test types on objects that already stream: the stream goes on as set.
  const std::vector<BYTE> ulaw = ReferenceDecode(kCodecUlaw, TestBytes(240));
  {
    ComPtr<IMediaObject> mo = As<IMediaObject>(NewDecoder());
    DMO_MEDIA_TYPE in = DmoTypeOf(CodedShape(0x0007)), out = DmoTypeOf(PcmShape()), mt = DmoTypeOf(c.shape);
    ASSERT_EQ(mo->SetInputType(0, &in, 0), S_OK);
    ASSERT_EQ(mo->SetOutputType(0, &out, 0), S_OK);
    // Only the type that is set passes while one is set: the answer is not the table's here.
    c.input ? mo->SetInputType(0, &mt, DMO_SET_TYPEF_TEST_ONLY) : mo->SetOutputType(0, &mt, DMO_SET_TYPEF_TEST_ONLY);
    EXPECT_EQ(DecodeThroughMediaObject(mo.Get()), ulaw) << "media object, after a test-only request";
    MoFreeMediaType(&in);
    MoFreeMediaType(&out);
    MoFreeMediaType(&mt);
  }
  {
    ComPtr<IMFTransform> mft = As<IMFTransform>(NewDecoder());
    // The temporary media type is gone at the end of this statement, so the decode further down
    // cannot depend on the test keeping it.
    ASSERT_EQ(mft->SetInputType(0, MfTypeOf(CodedShape(0x0007)).Get(), 0), S_OK);
    ASSERT_EQ(mft->SetOutputType(0, MfTypeOf(PcmShape()).Get(), 0), S_OK);
    ComPtr<IMFMediaType> t = MfTypeOf(c.shape);
    // Unlike the media object, the transform gives the table's answer even while types are set: a
    // G.726 row passes here although mu-law is the current input. The decode that follows shows
    // the current type was not replaced.
    EXPECT_EQ(c.input ? mft->SetInputType(0, t.Get(), MFT_SET_TYPE_TEST_ONLY)
                      : mft->SetOutputType(0, t.Get(), MFT_SET_TYPE_TEST_ONLY),
              c.expected)
        << "transform, test only";
    EXPECT_EQ(DecodeThroughTransform(mft.Get()), ulaw) << "transform, after a test-only request";
  }
}

INSTANTIATE_TEST_SUITE_P(Types, DecoderNegotiation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NegotiationCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the row's index is used, not its descriptive text: the
                           // A-law row is case9.
                           return "case" + std::to_string(info.index);
                         });

TEST(DecoderTypes, AnInputTypeStaysUntilItIsCleared) {
  ComPtr<IMediaObject> mo = As<IMediaObject>(NewDecoder());
  DMO_MEDIA_TYPE ulaw = DmoTypeOf(CodedShape(0x0007));
  DMO_MEDIA_TYPE g726 = DmoTypeOf(CodedShape(0x0040));
  ASSERT_EQ(mo->SetInputType(0, &ulaw, 0), S_OK);
  EXPECT_EQ(mo->SetInputType(0, &ulaw, 0), S_OK) << "the same type again";
  // Setting the current type again is harmless, but a different one is refused, valid or not,
  // until the clear request below removes the first.
  EXPECT_EQ(mo->SetInputType(0, &g726, 0), kRefused);
  ASSERT_EQ(mo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
  EXPECT_EQ(mo->SetInputType(0, &g726, 0), S_OK);
  MoFreeMediaType(&ulaw);
  MoFreeMediaType(&g726);
}

TEST(DecoderTypes, OffersSixInputTypesAndOneOutputType) {
  ComPtr<IMediaObject> mo = As<IMediaObject>(NewDecoder());
  // Listed in the order the decoder offers them, because the index passed to GetInputType selects
  // the entry.
  const WORD tags[] = {0x0007, 0x0014, 0x0040, 0x01EF, 0x02EF, 0x03EF};
  // G.726-24 is aligned to 3 bytes, the smallest whole number of bytes that holds whole 3-bit
  // samples: 24 bits, 8 samples. The 240-byte sample size is 80 such blocks.
  const WORD aligns[] = {1, 1, 3, 1, 1, 3};
  for (DWORD i = 0; i < 6; ++i) {
    DMO_MEDIA_TYPE mt{};
    ASSERT_EQ(mo->GetInputType(0, i, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, AudioSubtypeFromTag(tags[i]))) << i;
    EXPECT_EQ(mt.lSampleSize, 240u);
    // 18 is the size of a WAVEFORMATEX with no extra bytes. A fatal check here keeps the cast
    // below from reading a missing or short block.
    ASSERT_EQ(mt.cbFormat, 18u);
    const WAVEFORMATEX* f = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    EXPECT_EQ(f->wFormatTag, tags[i]);
    EXPECT_EQ(f->nBlockAlign, aligns[i]);
    EXPECT_EQ(mo->SetInputType(0, &mt, DMO_SET_TYPEF_TEST_ONLY), S_OK) << "an offered type is accepted";
    MoFreeMediaType(&mt);
  }
  // A null pointer only asks whether the index exists; 5 is the last valid one.
  EXPECT_EQ(mo->GetInputType(0, 5, nullptr), S_OK);
  DMO_MEDIA_TYPE mt{};
  // Index 6 is the first past the end. The distinct error code lets a caller enumerate until it
  // appears; the single output type ends the same way at index 1.
  EXPECT_EQ(mo->GetInputType(0, 6, &mt), static_cast<HRESULT>(0x80040206));
  EXPECT_EQ(mo->GetOutputType(0, 1, &mt), static_cast<HRESULT>(0x80040206));
  ASSERT_EQ(mo->GetOutputType(0, 0, &mt), S_OK);
  EXPECT_EQ(mo->SetOutputType(0, &mt, 0), S_OK);
  // Points into the format block owned by mt, so the free must come after the last check.
  const WAVEFORMATEX* f = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  EXPECT_EQ(f->wFormatTag, 1);
  EXPECT_EQ(f->nChannels, 1);
  EXPECT_EQ(f->nAvgBytesPerSec, 16000u);
  MoFreeMediaType(&mt);
}

}  // namespace
