// Shared pieces of the signal-library core tests: every build's routines side by side, and
// buffers placed at a chosen address offset whose end is the end of the allocation, so the
// address sanitizer sees any write or read past it.
#pragma once

#include "siglib/core/SigCore.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace sigtest {

struct Build {
  const char* name;
  int index;  // a SigBuild that runs this code
  void* (*copyBytes)(const void*, void*, int32_t);
  void* (*zeroBytes)(void*, int32_t);
  void (*moveBytes)(const void*, void*, int32_t);  // null in the generic build
  SigStatus (*copyFloats)(const float*, float*, int32_t);
  SigStatus (*copyDoubles)(const double*, double*, int32_t);
  SigStatus (*moveFloats)(const float*, float*, int32_t);
  SigStatus (*moveDoubles)(const double*, double*, int32_t);
  SigStatus (*zeroDoubles)(double*, int32_t);
  SigStatus (*copyShorts)(const int16_t*, int16_t*, int32_t);
  SigStatus (*floatToDouble)(const float*, double*, int32_t);
  SigStatus (*doubleToFloat)(const double*, float*, int32_t);
  SigStatus (*shortToFloat)(const int16_t*, float*, int32_t);
  SigStatus (*floatToShortScaled)(const float*, float, int16_t*, int32_t, int32_t);
  SigStatus (*upsampleShort)(const int16_t*, int32_t, int16_t*, int32_t*, int32_t, const int32_t*);
};

inline void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

#define SIGTEST_BUILD(ns, idx, move)                                                              \
  Build {                                                                                          \
#ns, idx, &ns::VecCopyBytes, &ns::VecZeroBytes, move, &ns::VecCopyFloats, &ns::VecCopyDoubles,     \
        &ns::VecMoveFloats, &ns::VecMoveDoubles, &ns::VecZeroDoubles, &ns::VecCopyShorts,          \
        &ns::ConvertFloatToDouble, &ns::ConvertDoubleToFloat, &ns::ConvertShortToFloat,            \
        &ns::ConvertFloatToShortScaled, &ns::UpsampleShort                                         \
  }

inline const std::vector<Build>& AllBuilds() {
  static const std::vector<Build> builds = {
      SIGTEST_BUILD(sig_generic, SigBuildGeneric, nullptr),
      SIGTEST_BUILD(sig_sse2, SigBuildSse2, &sig_sse2::VecMoveBytes),
      SIGTEST_BUILD(sig_sse3, SigBuildSse3, &sig_sse3::VecMoveBytes),
      SIGTEST_BUILD(sig_ssse3, SigBuildSsse3A, &sig_ssse3::VecMoveBytes),
  };
  return builds;
}

inline std::vector<Build> SimdBuilds() { return {AllBuilds().begin() + 1, AllBuilds().end()}; }

// bytes at an address that is `offset` mod 16, ending exactly where the allocation ends.
class PlacedBuffer {
 public:
  PlacedBuffer(size_t offset, size_t bytes) : size_(offset + bytes + (offset + bytes == 0)) {
#if defined(_WIN32)
    base_ = static_cast<uint8_t*>(_aligned_malloc(size_, 16));
#else
    void* p = nullptr;
    if (posix_memalign(&p, 16, size_) != 0) p = nullptr;
    base_ = static_cast<uint8_t*>(p);
#endif
    data_ = base_ + offset;
  }
  ~PlacedBuffer() {
#if defined(_WIN32)
    _aligned_free(base_);
#else
    std::free(base_);
#endif
  }
  PlacedBuffer(const PlacedBuffer&) = delete;
  PlacedBuffer& operator=(const PlacedBuffer&) = delete;
  uint8_t* data() const { return data_; }
  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }
  template <typename T>
  T* as() const {
    return reinterpret_cast<T*>(data_);
  }

 private:
  size_t size_;
  uint8_t* base_;
  uint8_t* data_;
};

inline void FillPattern(uint8_t* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(seed >> 16);
  }
}

template <typename T>
inline uint64_t Bits(T v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof v);
  return b;
}

// Points the cache-size lookup of the copy and zero kernels at a fake for the life of the object.
class FakeCacheSize {
 public:
  explicit FakeCacheSize(int32_t bytes) : saved_(sig_common::SigCacheSizeProbe) {
    size_ = bytes;
    calls_ = 0;
    sig_common::SigCacheSizeProbe = &Probe;
  }
  ~FakeCacheSize() { sig_common::SigCacheSizeProbe = saved_; }
  int calls() const { return calls_; }
  void reset() { calls_ = 0; }

 private:
  static int32_t Probe() {
    ++calls_;
    return size_;
  }
  static inline int32_t size_ = -1;
  static inline int calls_ = 0;
  int32_t (*saved_)();
};

}  // namespace sigtest
