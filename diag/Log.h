// The process-wide logger: a cheap level gate, then a printf-style print to the debugger and to a
// size-limited, rotating log file whose settings come from the registry.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/Lock.h"

// Every caller in the module passes this source id; it is 0 and never changes.
extern const int LogSourceId;

enum LogCategory : int {
  LogCategoryPlain = 0,   // ":::"
  LogCategoryTrace = 1,   // ":.:"
  LogCategoryError = 2,   // ":E:"
  LogCategoryInfo = 3,    // ":_:"
  LogCategoryDebug = 4,   // ":D:"
};

class Log {
 public:
  // The gate of every line. True means the log lock is held until the Print that must follow on
  // this thread; false means nothing was taken and no Print may follow.
  bool BeginEntry(int level, int category, int sourceId, const char* tag);
  // Formats and writes the entry just begun, then leaves the lock. Never throws; restores the
  // thread's last error.
  void Print(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  static Log& GetInstance();
  // Reads the settings from HKLM\SOFTWARE\Zelk Communications\<subKey> on the first call in the
  // process (and every 99999th after it); returns the call's number.
  static int Init(const char* moduleName, const char* subKey);

  void SetModuleName(const char* name, int debuggerLevel);
  void SetFileSettings(const char* path, int fileLevel, int fileSizeKB, int nbrFiles);

  virtual ~Log();

  // Longest line, prefix and tag included. The buffer holds one more byte for the debugger's line
  // end and one for the terminator.
  static constexpr size_t kMaxLine = 4095;

  Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

 private:
  struct Entry {
    DWORD lastError = 0;
    int level = 0;
    int category = 0;
    int sourceId = 0;
    std::string tag;
  };

  void PrintToDebugger(const char* line);
  void PrintToFile(const char* line);
  void BackupFile();
  void CreateLogFile(bool recreate);
  void ReadFileIndex();
  void SetFileAccess(const char* path);
  size_t BuildLine(const char* format, va_list args);

  CriticalSection lock_;
  std::vector<char> line_;
  std::string path_;
  FILE* file_ = nullptr;
  int nestingDepth_ = 0;
  int backupIndex_ = 0;
  int nbrFiles_ = 1;
  int fileSizeKB_ = 10000;
  Entry current_;
  // Read by the gate without the lock; written only under it.
  std::atomic<int> debuggerLevel_{2};
  std::atomic<int> fileLevel_{0};
  std::vector<Entry> saved_;
  std::string prefixes_[5];
};

// The call protocol in one line: the arguments are evaluated only when the gate lets the line through.
#define SONVEL_LOG(category, tag, ...)                                                             \
  do {                                                                                             \
    Log& sonvelLog_ = Log::GetInstance();                                                          \
    if (sonvelLog_.BeginEntry(2, (category), LogSourceId, (tag))) sonvelLog_.Print(__VA_ARGS__);   \
  } while (0)
#define SONVEL_LOG_ERROR(tag, ...) SONVEL_LOG(LogCategoryError, tag, __VA_ARGS__)
#define SONVEL_LOG_INFO(tag, ...) SONVEL_LOG(LogCategoryInfo, tag, __VA_ARGS__)
