// Cache size from the processor's leaf-2 descriptor bytes, for the streaming tests of the copy and
// zero kernels.
#include "siglib/core/SigCore.h"
#include "siglib/core/SigProcessor.h"

namespace sig_common {

namespace {

// (descriptor, size code) pairs by decreasing size, ended by one 0 byte. A size code gives
// (code >> 4) << ((code & 15) + 18) bytes.
const uint8_t kCacheDescriptors[87] = {
    0xEC, 0xC3,                                                                      // 24 MB
    0xEB, 0x93,                                                                      // 18 MB
    0x4D, 0x16,                                                                      // 16 MB
    0xEA, 0x34, 0x4C, 0x34,                                                          // 12 MB
    0xE4, 0x15, 0xDE, 0x15, 0x4B, 0x15, 0x47, 0x15,                                  // 8 MB
    0x4E, 0x33, 0x4A, 0x33,                                                          // 6 MB
    0xE3, 0x14, 0xDD, 0x14, 0xD8, 0x14, 0x49, 0x14, 0x29, 0x14, 0x46, 0x14,          // 4 MB
    0x48, 0x32,                                                                      // 3 MB
    0xE2, 0x13, 0xDC, 0x13, 0xD7, 0x13, 0xD2, 0x13, 0x25, 0x13, 0x7D, 0x13, 0x85, 0x13,
    0x45, 0x13,                                                                      // 2 MB
    0xD6, 0x12, 0xD1, 0x12, 0x23, 0x12, 0x87, 0x12, 0x7C, 0x12, 0x78, 0x12, 0x84, 0x12,
    0x44, 0x12,                                                                      // 1 MB
    0xD0, 0x11, 0x22, 0x11, 0x7B, 0x11, 0x80, 0x11, 0x86, 0x11, 0x3E, 0x11, 0x7F, 0x11,
    0x83, 0x11, 0x43, 0x11,                                                          // 512 KB
    0x00};

}  // namespace

int32_t SigLookupCacheSize() {
  // Only this maker defines the leaf-2 descriptor codes of the table.
  if (!SigIsDescriptorVendor() || SigCpuidMaxLeaf() < 2) return -1;
  SigCpuidRegisters leaf2;
  SigCpuid(&leaf2, 2, 0);
  uint8_t bytes[16];
  if (!SigLeaf2DescriptorBytes(leaf2, bytes)) return -1;
  for (int i = 0; kCacheDescriptors[i] != 0; i += 2) {
    for (uint8_t byte : bytes) {
      if (byte == kCacheDescriptors[i]) {
        uint8_t code = kCacheDescriptors[i + 1];
        return static_cast<int32_t>((code >> 4) << ((code & 15) + 18));
      }
    }
  }
  return -1;
}

namespace {

// The size is a constant of the machine and CPUID is slow under a hypervisor (microseconds, more
// than a 256 KB copy takes), so the kernels ask the descriptors once. The local static makes the
// first call safe from any thread.
int32_t CachedCacheSize() {
  static const int32_t size = SigLookupCacheSize();
  return size;
}

}  // namespace

int32_t (*SigCacheSizeProbe)() = &CachedCacheSize;

}  // namespace sig_common
