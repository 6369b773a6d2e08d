// The source table of the string resources, read the way the tests need it: language id -> message id
// -> UTF-16 text. Also a few helpers shared by the report tests.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

using MessageTable = std::map<LANGID, std::map<UINT, std::wstring>>;

inline std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) throw std::runtime_error("invalid UTF-8 in the source table");
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// A Unix path from the test environment, as Wine's file functions take it.
inline std::string SourcePath(const char* relative) {
  const char* root = std::getenv("SONVEL_SOURCE_DIR");
  if (root == nullptr) throw std::runtime_error("SONVEL_SOURCE_DIR is not set");
  std::string path = root;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  return path + "/" + relative;
}

// Lines "language message "text"" with \r \n \\ \" escapes; comments and blank lines skipped.
inline MessageTable ReadMessageTable() {
  const std::string path = SourcePath("control/strings/Messages.txt");
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  MessageTable table;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    unsigned language = 0, message = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%u %u \"%n", &language, &message, &consumed) != 2 || consumed == 0 ||
        text.back() != '"') {
      std::fclose(file);
      throw std::runtime_error("malformed line: " + text);
    }
    std::string raw = text.substr(static_cast<size_t>(consumed), text.size() - consumed - 1), value;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value += raw[i];
        continue;
      }
      const char e = raw[++i];
      value += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
    }
    table[static_cast<LANGID>(language)][message] = Utf8ToWide(value);
  }
  std::fclose(file);
  return table;
}

inline const MessageTable& Messages() {
  static const MessageTable table = ReadMessageTable();
  return table;
}
