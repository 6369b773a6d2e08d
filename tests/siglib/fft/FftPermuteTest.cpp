// The bit-reversal permutations of builds 1 to 5: every member of every build against the definition
// (position i receives element rev(i)) for every order up to 2^17 and one step past each copy's
// threshold, at every alignment of its arrays, on bit patterns that an arithmetic unit would change;
// the tables read no further than the members may read, and the x87 register stack stays empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "siglib/fft/FftGeneric.h"
#include "siglib/fft/FftSimd.h"
#include "tests/siglib/core/SigTestSupport.h"

namespace {

using InPlaceFn = void (*)(void*, int, const int32_t*);
using CopyFn = void (*)(const void*, void*, int, const int32_t*);

enum TableKind { kSwapPairs, kGroupOffsets };

struct Member {
  const char* name;
  int bytes;
  TableKind table;
  InPlaceFn inPlace;  // one of the two is set
  CopyFn copy;
};

inline Member MemberOf(const char* name, int bytes, TableKind table, InPlaceFn f) {
  return {name, bytes, table, f, nullptr};
}
inline Member MemberOf(const char* name, int bytes, TableKind table, CopyFn f) {
  return {name, bytes, table, nullptr, f};
}

#define PERMUTE_TEST_MEMBER(ns, name, bytes, kind) MemberOf(#name, bytes, k##kind, &ns::name),
#define PERMUTE_SSE2(place, first, second, bytes, kind, body) PERMUTE_TEST_MEMBER(sig_sse2, first, bytes, kind)
#define PERMUTE_SSE3(place, first, second, bytes, kind, body) PERMUTE_TEST_MEMBER(sig_sse3, first, bytes, kind)
#define PERMUTE_SSSE3(place, first, second, bytes, kind, body) PERMUTE_TEST_MEMBER(sig_ssse3, second, bytes, kind)

struct Build {
  const char* name;
  const char* feature;  // instruction set its code may use beyond SSE2, or null
  // The copies driven by the group offsets gather above these sizes (4-byte, wider elements).
  int gatherAbove4, gatherAbove;
  void* (*buildOffsets)(int, int32_t*);
  std::vector<Member> members;
};

const Build& BuildAt(int i) {
  static const Build builds[] = {
      {"sse2", nullptr, 65536, 32768, &sig_sse2::FftBuildBitReverseTable, {FFT_PERMUTE_MEMBERS(PERMUTE_SSE2)}},
      {"sse3", "sse3", 131072, 65536, &sig_sse3::FftBuildBitReverseTable, {FFT_PERMUTE_MEMBERS(PERMUTE_SSE3)}},
      {"ssse3", "ssse3", 65536, 32768, &sig_ssse3::FftBuildBitReverseTable, {FFT_PERMUTE_MEMBERS(PERMUTE_SSSE3)}},
  };
  return builds[i];
}

bool Supported(const Build& b) {
  if (!b.feature) return true;
  __builtin_cpu_init();
  return std::string(b.feature) == "sse3" ? __builtin_cpu_supports("sse3") : __builtin_cpu_supports("ssse3");
}

// The x87 tag word: 0xFFFF while no register is in use. An MMX instruction marks all eight in use.
uint16_t X87Tags() {
  uint8_t env[28];
  __asm__ __volatile__("fnstenv %0" : "=m"(env));
  __asm__ __volatile__("fldenv %0" : : "m"(env));  // fnstenv masks the exceptions; put them back
  uint16_t tags;
  std::memcpy(&tags, env + 8, 2);
  return tags;
}

int Reversed(int i, int f) {
  int r = 0;
  for (int b = 0; b < f; ++b) r |= ((i >> b) & 1) << (f - 1 - b);
  return r;
}

// Words placed to end where an inaccessible page begins, so a read past them faults.
class GuardedWords {
 public:
  explicit GuardedWords(size_t words) {
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    page_ = si.dwPageSize;
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    bytes_ = (words * 4 + page_ - 1) / page_ * page_ + page_;
#if defined(_WIN32)
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_ + bytes_ - page_, page_, PAGE_NOACCESS, &old);
#else
    base_ = static_cast<uint8_t*>(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + bytes_ - page_, page_, PROT_NONE);
#endif
  }
  ~GuardedWords() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, bytes_);
