// The system's text for an error code or HRESULT, without the trailing line end.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// The message the system has for `code`, or nothing when it has none.
std::optional<std::string> SystemMessage(DWORD code);

// The message the system has for `code`; "0x%08x" of the code when it has none.
std::string SystemErrorText(DWORD code);
