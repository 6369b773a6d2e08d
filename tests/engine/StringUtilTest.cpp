/*
 * Checks the text helpers with literal inputs and results, without a fixture or shared state, so
 * each test stands alone. The wide-string helpers are taken from splitting, through lists of name
 * and value pairs, to putting such values into a text. The eight-bit slices and comparisons are
 * checked separately at the end.
 */
#include <gtest/gtest.h>

#include "StringUtil.h"

namespace {

using Parts = std::vector<std::wstring>;

TEST(SplitString, DropsEveryRunOfDelimiters) {
  EXPECT_EQ(SplitString(L"a;b", L";"), (Parts{L"a", L"b"}));
  EXPECT_EQ(SplitString(L";;a;;;b;", L";"), (Parts{L"a", L"b"}));
  // Each character of the second argument is a delimiter in its own right, not part of one longer
  // separator.
  EXPECT_EQ(SplitString(L"a=b;c", L";="), (Parts{L"a", L"b", L"c"}));
  EXPECT_EQ(SplitString(L"abc", L";"), (Parts{L"abc"}));
  EXPECT_EQ(SplitString(L";;;", L";"), Parts{});
  EXPECT_EQ(SplitString(L"", L";"), Parts{});
}

// "c=3=4" is dropped as well, because it splits into three parts.
TEST(ParseParameterList, KeepsOnlyPiecesOfOneNameAndOneValue) {
  const ParameterList list = ParseParameterList(L"a=1;;b==2;novalue;c=3=4;=5;d=;e=x y");
  // "b==2" splits into two parts (runs of "=" are one delimiter); "d=" and "=5" give one part.
  EXPECT_EQ(list, (ParameterList{{L"a", L"1"}, {L"b", L"2"}, {L"e", L"x y"}}));
  EXPECT_TRUE(ParseParameterList(L"").empty());
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutExpandingInsertedValues) {
  struct Case {
    const wchar_t* text;
    const wchar_t* name;
    const wchar_t* value;
    bool occurred;
    const wchar_t* result;
  };
  const Case cases[] = {
      {L"%N and %N", L"%N", L"x", true, L"x and x"},
      {L"%N and %N", L"%N", L"<%N>", true, L"<%N> and <%N>"},  // the value holds its own name
      {L"aaa", L"aa", L"b", true, L"ba"},                       // the first occurrence first
      {L"abc", L"x", L"y", false, L"abc"},
      {L"", L"x", L"y", false, L""},
      {L"abc", L"abc", L"", true, L""},
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    EXPECT_EQ(ReplaceAll(text, c.name, c.value), c.occurred) << c.text;
    EXPECT_EQ(text, c.result) << c.text;
  }
}

// "absent" is passed over because it does not occur. "$a" is replaced in both places and ends the
// walk through the list, so "$b" stays as it is.
TEST(SubstituteParameters, StopsAfterTheFirstNameThatOccurs) {
  const ParameterList list = {{L"absent", L"-"}, {L"$a", L"1"}, {L"$b", L"2"}};
  std::wstring text = L"$a $b $a";
  SubstituteParameters(text, list);
  EXPECT_EQ(text, L"1 $b 1");
  std::wstring empty;
  SubstituteParameters(empty, list);
  EXPECT_EQ(empty, L"");
}

// Positions count from zero, so a start of 2 in "abcdef" is the "c". A length past the end is cut
// to what is there, and a start past the end gives an empty string.
TEST(BstrHelpers, SliceAndCompareTheEightBitForm) {
  EXPECT_EQ(BstrLeft("abcdef", 2), "ab");
  EXPECT_EQ(BstrLeft("ab", 5), "ab");
  EXPECT_EQ(BstrRight("abcdef", 2), "ef");
  EXPECT_EQ(BstrRight("ab", 5), "ab");
  EXPECT_EQ(BstrMid("abcdef", 2, 3), "cde");
  EXPECT_EQ(BstrMid("abcdef", 4, 10), "ef");
  EXPECT_EQ(BstrMid("abc", 7, 1), "");
  EXPECT_EQ(BstrSpanIncluding("123abc", "0123456789"), "123");
  EXPECT_EQ(BstrSpanIncluding("abc", "0123456789"), "");
  EXPECT_EQ(BstrSpanIncluding("123", "0123456789"), "123");
  EXPECT_EQ(BstrSpanExcluding("name=value", "=;"), "name");
  EXPECT_EQ(BstrSpanExcluding("name", "=;"), "name");
  EXPECT_EQ(BstrCompareNoCase("Multipart", "MULTIPART"), 0);
  EXPECT_LT(BstrCompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(BstrCompareNoCase("abcd", "ABC"), 0);
  EXPECT_NE(BstrCompareNoCase("", "a"), 0);
}

}  // namespace
