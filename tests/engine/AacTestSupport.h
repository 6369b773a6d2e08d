// What the tests of AAC streams share: the registration of the stand-in decoder and the framing of
// an access unit as the camera sends it.
#pragma once

#include <string>

#include "ControlTestSupport.h"
#include "diag/Text.h"

inline DWORD RegisterAacDecoder(bool unregister) {
  return RunProgram(std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" +
                    Widen(std::string("Z:") + AAC_TEST_DECODER_PATH) + L"\"");
}

// One AU after its 4-byte AU-header section (16 bits of header length, then 13 bits of AU size).
inline std::string AuPart(const std::string& au) {
  const unsigned bits = static_cast<unsigned>(au.size()) << 3;
  return std::string{'\0', '\x10', static_cast<char>(bits >> 8), static_cast<char>(bits & 0xff)} + au;
}
