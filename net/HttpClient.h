// The twin of HTTPStreamClient that can also send a request body (a POST of a text), with the same
// request thread, dialogs, data thread and properties, plus "allow_untrusted_certificate" and
// "no_redirect". Time-outs may be -1 (no limit).
#pragma once

#include <windows.h>
#include <wininet.h>
#include <oaidl.h>

#include <memory>
#include <string>

#include "diag/Lock.h"
#include "net/DataThread.h"

// A send that failed for another reason than an untrusted certificate authority.
constexpr HRESULT E_SEND_FAILED = static_cast<HRESULT>(0x80040200);

class HttpClient {
 public:
  HttpClient(bool showLoginDialog, bool suppressUntrustedCertificateAlert, bool allowUntrustedCertificate);
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  virtual HRESULT OpenURL(const std::wstring& url, DWORD* textLength, char* text, DWORD* status);
  // S_OK for 200-299; E_POINTER; 0x80040241 (untrusted authority); 0x80040200 (send failed);
  // E_FAIL otherwise. With `post` the verb is POST; a body goes out as the request's data.
  virtual HRESULT OpenURL(const std::wstring& url, DWORD* status, std::string* title, const std::wstring* referrer,
                          bool post, const char* body);
  // S_OK (0 bytes at the end of the body or after a failed read), E_POINTER, E_HANDLE, E_FAIL.
  virtual HRESULT GetDataChunk(DWORD size, void* buffer, DWORD* bytesRead);
  virtual HRESULT QueryHTTPResponse(DWORD infoLevel, DWORD* bufferLength, void* buffer);
  virtual HRESULT Close(bool shuttingDown);
  virtual HRESULT GetProperty(const wchar_t* name, VARIANT* value);
  virtual HRESULT SetProperty(const wchar_t* name, VARIANT value);

 private:
  void CloseHandles();
  bool SendRequest(const char* body);

  CriticalSection dataThreadLock_;
  CriticalSection handleLock_;
  DWORD lastSendError_ = 0;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  LONG netTimeout_ = 15000;
  LONG dataTimeout_ = 15000;
  std::wstring userName_;
  std::wstring password_;
  std::shared_ptr<DataThreadContext> myDataThreadContext;
  HANDLE dataThread_ = nullptr;
  bool showLoginDialog_;
  bool suppressUntrustedCertificateAlert_;
  bool allowUntrustedCertificate_;
  bool noRedirect_ = false;
};
