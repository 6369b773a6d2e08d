/*
 * Converts property values between the variants callers pass and the plain numbers and strings
 * used inside. Input conversions work on a local copy or convert into a fresh variant, so the
 * caller's value is not altered; failures are logged under the caller's tag and returned as
 * E_INVALIDARG. Output conversions initialise the target without clearing it, so anything it held
 * before is not released.
 */
#include "net/StreamProperties.h"

#include "diag/Log.h"
#include "diag/SystemError.h"
#include "diag/Text.h"

std::string PropertyName(const wchar_t* name) { return name ? Narrow(name) : std::string(); }

HRESULT ParsePositiveInt(const VARIANT& value, const char* tag, const char* notPositive, const char* copyFailed,
                         bool allowMinusOne, LONG* result) {
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantCopy(&copy, const_cast<VARIANT*>(&value)))) {
    SONVEL_LOG_ERROR(tag, "%s", copyFailed);
    return E_INVALIDARG;
  }
  // The conversion is done in place and also takes text: the string "250" becomes 250, while "abc"
  // fails here.
  HRESULT hr = VariantChangeType(&copy, &copy, 0, VT_I4);
  if (FAILED(hr)) {
    VariantClear(&copy);
    SONVEL_LOG_ERROR(tag, "bad format, e=%s", SystemErrorText(static_cast<DWORD>(hr)).c_str());
    return E_INVALIDARG;
  }
  LONG number = copy.lVal;
  VariantClear(&copy);
  // With allowMinusOne set, -1 passes but 0 and -2 are still refused; on failure the caller's
  // result is left unchanged.
  if (number > 0 || (allowMinusOne && number == -1)) {
    *result = number;
    return S_OK;
  }
  SONVEL_LOG_ERROR(tag, "%s", notPositive);
  return E_INVALIDARG;
}

HRESULT VariantToText(const VARIANT& value, const char* tag, const char* failFormat, std::wstring* text) {
  // A BSTR is taken by its stored length, so embedded nulls survive; a null BSTR counts as empty
  // text.
  if (V_VT(&value) == VT_BSTR) {
    *text = V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) : std::wstring();
    return S_OK;
  }
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantChangeType(&copy, const_cast<VARIANT*>(&value), 0, VT_BSTR);
  if (FAILED(hr)) {
    SONVEL_LOG_ERROR(tag, failFormat, SystemErrorText(static_cast<DWORD>(hr)).c_str());
    return E_INVALIDARG;
  }
  *text = V_BSTR(&copy) ? std::wstring(V_BSTR(&copy), SysStringLen(V_BSTR(&copy))) : std::wstring();
  VariantClear(&copy);
  return S_OK;
}

bool VariantIsTrue(const VARIANT& value) { return V_BOOL(&value) == VARIANT_TRUE; }

HRESULT TextToVariant(const std::wstring& text, VARIANT* value) {
  VariantInit(value);
  // The caller owns the new string and releases it with VariantClear; if allocation fails, value
  // stays VT_EMPTY.
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) return E_OUTOFMEMORY;
  V_VT(value) = VT_BSTR;
  V_BSTR(value) = copy;
  return S_OK;
}

void IntToVariant(LONG number, VARIANT* value) {
  VariantInit(value);
  V_VT(value) = VT_I4;
  V_I4(value) = number;
}
