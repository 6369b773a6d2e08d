// Conversions between the host's wide strings and the narrow (ANSI code page) strings that WinINet,
// the log and the server's configuration use.
#pragma once

#include <string>

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);
