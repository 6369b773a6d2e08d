/*
 * Asks the system for a code's message in a buffer the system allocates, copies it into a string,
 * and falls back to hex digits.
 */
#include "diag/SystemError.h"

#include <cstdio>
#include <memory>

namespace {

struct LocalFreer {
  void operator()(char* text) const { LocalFree(text); }
};

}  // namespace

std::optional<std::string> SystemMessage(DWORD code) {
  char* raw = nullptr;
  // Inserts are ignored because no arguments are passed: a %1 in the message stays as text.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&raw), 0,
                                 nullptr);
  // Frees the system's buffer on every return, and also if copying the string throws.
  const std::unique_ptr<char, LocalFreer> text(raw);
  if (n == 0 || text == nullptr) return std::nullopt;
  std::string message(text.get(), n);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.pop_back();
  return message;
}

std::string SystemErrorText(DWORD code) {
  if (std::optional<std::string> message = SystemMessage(code)) return *message;
  char number[16];
  std::snprintf(number, sizeof number, "0x%08x", static_cast<unsigned>(code));
  return number;
}
