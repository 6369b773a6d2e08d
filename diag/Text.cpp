/*
 * Both conversions call the system twice, first to measure and then to fill a string of that size.
 */
#include "diag/Text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  // The explicit length keeps the terminator out of n and lets embedded nulls through; a failure
  // gives 0, hence an empty string.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  // Counts wide characters, not bytes: one double-byte character has length 2 but n 1.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), length, nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), length, &out[0], n);
  return out;
}
