// What a test reads of its own process to see that nothing leaks: open handles and private memory.
#pragma once

#include <windows.h>

// Open handles of this process, found by asking about each handle value in turn (Wine answers no
// handle count).
inline DWORD HandleCount() {
  DWORD count = 0;
  for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// Committed private memory of this process, from its address space (Wine answers no private bytes).
inline SIZE_T PrivateBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const BYTE* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    if (static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize < at) break;
  }
  return total;
}
