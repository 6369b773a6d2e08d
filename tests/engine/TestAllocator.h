// The operator new and delete of the engine fault tests' program: a thread of the test can make
// its n-th allocation from now on fail, and a test can have freed memory overwritten, so that
// whatever still points into it reads 0xDD bytes instead of what was there.
#pragma once

#include <cstddef>

namespace test_allocator {

// The `n`-th allocation of the calling thread from now on throws std::bad_alloc (1: the next one);
// 0 turns failing off. Answers whether the armed failure has happened since the last call.
void FailNthAllocation(size_t n);
bool FailureHappened();

// While on (in every thread), freed memory is filled with kFreedByte and held back from the heap;
// turning it off lets go of what was held. A thread still reading freed memory meanwhile reads that
// byte, however busy the heap is.
void PoisonFreedMemory(bool on);
constexpr unsigned char kFreedByte = 0xDD;

}  // namespace test_allocator
