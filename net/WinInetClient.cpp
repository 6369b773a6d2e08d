/*
 * Splits URLs, sets time-outs and pulls the title out of HTML error pages for WinINet code. The
 * page functions search a lower-case copy, so tags match in any case and the title comes back in
 * lower case. TitleComplete tells a reader when enough of the page has arrived for ReadTitle to
 * return the whole title.
 */
#include "net/WinInetClient.h"

#include <cctype>
#include <vector>

#include "diag/Log.h"
#include "diag/Text.h"

namespace {

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower;
}

}  // namespace

bool IsHttpSuccess(DWORD status) { return status >= 200 && status <= 299; }

std::string ReadTitle(const std::string& page) {
  const std::string lower = Lower(page);
  const size_t at = lower.find("<title>");
  if (at == std::string::npos) return std::string();
  // For "<title>busy</title>" the search from at stops at the tag's own '>', so start is 7, end is
  // 11 and the result is "busy".
  size_t start = lower.find('>', at) + 1;
  while (start < lower.size() && lower[start] == '<') ++start;
  size_t end = lower.find('<', start);
  if (end == std::string::npos) end = lower.size();
  return lower.substr(start, end - start);
}

bool TitleComplete(const std::string& page) {
  const std::string lower = Lower(page);
  const size_t at = lower.find("<title>");
  return at != std::string::npos && lower.find('<', at + 7) != std::string::npos;
}

bool CrackURL(const std::wstring& url, const char* tag, URLParts* parts) {
  const std::string text = Narrow(url);
  char host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
  char user[INTERNET_MAX_USER_NAME_LENGTH + 1] = {};
  char password[INTERNET_MAX_PASSWORD_LENGTH + 1] = {};
  // Sized from the URL itself, so a long query cannot outgrow it as it could a fixed buffer.
  std::vector<char> path(text.size() + 2);
  URL_COMPONENTSA c = {};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = 1;  // the scheme number only
  c.lpszHostName = host;
  c.dwHostNameLength = sizeof host;
  c.lpszUserName = user;
  c.dwUserNameLength = sizeof user;
  c.lpszPassword = password;
  c.dwPasswordLength = sizeof password;
  c.lpszUrlPath = path.data();
  c.dwUrlPathLength = static_cast<DWORD>(path.size());
  const BOOL ok = InternetCrackUrlA(text.c_str(), static_cast<DWORD>(text.size()), 0, &c);
  // Wiped before the result is checked, so the password leaves the stack on success and on failure
  // alike.
  SecureZeroMemory(password, sizeof password);
  if (!ok) {
    SONVEL_LOG_ERROR(tag, "InternetCrackUrl fail, e=%d", static_cast<int>(GetLastError()));
    return false;
  }
  parts->hostName = host;
  parts->path = path.data();
  parts->scheme = c.nScheme;
  parts->port = c.nPort;
  return true;
}

bool SetTimeout(HINTERNET handle, DWORD option, LONG ms) {
  DWORD value = static_cast<DWORD>(ms);
  return InternetSetOptionA(handle, option, &value, sizeof value) != FALSE;
}

void LogShortOpenFailure(HRESULT hr, DWORD status) {
  SONVEL_LOG_ERROR("OpenURL", "fail, hr=0x%x", static_cast<unsigned>(hr));
  // A failure can also come with a status in 200-299; then the status says nothing about the cause
  // and just the first line is logged.
  if (!IsHttpSuccess(status)) SONVEL_LOG_ERROR("OpenURL", "HTTP status ret = %d", static_cast<int>(status));
}
