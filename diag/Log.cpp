#include "Log.h"

#include <sys/timeb.h>

#include <cstring>
#include <ctime>

#include "RegKey.h"

const int LogSourceId = 0;

namespace {

const char* const kMarkers[5] = {":::", ":.:", ":E:", ":_:", ":D:"};
const char kHeaderFormat[] = "Log File (#%d)\n";
// Backup names, like every path here, hold at most this many characters.
constexpr size_t kMaxPath = 259;

// Where the last file line ended, and the number of the last Init call; shared by the process.
int64_t filePosition = 0;
int initCalls = 0;

// Keeps the thread's last error across the platform calls of one scope.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : saved_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(saved_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  DWORD saved_;
};

}  // namespace

Log::Log() : line_(kMaxLine + 2, '\0') {
  for (int c = 0; c < 5; ++c) prefixes_[c] = kMarkers[c];
}

Log::~Log() {
  Locked hold(lock_);
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
}

bool Log::BeginEntry(int level, int category, int sourceId, const char* tag) {
  if (debuggerLevel_.load(std::memory_order_relaxed) < level &&
      fileLevel_.load(std::memory_order_relaxed) < level)
    return false;
  const DWORD lastError = GetLastError();
  lock_.Enter();
  bool saved = false;
  try {
    if (nestingDepth_ > 0) {
      saved_.push_back(current_);
      saved = true;
    }
    current_.tag = tag ? tag : "";
  } catch (...) {
    // Out of memory: the entry cannot be taken, so the gate stays shut and the outer entry stays
    // current (a failed string assignment leaves it whole).
    if (saved) saved_.pop_back();
    lock_.Leave();
    SetLastError(lastError);
    return false;
  }
  ++nestingDepth_;
  current_.lastError = lastError;
  current_.level = level;
  current_.category = category;
  current_.sourceId = sourceId;
  SetLastError(lastError);
  return true;
}

size_t Log::BuildLine(const char* format, va_list args) {
  // Room for kMaxLine characters and the terminator; the byte after is the debugger's line end.
  char* line = line_.data();
  const size_t room = kMaxLine + 1;
  const int category = current_.category >= 0 && current_.category < 5 ? current_.category : 0;
  int n = snprintf(line, room, "%s", prefixes_[category].c_str());
  size_t length = n < 0 ? 0 : static_cast<size_t>(n);
  if (length < kMaxLine && current_.sourceId > 0) {
    n = snprintf(line + length, room - length, "[%d] - ", current_.sourceId);
    length += n < 0 ? 0 : static_cast<size_t>(n);
  }
  if (length < kMaxLine && !current_.tag.empty()) {
    n = snprintf(line + length, room - length, "%s - ", current_.tag.c_str());
    length += n < 0 ? 0 : static_cast<size_t>(n);
  }
  if (length < kMaxLine && format) {
    n = vsnprintf(line + length, room - length, format, args);
    length += n < 0 ? 0 : static_cast<size_t>(n);
  }
  if (length > kMaxLine) length = kMaxLine;
  line[length] = '\0';
  return length;
}

void Log::Print(const char* format, ...) {
  const int level = current_.level;
  try {
    const bool toDebugger = debuggerLevel_.load(std::memory_order_relaxed) >= level;
    const bool toFile = fileLevel_.load(std::memory_order_relaxed) >= level;
    if (toDebugger || toFile) {
      va_list args;
      va_start(args, format);
      BuildLine(format, args);
      va_end(args);
      if (toDebugger) PrintToDebugger(line_.data());
      if (toFile) PrintToFile(line_.data());
    }
  } catch (...) {
    // Logging never fails its caller.
  }
  SetLastError(current_.lastError);
  if (nestingDepth_ > 1 && !saved_.empty()) {
    current_ = std::move(saved_.back());
    saved_.pop_back();
  }
  if (nestingDepth_ > 0) --nestingDepth_;
  lock_.Leave();
}

void Log::PrintToDebugger(const char* line) {
  // The line lives in the line buffer, which keeps a spare byte for the line end.
  if (line == line_.data()) {
    const size_t length = strlen(line);
    line_[length] = '\n';
    line_[length + 1] = '\0';
    OutputDebugStringA(line_.data());
    line_[length] = '\0';
    return;
  }
  std::string withEnd(line);
  withEnd += '\n';
  OutputDebugStringA(withEnd.c_str());
}

void Log::PrintToFile(const char* line) {
  LastErrorKeeper keeper;
  if (!file_) {
    file_ = fopen(path_.c_str(), "at");
    if (!file_) return;
  }
  __timeb64 now = {};
  _ftime64(&now);
  struct tm local = {};
  if (const struct tm* t = _localtime64(&now.time)) local = *t;
  fprintf(file_, "%02d/%02d/%02d %02d:%02d:%02d.%03i %s\n", local.tm_mon + 1, local.tm_mday,
          local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.millitm),
          line);
  const int64_t position = _ftelli64(file_);
  filePosition = position < 0 ? 0 : position;
  fflush(file_);
  // Counted in thousands of bytes; a limit beyond the 32-bit range is kept as it is.
  if (filePosition > static_cast<int64_t>(fileSizeKB_) * 1000) {
    BackupFile();
    CreateLogFile(true);
  }
}

