// The bit-reversal permutations of builds 1 to 5: sixteen members in each build (their bodies are in
// FftSimdPermute.inc). Every member puts n = 2^f elements of 4, 8 or 16 bytes into bit-reversed
// order, in place (position i receives the element at rev(i), rev reversing f bits) or from `src`
// into a separate `dst` (dst[i] = src[rev(i)], src only read). Elements are moved bit for bit and
// never pass through an arithmetic unit, so every pattern, a signalling NaN too, arrives unchanged.
// No member uses an MMX register, so none leaves the x87 register stack in use.
//
// Two tables drive them, each of order f:
// - swap pairs (the generic build's FftBuildBitReverseTable), read whole; in place n < 4 and copied
//   n < 8 need no table (nullptr will do);
// - group offsets (the build's own FftBuildBitReverseTable), of which words 0 to n/16 are read at
//   most; n <= 8 needs no table.
// The arrays need 4-byte alignment; 8- and 16-byte aligned ones take wider moves with the same
// result. The group-offset copies walk the source in order up to their threshold and the destination
// in order above it (FftPermuteGatherAbove4 elements of 4 bytes, FftPermuteGatherAbove of 8 or 16),
// so that the stores of a large array run in order.
#pragma once
#include <cstdint>

#define FFT_PERMUTE_InPlace(name) void name(void* data, int n, const int32_t* table)
#define FFT_PERMUTE_Copy(name) void name(const void* src, void* dst, int n, const int32_t* table)

// X(place, name in builds 1 and 2, name in builds 3 to 5, element bytes, table kind, shared body), in
// the order in which a build lays them out. Members with one body differ only in the move instructions
// the block was once written with.
#define FFT_PERMUTE_MEMBERS(X)                                                                     \
  X(InPlace, FftReversePairs4, FftSwapPermute4A, 4, SwapPairs, SwapPairsInPlace4)                  \
  X(InPlace, FftReversePairs8, FftSwapPermute8Int, 8, SwapPairs, SwapPairsInPlace8)                \
  X(Copy, FftReversePairsCopy4, FftSwapPermuteCopy4, 4, SwapPairs, SwapPairsCopy<4>)               \
  X(Copy, FftReversePairsCopy8, FftSwapPermuteCopy8, 8, SwapPairs, SwapPairsCopy<8>)               \
  X(InPlace, FftReverseBlocks4, FftBitReverseInPlace4, 4, GroupOffsets, TilesInPlace<4>)           \
  X(Copy, FftReverseBlocksCopy4, FftBitReverseCopy4, 4, GroupOffsets, TilesCopy<4>)                \
  X(InPlace, FftReverseBlocks8, FftBitReverseInPlace8Single, 8, GroupOffsets, TilesInPlace<8>)     \
  X(Copy, FftReverseBlocksCopy8, FftBitReverseCopy8Single, 8, GroupOffsets, TilesCopy<8>)          \
  X(InPlace, FftReverseBlocks8B, FftBitReverseInPlace8Double, 8, GroupOffsets, TilesInPlace<8>)    \
  X(InPlace, FftBitReverseInPlace, FftBitReverseInPlace, 16, GroupOffsets, TilesInPlace<16>)       \
  X(Copy, FftReverseBlocksCopy8B, FftBitReverseCopy8Double, 8, GroupOffsets, TilesCopy<8>)         \
  X(Copy, FftBitReverseCopy, FftBitReverseCopy, 16, GroupOffsets, TilesCopy<16>)                   \
  X(InPlace, FftReversePairs8B, FftSwapPermute8Single, 8, SwapPairs, SwapPairsInPlace8Rows)        \
  X(InPlace, FftTilePermute, FftTilePermute, 16, SwapPairs, SwapPairsInPlace16)                    \
  X(InPlace, FftReversePairs4B, FftSwapPermute4B, 4, SwapPairs, SwapPairsInPlace4)                 \
  X(InPlace, FftReversePairs8C, FftSwapPermute8Double, 8, SwapPairs, SwapPairsInPlace8RowsSplit)

#define FFT_PERMUTE_DECLARE_FIRST(place, first, second, bytes, kind, body) FFT_PERMUTE_##place(first);
#define FFT_PERMUTE_DECLARE_SECOND(place, first, second, bytes, kind, body) FFT_PERMUTE_##place(second);

// The block of builds 1 and 2; build 2 gathers only above twice build 1's sizes.
#define FFT_REVERSE_BLOCK(gatherScale)                                                             \
  FFT_PERMUTE_MEMBERS(FFT_PERMUTE_DECLARE_FIRST)                                                   \
  constexpr int FftPermuteGatherAbove4 = 65536 * (gatherScale);                                    \
  constexpr int FftPermuteGatherAbove = 32768 * (gatherScale);

// The block of builds 3 to 5: build 1's code under other names.
#define FFT_SWAP_PERMUTE_BLOCK                                                                     \
  FFT_PERMUTE_MEMBERS(FFT_PERMUTE_DECLARE_SECOND)                                                  \
  constexpr int FftPermuteGatherAbove4 = 65536;                                                    \
  constexpr int FftPermuteGatherAbove = 32768;
