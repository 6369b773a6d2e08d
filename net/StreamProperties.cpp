#include "net/StreamProperties.h"

#include "diag/Log.h"
#include "net/WinInetDetail.h"

std::string PropertyName(const wchar_t* name) { return name ? netdetail::Narrow(name) : std::string(); }

std::string ErrorText(HRESULT hr) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, (DWORD)hr, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0, nullptr);
  std::string out;
  if (n && text) {
    out.assign(text, n);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  } else {
    char number[16];
    wsprintfA(number, "0x%08x", (unsigned)hr);
    out = number;
  }
  if (text) LocalFree(text);
  return out;
}

HRESULT ParsePositiveInt(const VARIANT& value, const char* tag, const char* notPositive, const char* copyFailed,
                         bool allowMinusOne, LONG* result) {
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantCopy(&copy, const_cast<VARIANT*>(&value)))) {
    SONVEL_LOG_ERROR(tag, "%s", copyFailed);
    return E_INVALIDARG;
  }
  HRESULT hr = VariantChangeType(&copy, &copy, 0, VT_I4);
  if (FAILED(hr)) {
    VariantClear(&copy);
    SONVEL_LOG_ERROR(tag, "bad format, e=%s", ErrorText(hr).c_str());
    return E_INVALIDARG;
  }
  LONG number = copy.lVal;
  VariantClear(&copy);
  if (number > 0 || (allowMinusOne && number == -1)) {
    *result = number;
    return S_OK;
  }
  SONVEL_LOG_ERROR(tag, "%s", notPositive);
  return E_INVALIDARG;
}

HRESULT VariantToText(const VARIANT& value, const char* tag, const char* failFormat, std::wstring* text) {
  if (V_VT(&value) == VT_BSTR) {
    *text = V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) : std::wstring();
    return S_OK;
  }
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantChangeType(&copy, const_cast<VARIANT*>(&value), 0, VT_BSTR);
  if (FAILED(hr)) {
    SONVEL_LOG_ERROR(tag, failFormat, ErrorText(hr).c_str());
    return E_INVALIDARG;
  }
  *text = V_BSTR(&copy) ? std::wstring(V_BSTR(&copy), SysStringLen(V_BSTR(&copy))) : std::wstring();
  VariantClear(&copy);
  return S_OK;
}

bool VariantIsTrue(const VARIANT& value) { return V_BOOL(&value) == VARIANT_TRUE; }

HRESULT TextToVariant(const std::wstring& text, VARIANT* value) {
  VariantInit(value);
  BSTR copy = SysAllocStringLen(text.data(), (UINT)text.size());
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