void Log::BackupFile() {
  ReadFileIndex();
  for (int attempt = 0; attempt < nbrFiles_; ++attempt) {
    char name[kMaxPath + 1];
    const int n = snprintf(name, sizeof name, "%s%2d.log", path_.c_str(), backupIndex_);
    if (++backupIndex_ >= nbrFiles_) backupIndex_ = 0;
    // A cut name could be some other file: such a slot counts as failed.
    if (n >= 0 && static_cast<size_t>(n) <= kMaxPath && CopyFileA(path_.c_str(), name, FALSE)) {
      SetFileAccess(name);
      return;
    }
    char message[kMaxPath + 64];
    snprintf(message, sizeof message, "Failed to backup log to file: %s", name);
    OutputDebugStringA(message);
  }
}

void Log::CreateLogFile(bool recreate) {
  LastErrorKeeper keeper;
  if (!recreate) {
    if (FILE* existing = fopen(path_.c_str(), "rt")) {
      fclose(existing);
      SetFileAccess(path_.c_str());
      return;
    }
  }
  if (FILE* created = fopen(path_.c_str(), "wt")) {
    fprintf(created, kHeaderFormat, backupIndex_);
    fflush(created);
    fclose(created);
  }
  SetFileAccess(path_.c_str());
}

void Log::ReadFileIndex() {
  FILE* file = fopen(path_.c_str(), "rt");
  if (!file) return;
  char head[32];
  const size_t n = fread(head, 1, sizeof head - 1, file);
  fclose(file);
  head[n] = '\0';
  int index = 0;
  // The header is outside input: a slot that does not exist is not taken.
  if (sscanf(head, kHeaderFormat, &index) == 1 && index >= 0 && index < nbrFiles_) backupIndex_ = index;
}

void Log::SetFileAccess(const char*) {
  // Log files keep the access list that their folder gives every new file: nothing to change.
}

void Log::SetModuleName(const char* name, int debuggerLevel) {
  Locked hold(lock_);
  try {
    debuggerLevel_.store(debuggerLevel, std::memory_order_relaxed);
    for (int c = 0; c < 5; ++c) prefixes_[c] = std::string(name ? name : "") + kMarkers[c];
  } catch (...) {
  }
}

void Log::SetFileSettings(const char* path, int fileLevel, int fileSizeKB, int nbrFiles) {
  Locked hold(lock_);
  try {
    fileLevel_.store(fileLevel, std::memory_order_relaxed);
    fileSizeKB_ = fileSizeKB;
    nbrFiles_ = nbrFiles;
    const char* newPath = path ? path : "";
    if (fileLevel > 0 && path_ != newPath) {
      if (file_) {
        fclose(file_);
        file_ = nullptr;
      }
      path_ = newPath;
      CreateLogFile(false);
    }
  } catch (...) {
  }
}

int Log::Init(const char* moduleName, const char* subKey) {
  LastErrorKeeper keeper;
  DWORD debuggerLevel = 0;
  DWORD fileLevel = 0;
  DWORD fileSizeKB = 10000;
  DWORD nbrFiles = 10;
  char path[kMaxPath + 1] = "c:\\log.log";

  Log& log = GetInstance();
  Locked hold(log.lock_);
  if (++initCalls > 99999) initCalls = 1;
  const int number = initCalls;
  if (number < 2) {
    try {
      RegKeyRead root(HKEY_LOCAL_MACHINE);
      LONG error = ERROR_SUCCESS;
      RegKeyRead machine(root, &error);
      RegKeyRead key;
      if (machine.GetHandle()) {
        RegKeyRead software = machine.OpenSubKey("SOFTWARE", &error);
        if (software.GetHandle()) {
          RegKeyRead company = software.OpenSubKey("Zelk Communications", &error);
          if (company.GetHandle() && subKey) key = company.OpenSubKey(subKey, &error);
        }
      }
      if (key.GetHandle() && error == ERROR_SUCCESS) {
        // Each value on its own: one that is missing or malformed keeps its default.
        key.ReadDWORD("DBGView", &debuggerLevel);
        key.ReadDWORD("DBGFile", &fileLevel);
        key.ReadDWORD("FileSizeKB", &fileSizeKB);
        key.ReadDWORD("NbrFiles", &nbrFiles);
        char value[kMaxPath + 1];
        DWORD size = sizeof value;
        if (key.ReadString("logpath", value, &size) == ERROR_SUCCESS) memcpy(path, value, sizeof path);
      }
    } catch (...) {
      // Unreadable settings leave the defaults.
    }
    log.SetModuleName(moduleName, static_cast<int>(debuggerLevel));
    log.SetFileSettings(path, static_cast<int>(fileLevel), static_cast<int>(fileSizeKB),
                        static_cast<int>(nbrFiles));
  }
  return number;
}