#endif
  }
  GuardedWords(const GuardedWords&) = delete;
  GuardedWords& operator=(const GuardedWords&) = delete;
  // The first `count` words of `from`, ending at the guard.
  const int32_t* Place(const int32_t* from, size_t count) {
    int32_t* to = reinterpret_cast<int32_t*>(base_ + bytes_ - page_) - count;
    std::memcpy(to, from, 4 * count);
    return to;
  }

 private:
  size_t page_, bytes_;
  uint8_t* base_;
};

// n elements of `bytes` each, all distinct: every third a signalling NaN in each 4-byte word (as
// floats), every third after it, of 8 bytes or more, one in each 8-byte word (as doubles); some
// carry the sign. Element i carries i + 1 or i in a field of its own.
std::vector<uint8_t> Pattern(int n, int bytes) {
  std::vector<uint8_t> v(static_cast<size_t>(n) * bytes);
  uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(bytes) + static_cast<uint32_t>(n);
  for (int i = 0; i < n; ++i) {
    const uint32_t tag = static_cast<uint32_t>(i) + 1;
    for (int w = 0; w < bytes / 4; ++w) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t sign = seed & 0x80000000u;
      uint32_t word = seed;
      if (i % 3 == 0) {
        word = sign | 0x7F800000u | (w == 0 ? tag : (seed & 0x3FFFFFu) | 1u);  // quiet bit 0x400000 clear
      } else if (i % 3 == 1 && bytes >= 8) {
        if (w % 2 == 1) word = sign | 0x7FF00000u | (w == 1 ? tag : (seed & 0x7FFFFu) | 1u);  // quiet bit clear
        if (w == 0) word = 0x80000000u | static_cast<uint32_t>(i);
      } else if (w == 0) {
        word = static_cast<uint32_t>(i);
      }
      std::memcpy(&v[static_cast<size_t>(i) * bytes + 4 * w], &word, 4);
    }
  }
  return v;
}

std::vector<uint8_t> ReversedOf(const std::vector<uint8_t>& in, int n, int f, int bytes) {
  std::vector<uint8_t> out(in.size());
  for (int i = 0; i < n; ++i)
    std::memcpy(&out[static_cast<size_t>(i) * bytes], &in[static_cast<size_t>(Reversed(i, f)) * bytes], bytes);
  return out;
}

::testing::AssertionResult Holds(const uint8_t* got, const std::vector<uint8_t>& want, int bytes) {
  if (std::memcmp(got, want.data(), want.size()) == 0) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << "element " << i / bytes << " differs";
}

// The smallest n that reads the table.
int TableFrom(const Member& m) {
  if (m.table == kGroupOffsets) return 16;
  return m.inPlace ? 4 : 8;
}

class FftPermute : public ::testing::TestWithParam<int> {
 protected:
  const Build& B() const { return BuildAt(GetParam()); }
};

#define SKIP_WITHOUT_SET(b)                                                                         \
  if (!Supported(b)) GTEST_SKIP() << "this processor lacks " << (b).feature << "; build " << (b).name \
                                  << " not run"

