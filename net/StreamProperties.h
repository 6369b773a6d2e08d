// Conversions shared by the clients' SetProperty and GetProperty: names and values arrive as wide
// strings and variants.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

// The name's 8-bit text, compared case-sensitively with the keys.
std::string PropertyName(const wchar_t* name);

// A time-out or size above 0 (or exactly -1 when `allowMinusOne`). E_INVALIDARG after logging
// `notPositive`, "bad format, e=%s" or `copyFailed`.
HRESULT ParsePositiveInt(const VARIANT& value, const char* tag, const char* notPositive, const char* copyFailed,
                         bool allowMinusOne, LONG* result);
// The value as text: a string unchanged, anything else by the system's conversion.
// `failFormat` holds one %s for the conversion error's text.
HRESULT VariantToText(const VARIANT& value, const char* tag, const char* failFormat, std::wstring* text);
// True when the value's 16-bit boolean field holds VARIANT_TRUE, whatever its type.
bool VariantIsTrue(const VARIANT& value);

HRESULT TextToVariant(const std::wstring& text, VARIANT* value);
void IntToVariant(LONG number, VARIANT* value);
