// Stand-in for the process-wide log while the diagnostics library is not part of the build: lines
// go to stderr when SONVEL_TEST_LOG is set, else nowhere.
#include <cstdarg>
#include <cstdlib>

#include "diag/Log.h"

const int LogSourceId = 0;

Log::Log() { InitializeCriticalSection(&lock_); }
Log::~Log() { DeleteCriticalSection(&lock_); }
Log& Log::GetInstance() {
  static Log log;
  return log;
}
int Log::Init(const char*, const char*) { return 1; }
void Log::SetModuleName(const char*, int) {}
void Log::SetFileSettings(const char*, int, int, int) {}

bool Log::BeginEntry(int, int category, int, const char* tag) {
  if (!std::getenv("SONVEL_TEST_LOG")) return false;
  EnterCriticalSection(&lock_);
  current_.category = category;
  current_.tag = tag ? tag : "";
  return true;
}

void Log::Print(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fprintf(stderr, "[%d] %s%s%s\n", current_.category, current_.tag.c_str(), current_.tag.empty() ? "" : " - ", line);
  LeaveCriticalSection(&lock_);
}
