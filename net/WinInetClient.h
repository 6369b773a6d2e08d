// What the two WinINet clients (HTTPStreamClient and HttpClient) are made of besides their own
// steps: URL cracking, time-out options, error-page titles and the short OpenURL form. Their request
// thread is in net/RequestThread.h, their data thread in net/DataThread.h.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

bool IsHttpSuccess(DWORD status);

// Title of an HTML page in lower case: the text after "<title>" up to the next "<"; empty without.
std::string ReadTitle(const std::string& page);
// True once the page holds "<title>" (any case) and the "<" that ends it.
bool TitleComplete(const std::string& page);

// The title of an error page from the first 2048 bytes of its body, read as they arrive with
// `read` (size, buffer, bytes read) -> HRESULT.
template <typename Read>
std::string ReadErrorPageTitle(Read read) {
  constexpr DWORD kTitleBytes = 2048;
  char buffer[kTitleBytes];
  std::string page;
  while (page.size() < kTitleBytes && !TitleComplete(page)) {
    const DWORD want = kTitleBytes - static_cast<DWORD>(page.size());
    DWORD got = 0;
    if (read(want, buffer, &got) != S_OK || got == 0 || got > want) break;
    page.append(buffer, got);
  }
  return ReadTitle(page);
}

struct URLParts {
  std::string hostName;
  std::string path;  // with the query
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  INTERNET_PORT port = 0;
};
// Splits a URL; credentials inside it are ignored (the client's properties are used instead).
bool CrackURL(const std::wstring& url, const char* tag, URLParts* parts);

// Sets a millisecond time-out option; false when WinINet refused it.
bool SetTimeout(HINTERNET handle, DWORD option, LONG ms);

// The short OpenURL form of both clients: empties the status text, opens with `open` () -> HRESULT
// and, when that fails on a status outside 200-299, fills the text with the response's status text
// through `query` (info level, length, buffer). Returns what `open` returned; E_POINTER when a
// place is missing.
template <typename Open, typename Query>
HRESULT OpenURLWithStatusText(DWORD* textLength, char* text, DWORD* status, Open open, Query query);

// Logs the two lines of a failed short form.
void LogShortOpenFailure(HRESULT hr, DWORD status);

template <typename Open, typename Query>
HRESULT OpenURLWithStatusText(DWORD* textLength, char* text, DWORD* status, Open open, Query query) {
  if (!textLength || !text || !status) return E_POINTER;
  if (*textLength) text[0] = '\0';
  const HRESULT hr = open();
  if (SUCCEEDED(hr)) return hr;
  LogShortOpenFailure(hr, *status);
  if (!IsHttpSuccess(*status)) query(HTTP_QUERY_STATUS_TEXT, textLength, text);
  return hr;
}
