// Both trees must compile the portable code to the same 32-bit ABI and the same floating-point
// evaluation, or results would differ between the native tests and the DLL.
#include <cfloat>
#include <cstdint>

#include <gtest/gtest.h>

TEST(Abi, Is32BitWithSse2Doubles) {
  EXPECT_EQ(sizeof(void*), 4u);
  EXPECT_EQ(sizeof(long), 4u);
  EXPECT_EQ(FLT_EVAL_METHOD, 0);  // doubles in SSE2 registers, not in x87 extended precision
#if !defined(__SSE2_MATH__)
  ADD_FAILURE() << "double arithmetic is not done in SSE2";
#endif
}

TEST(Abi, ProductOfTwoDoublesIsRoundedOnce) {
  // (1 + e)(1 - e/2) = 1 + e/2 - e*e/2 rounds to 1 in double; x87 extended precision or a fused
  // multiply-add would keep e/2 - e*e/2.
  volatile double a = 1.0 + DBL_EPSILON, b = 1.0 - DBL_EPSILON / 2;
  volatile double c = -1.0;
  double r = a * b + c;
  EXPECT_EQ(r, 0.0);
}
