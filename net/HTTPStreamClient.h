// A WinINet GET client that fetches one URL over HTTP or HTTPS and hands the body out in reads.
//
// The request is sent from a thread of its own, so that the system's login and certificate dialogs
// can run while the caller waits and so that another thread can Abort the wait. The body is read by
// one long-lived data thread, so that every read has its own time-out (data_timeout) and can be cut
// short by Close from another thread.
#pragma once

#include <windows.h>
#include <wininet.h>
#include <oaidl.h>

#include <memory>
#include <string>

#include "diag/Lock.h"
#include "net/DataThread.h"

// The send failed because the server's certificate authority is not trusted.
constexpr HRESULT E_UNTRUSTED_CERTIFICATE_AUTHORITY = static_cast<HRESULT>(0x80040241);

class HTTPStreamClient {
 public:
  HTTPStreamClient(bool showLoginDialog, bool suppressUntrustedCertificateAlert);
  virtual ~HTTPStreamClient();
  HTTPStreamClient(const HTTPStreamClient&) = delete;
  HTTPStreamClient& operator=(const HTTPStreamClient&) = delete;

  // Short form: S_OK or E_FAIL; on a status outside 200-299 the status text fills `text`.
  virtual HRESULT OpenURL(const std::wstring& url, DWORD* textLength, char* text, DWORD* status);
  // S_OK for 200-299; E_POINTER, E_ABORT (Abort), 0x80040241 (untrusted authority), else E_FAIL.
  // On a failed status the lower-cased title of the error page goes to `title` (not for 404).
  virtual HRESULT OpenURL(const std::wstring& url, DWORD* status, std::string* title = nullptr,
                          const std::wstring* referrer = nullptr);
  // One read of at most `size` bytes: S_OK (0 bytes at the end of the body or after a failed read),
  // E_POINTER, E_HANDLE (no request), E_FAIL (time-out), E_ABORT (cut off).
  virtual HRESULT GetData(DWORD size, void* buffer, DWORD* bytesRead);
  virtual HRESULT QueryHTTPResponse(DWORD infoLevel, DWORD* bufferLength, void* buffer);
  virtual HRESULT Close();
  virtual HRESULT Abort();
  virtual HRESULT GetProperty(const wchar_t* name, VARIANT* value);
  virtual HRESULT SetProperty(const wchar_t* name, VARIANT value);

 private:
  void CloseHandles();
  HRESULT SendRequest();
  bool StartDataThread();
  HRESULT GetSendError() const;

  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  LONG netTimeout_ = 15000;
  LONG dataTimeout_ = 15000;
  std::wstring userName_;
  std::wstring password_;
  std::shared_ptr<DataThreadContext> myDataThreadContext;
  HANDLE dataThread_ = nullptr;
  HANDLE requestAbort_ = nullptr;
  bool showLoginDialog_;
  bool suppressUntrustedCertificateAlert_;
  DWORD lastSendError_ = 0;
  CriticalSection lock_;
};