TEST_P(FftPermute, EveryMemberReversesEveryOrderAtEveryAlignment) {
  const Build& b = B();
  SKIP_WITHOUT_SET(b);
  ASSERT_EQ(b.members.size(), 16u);
  ASSERT_EQ(X87Tags(), 0xFFFF);
  constexpr size_t kOffsets[3] = {4, 8, 0};  // arrays 4-, 8- and 16-byte aligned
  const int lastOrder = 18;
  GuardedWords guarded((size_t{1} << lastOrder) / 4 + 1);
  for (int f = 0; f <= lastOrder; ++f) {
    const int n = 1 << f;
    std::vector<int32_t> pairs(n / 4 + 1), offsets(n / 4 + 1);
    sig_generic::FftBuildBitReverseTable(f, pairs.data());
    b.buildOffsets(f, offsets.data());
    for (int bytes : {4, 8, 16}) {
      const std::vector<uint8_t> in = Pattern(n, bytes), want = ReversedOf(in, n, f, bytes);
      for (const Member& m : b.members) {
        if (m.bytes != bytes) continue;
        // Every order to 2^17; the group-offset copies also one step above their threshold.
        const int gatherAbove = bytes == 4 ? b.gatherAbove4 : b.gatherAbove;
        const bool listCopy = m.copy && m.table == kGroupOffsets;
        if (n > (listCopy ? std::max(1 << 17, 2 * gatherAbove) : 1 << 17)) continue;
        SCOPED_TRACE(::testing::Message() << b.name << " " << m.name << " n " << n);
        // Below TableFrom the table must not be read at all; above, the group offsets no further
        // than word n/16, the swap pairs no further than their end.
        const int32_t* table = nullptr;
        if (n >= TableFrom(m)) {
          table = m.table == kSwapPairs ? guarded.Place(pairs.data(), n / 4 + 1)
                                        : guarded.Place(offsets.data(), n / 16 + 1);
        }
        const size_t size = in.size();
        for (size_t at : kOffsets) {
          if (m.inPlace) {
            sigtest::PlacedBuffer x(at, size);
            std::memcpy(x.data(), in.data(), size);
            m.inPlace(x.data(), n, table);
            EXPECT_EQ(X87Tags(), 0xFFFF);
            ASSERT_TRUE(Holds(x.data(), want, bytes)) << "in place at offset " << at;
            m.inPlace(x.data(), n, table);
            ASSERT_TRUE(Holds(x.data(), in, bytes)) << "twice at offset " << at;
            continue;
          }
          sigtest::PlacedBuffer src(at, size);
          std::memcpy(src.data(), in.data(), size);
          for (size_t to : kOffsets) {
            sigtest::PlacedBuffer dst(to, size);
            std::memset(dst.data(), 0xA5, size);
            m.copy(src.data(), dst.data(), n, table);
            EXPECT_EQ(X87Tags(), 0xFFFF);
            ASSERT_TRUE(Holds(dst.data(), want, bytes)) << "copy from offset " << at << " to " << to;
            ASSERT_TRUE(Holds(src.data(), in, bytes)) << "source written";
          }
        }
      }
    }
  }
}

// The large transforms hand FftTilePermute a 32 x 32 tile stored row after row: the element of row r,
// column c ends at row rev5(c), column rev5(r).
TEST_P(FftPermute, TilePermuteExchangesRowAndColumnBits) {
  const Build& b = B();
  SKIP_WITHOUT_SET(b);
  std::vector<int32_t> pairs(1024 / 4 + 1);
  sig_generic::FftBuildBitReverseTable(10, pairs.data());
  InPlaceFn tilePermute = nullptr;
  for (const Member& m : b.members)
    if (std::string(m.name) == "FftTilePermute") tilePermute = m.inPlace;
  ASSERT_NE(tilePermute, nullptr);
  for (size_t at : {size_t{0}, size_t{8}}) {
    sigtest::PlacedBuffer tile(at, 1024 * 16);
    double* t = tile.as<double>();
    for (int i = 0; i < 1024; ++i) t[2 * i] = t[2 * i + 1] = i;
    tilePermute(t, 1024, pairs.data());
    for (int r = 0; r < 32; ++r) {
      for (int c = 0; c < 32; ++c) {
        const int to = 32 * Reversed(c, 5) + Reversed(r, 5);
        ASSERT_EQ(t[2 * to], 32 * r + c) << "offset " << at << " row " << r << " column " << c;
        ASSERT_EQ(t[2 * to + 1], 32 * r + c);
      }
    }
  }
}

// The probe above sees MMX use: after one MMX move the tag word is no longer empty.
TEST(FftPermuteProbe, X87TagsSeeAnMmxMove) {
  ASSERT_EQ(X87Tags(), 0xFFFF);
  __asm__ __volatile__("pxor %%mm0, %%mm0" : : : "mm0");
  EXPECT_NE(X87Tags(), 0xFFFF);
  __asm__ __volatile__("emms");
  EXPECT_EQ(X87Tags(), 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Builds, FftPermute, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(BuildAt(info.param).name); });

}  // namespace
