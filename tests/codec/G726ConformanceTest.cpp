// The standard's reset test sequences through the per-sample routines, at 24, 32 and 40 kbit/s,
// encoder and decoder, same law and cross law, bit for bit.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/G726.h"

namespace {

// One value per 16-bit little-endian word.
std::vector<int32_t> ReadSequence(const std::string& name) {
  // SONVEL_TESTDATA names the folder; without it (a run by hand, or a test entry that does not
  // pass the environment on) the path of the build serves.
  const char* root = std::getenv("SONVEL_TESTDATA");
  if (!root) root = CODEC_TESTDATA_DIR;
  std::vector<int32_t> values;
  const std::string path = std::string(root) + "/g726-itu/" + name;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    ADD_FAILURE() << "cannot open " << path;
    return values;
  }
  unsigned char word[2];
  while (std::fread(word, 1, 2, f) == 2) values.push_back(word[0] | (word[1] << 8));
  std::fclose(f);
  return values;
}

struct Rate {
  int kbits;
  void* (*create)();
  AdpcmSampleFn encode;
  AdpcmSampleFn decode;
};

const Rate kRates[] = {
    {24, CreateAdpcm24Coder, G726Encode24, G726Decode24},
    {32, CreateAdpcm32Coder, G726Encode32, G726Decode32},
    {40, CreateAdpcm40Coder, G726Encode40, G726Decode40},
};

struct CoderDeleter {
  void operator()(AdpcmCoder* c) const { CodecFree(c); }
};
using CoderPtr = std::unique_ptr<AdpcmCoder, CoderDeleter>;

// Runs `fn` over the input from the reset state and compares with the expected sequence.
void ExpectSequence(const Rate& rate, AdpcmSampleFn fn, int32_t law, const std::string& inName,
                    const std::string& outName) {
  SCOPED_TRACE(inName + " -> " + outName);
  const std::vector<int32_t> in = ReadSequence(inName);
  const std::vector<int32_t> expected = ReadSequence(outName);
  ASSERT_FALSE(in.empty());
  ASSERT_EQ(in.size(), expected.size());
  CoderPtr coder(static_cast<AdpcmCoder*>(rate.create()));
  for (size_t k = 0; k < in.size(); ++k) {
    const int32_t got = fn(in[k], law, coder.get());
    if (got != expected[k]) {
      ADD_FAILURE() << "first difference at value " << k << ": got " << got << ", expected "
                    << expected[k];
      return;
    }
  }
}

TEST(G726Conformance, EncoderSequences) {
  for (const Rate& rate : kRates) {
    const std::string r = std::to_string(rate.kbits);
    ExpectSequence(rate, rate.encode, kAdpcmLawUlaw, "nrm.m", "rn" + r + "fm.i");
    ExpectSequence(rate, rate.encode, kAdpcmLawAlaw, "nrm.a", "rn" + r + "fa.i");
    ExpectSequence(rate, rate.encode, kAdpcmLawUlaw, "ovr.m", "rv" + r + "fm.i");
    ExpectSequence(rate, rate.encode, kAdpcmLawAlaw, "ovr.a", "rv" + r + "fa.i");
  }
}

TEST(G726Conformance, DecoderSequencesSameAndOtherLaw) {
  for (const Rate& rate : kRates) {
    const std::string r = std::to_string(rate.kbits);
    for (const char* kind : {"rn", "rv"}) {
      const std::string base = kind + r;
      ExpectSequence(rate, rate.decode, kAdpcmLawUlaw, base + "fm.i", base + "fm.o");
      ExpectSequence(rate, rate.decode, kAdpcmLawAlaw, base + "fa.i", base + "fa.o");
      ExpectSequence(rate, rate.decode, kAdpcmLawAlaw, base + "fm.i", base + "fc.o");
      ExpectSequence(rate, rate.decode, kAdpcmLawUlaw, base + "fa.i", base + "fx.o");
    }
  }
}

TEST(G726Conformance, DecoderOnArbitraryCodes) {
  for (const Rate& rate : kRates) {
    const std::string r = std::to_string(rate.kbits);
    ExpectSequence(rate, rate.decode, kAdpcmLawUlaw, "i" + r, "ri" + r + "fm.o");
    ExpectSequence(rate, rate.decode, kAdpcmLawAlaw, "i" + r, "ri" + r + "fa.o");
  }
}

}  // namespace
