// The logger in two halves. This process never calls Log::Init, so its own tests see the state from
// load: debugger level 2, no file, bare markers. Everything that depends on the registry settings
// runs in a child (this program started again on one LogChild test), since only the first Init of a
// process reads them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DebuggerCapture.h"
#include "Log.h"

namespace {

const char kCompanyKey[] = "SOFTWARE\\Zelk Communications";

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Logs one line through the full protocol with any level, category, source and tag.
void LogLine(int level, int category, int sourceId, const char* tag, const char* message) {
  Log& log = Log::GetInstance();
  if (log.BeginEntry(level, category, sourceId, tag)) log.Print("%s", message);
}

// ---- State from load (this process) -------------------------------------------------------------

struct PrefixCase {
  int category;
  int sourceId;
  const char* tag;
  const char* expected;
};

TEST(LogBeforeInit, LinesReachTheDebuggerWithBareMarkers) {
  const PrefixCase cases[] = {
      {LogCategoryError, 0, "Open receive channel", ":E:Open receive channel - failed\n"},
      {LogCategoryInfo, 0, "", ":_:failed\n"},
      {LogCategoryInfo, 0, nullptr, ":_:failed\n"},
      {LogCategoryPlain, 7, "Tag", ":::[7] - Tag - failed\n"},
      {LogCategoryTrace, 0, "Tag", ":.:Tag - failed\n"},
      {LogCategoryDebug, -1, "", ":D:failed\n"},
  };
  DebuggerCapture debugger;
  for (const PrefixCase& c : cases) {
    debugger.Clear();
    LogLine(2, c.category, c.sourceId, c.tag, "failed");
    EXPECT_EQ(debugger.Text(), c.expected) << "category " << c.category;
  }
}

TEST(LogBeforeInit, MacrosFormatOnlyWhatPassesTheGate) {
  DebuggerCapture debugger;
  SONVEL_LOG_ERROR("GetServerConfig", "code %d, %s", 12, "late");
  SONVEL_LOG_INFO("Set Language", "%s", "eng");
  EXPECT_EQ(debugger.Text(), ":E:GetServerConfig - code 12, late\n:_:Set Language - eng\n");

  int evaluated = 0;
  Log& log = Log::GetInstance();
  if (log.BeginEntry(3, LogCategoryError, LogSourceId, "x")) log.Print("%d", ++evaluated);
  EXPECT_EQ(evaluated, 0);
}

TEST(LogBeforeInit, WholeLineIsCutAt4095Characters) {
  DebuggerCapture debugger;
  const std::string message(5000, 'm');
  SONVEL_LOG_INFO("Long", "%s", message.c_str());
  const std::string head = ":_:Long - ";
  EXPECT_EQ(debugger.Text(), head + std::string(Log::kMaxLine - head.size(), 'm') + "\n");

  // A tag alone longer than the line is cut as well.
  debugger.Clear();
  const std::string tag(5000, 't');
  SONVEL_LOG_INFO(tag.c_str(), "%s", "lost");
  EXPECT_EQ(debugger.Text(), ":_:" + std::string(Log::kMaxLine - 3, 't') + "\n");
}

TEST(LogBeforeInit, NestedEntryPrintsFirstAndOuterKeepsItsOwnFields) {
  DebuggerCapture debugger;
  Log& log = Log::GetInstance();
  SetLastError(1111);
  ASSERT_TRUE(log.BeginEntry(2, LogCategoryError, 0, "Outer"));
  SetLastError(2222);
  ASSERT_TRUE(log.BeginEntry(2, LogCategoryInfo, 0, "Inner"));
  SetLastError(3333);
  log.Print("inner");
  EXPECT_EQ(GetLastError(), 2222u);
  log.Print("outer");
  EXPECT_EQ(GetLastError(), 1111u);
  EXPECT_EQ(debugger.Text(), ":_:Inner - inner\n:E:Outer - outer\n");
}

TEST(LogBeforeInit, LastErrorSurvivesGateAndPrint) {
  DebuggerCapture debugger;
  Log& log = Log::GetInstance();
  SetLastError(ERROR_ACCESS_DENIED);
  ASSERT_TRUE(log.BeginEntry(2, LogCategoryError, 0, "Tag"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetLastError(ERROR_FILE_NOT_FOUND);  // as a caller's argument computation might
  log.Print("x");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(log.BeginEntry(3, LogCategoryError, 0, "Tag"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

DWORD WINAPI LogFromThread(void*) {
  SONVEL_LOG_INFO("Thread", "%s", "ran");
  return 0;
}

TEST(LogBeforeInit, ShutGateTakesNoLock) {
  DebuggerCapture debugger;
  Log& log = Log::GetInstance();
  ASSERT_FALSE(log.BeginEntry(3, LogCategoryError, 0, "Tag"));
  // Had the shut gate taken the lock, the other thread would wait here for ever.
  HANDLE thread = CreateThread(nullptr, 0, LogFromThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  SONVEL_LOG_ERROR("After", "%s", "ok");
  EXPECT_EQ(debugger.Text(), ":_:Thread - ran\n:E:After - ok\n");
}

// ---- Registry settings (child processes) --------------------------------------------------------

// A sub key of its own under the company key, removed again at the end.
class ScopedLogKey {
 public:
  explicit ScopedLogKey(std::string name) : name_(std::move(name)) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, Path().c_str());
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, Path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  ~ScopedLogKey() {
    RegCloseKey(key_);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, Path().c_str());
  }
  ScopedLogKey(const ScopedLogKey&) = delete;
  ScopedLogKey& operator=(const ScopedLogKey&) = delete;

  // A negative value leaves the value out.
  void SetDword(const char* value, long long data) {
    if (data < 0) return;
    DWORD d = static_cast<DWORD>(data);
    EXPECT_EQ(RegSetValueExA(key_, value, 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), sizeof d), ERROR_SUCCESS);
  }
  void SetString(const char* value, const std::string& data, DWORD type = REG_SZ) {
    EXPECT_EQ(RegSetValueExA(key_, value, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(data.size() + 1)),
              ERROR_SUCCESS);
  }
  const std::string& Name() const { return name_; }

 private:
  std::string Path() const { return std::string(kCompanyKey) + "\\" + name_; }
  std::string name_;
  HKEY key_ = nullptr;
};

// A fresh folder in the temporary directory, emptied and removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    static int counter = 0;
    path_ = std::string(temp) + "sonvel-log-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchFolder() {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string entry = path_ + "\\" + found.cFileName;
        if (!DeleteFileA(entry.c_str())) RemoveDirectoryA(entry.c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string File(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Starts this program on one child scenario with the given environment and waits for its result.
int RunChild(const char* scenario, const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env) SetEnvironmentVariableA(name.c_str(), value.c_str());
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  std::string command = std::string("\"") + exe + "\" --gtest_also_run_disabled_tests --gtest_color=no --gtest_brief=1" +
                        " --gtest_filter=LogChild.DISABLED_" + scenario;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    code = 99;
  } else {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (const auto& entry : env) SetEnvironmentVariableA(entry.first.c_str(), nullptr);
  return static_cast<int>(code);
}

// A log file split into its header's slot number and its lines without their time stamps.
struct LogFileContents {
  int headerSlot = -1;
  std::vector<std::string> lines;
  bool wellFormed = true;
};

LogFileContents ParseLogFile(const std::string& text) {
  LogFileContents contents;
  static const std::regex header(R"(Log File \(#(-?\d+)\)\r)");
  static const std::regex stamped(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d (.*)\r)");
  std::vector<std::string> rows = Split(text, '\n');
  std::smatch match;
  if (rows.empty() || !std::regex_match(rows[0], match, header)) {
    contents.wellFormed = false;
    return contents;
  }
  contents.headerSlot = std::stoi(match[1]);
  for (size_t i = 1; i < rows.size(); ++i) {
    if (std::regex_match(rows[i], match, stamped)) {
      contents.lines.push_back(match[1]);
    } else {
      contents.wellFormed = false;
    }
  }
  contents.wellFormed = contents.wellFormed && text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
  return contents;
}

// Child: sets the log up from SONVEL_LOG_SUBKEY, logs the lines of SONVEL_LOG_LINES (one information
// line each, separated by '|'), then tries a second set-up from SONVEL_LOG_SECOND_SUBKEY when given
// and logs once more. Whatever reached the debugger lands in SONVEL_LOG_DEBUGGER_OUT.
TEST(LogChild, DISABLED_Lines) {
  DebuggerCapture debugger;
  EXPECT_EQ(Log::Init("TestMod", Env("SONVEL_LOG_SUBKEY").c_str()), 1);
  for (const std::string& line : Split(Env("SONVEL_LOG_LINES"), '|')) SONVEL_LOG_INFO("", "%s", line.c_str());
  const std::string second = Env("SONVEL_LOG_SECOND_SUBKEY");
  if (!second.empty()) {
    EXPECT_EQ(Log::Init("OtherMod", second.c_str()), 2);
    SONVEL_LOG_ERROR("Second", "%s", "after");
  }
  const std::string out = Env("SONVEL_LOG_DEBUGGER_OUT");
  if (!out.empty()) std::ofstream(out, std::ios::binary) << debugger.Text();
}

struct LevelCase {
  const char* name;
  long long dbgView;  // -1: no value
  long long dbgFile;
  bool toDebugger;
  bool fileCreated;
  bool toFile;
};

TEST(LogSettings, LevelsDecideWhatReachesDebuggerAndFile) {
  const LevelCase cases[] = {
      {"None", -1, -1, false, false, false},
      {"One", 1, 1, false, true, false},
      {"DebuggerOnly", 2, 0, true, false, false},
      {"FileOnly", 0, 2, false, true, true},
      {"Both", 2, 2, true, true, true},
  };
  const std::string longMessage(5000, 'L');
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    ScopedLogKey key(std::string("SonvelTest Levels ") + c.name);
    key.SetDword("DBGView", c.dbgView);
    key.SetDword("DBGFile", c.dbgFile);
    key.SetString("logpath", folder.File("app.log"));
    // The second set-up would silence everything and move the file, were it read.
    ScopedLogKey second(std::string("SonvelTest Levels Second ") + c.name);
    second.SetDword("DBGView", 0);
    second.SetDword("DBGFile", 0);
    second.SetString("logpath", folder.File("other.log"));

    ASSERT_EQ(RunChild("Lines", {{"SONVEL_LOG_SUBKEY", key.Name()},
                                 {"SONVEL_LOG_SECOND_SUBKEY", second.Name()},
                                 {"SONVEL_LOG_LINES", "first|" + longMessage},
                                 {"SONVEL_LOG_DEBUGGER_OUT", folder.File("debugger.txt")}}),
              0);

    const std::vector<std::string> lines = {"TestMod:_:first",
                                            "TestMod:_:" + longMessage.substr(0, Log::kMaxLine - 10),
                                            "TestMod:E:Second - after"};
    std::string debuggerText;
    ASSERT_TRUE(ReadFile(folder.File("debugger.txt"), &debuggerText));
    std::string expectedDebugger;
    if (c.toDebugger)
      for (const std::string& line : lines) expectedDebugger += line + "\n";
    EXPECT_EQ(debuggerText, expectedDebugger);

    std::string fileText;
    ASSERT_EQ(ReadFile(folder.File("app.log"), &fileText), c.fileCreated);
    if (c.fileCreated) {
      LogFileContents contents = ParseLogFile(fileText);
      EXPECT_TRUE(contents.wellFormed) << fileText.substr(0, 200);
      EXPECT_EQ(contents.headerSlot, 0);
      EXPECT_EQ(contents.lines, c.toFile ? lines : std::vector<std::string>());
    }
    EXPECT_FALSE(Exists(folder.File("other.log")));
  }
}

TEST(LogSettings, ExpandableLogPathIsTakenUnexpanded) {
  ScratchFolder folder;
  ScopedLogKey key("SonvelTest Expandable Path");
  key.SetDword("DBGFile", 2);
  // Expanded, the name would lose its percent signs.
  key.SetString("logpath", folder.File("%SONVEL_NOT_SET%.log"), REG_EXPAND_SZ);
  SetEnvironmentVariableA("SONVEL_NOT_SET", "expanded");
  ASSERT_EQ(RunChild("Lines", {{"SONVEL_LOG_SUBKEY", key.Name()}, {"SONVEL_LOG_LINES", "x"}}), 0);
  SetEnvironmentVariableA("SONVEL_NOT_SET", nullptr);
  EXPECT_TRUE(Exists(folder.File("%SONVEL_NOT_SET%.log")));
  EXPECT_FALSE(Exists(folder.File("expanded.log")));
}

struct RotationCase {
  const char* name;
  int nbrFiles;
  std::string existingHeader;     // a log file left by an earlier process, when not empty
  std::vector<std::string> blocked;  // backup names taken by folders, so copies to them fail
  std::vector<std::string> runs;  // one child process each, lines separated by '|'
  std::map<std::string, LogFileContents> files;  // name suffix ("" is the log itself) -> contents
  std::vector<std::string> absent;
};

TEST(LogSettings, RotationCyclesThroughBackupSlotsAcrossProcesses) {
  auto file = [](int slot, std::vector<std::string> lines) {
    LogFileContents contents;
    contents.headerSlot = slot;
    for (std::string& line : lines) line = "TestMod:_:" + line;
    contents.lines = lines;
    return contents;
  };
  const RotationCase cases[] = {
      // Every line rotates. The second process starts with slot 0 in memory and must take the
      // numbering up from the header the first one left.
      {"ThreeSlots",
       3,
       "",
       {},
       {"A1|A2|A3|A4", "B1|B2"},
       {{"", file(0, {})}, {" 0.log", file(0, {"A4"})}, {" 1.log", file(1, {"B1"})}, {" 2.log", file(2, {"B2"})}},
       {" 3.log"}},
      {"NoSlots", 0, "", {}, {"A1|A2"}, {{"", file(0, {})}}, {" 0.log", "-1.log"}},
      // A failed copy moves on to the next slot.
      {"BlockedSlot",
       3,
       "",
       {" 0.log"},
       {"A1|A2"},
       {{"", file(0, {})}, {" 1.log", file(0, {"A1"})}, {" 2.log", file(2, {"A2"})}},
       {}},
      // A header naming a slot beyond NbrFiles (say, from a run with more slots) is not followed.
      {"StaleHeader",
       3,
       "Log File (#7)\r\n",
       {},
       {"A1|A2"},
       {{"", file(2, {})}, {" 0.log", file(7, {"A1"})}, {" 1.log", file(1, {"A2"})}},
       {" 7.log", " 8.log"}},
  };
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder.File("rot.log");
    if (!c.existingHeader.empty()) std::ofstream(path, std::ios::binary) << c.existingHeader;
    for (const std::string& suffix : c.blocked) CreateDirectoryA((path + suffix).c_str(), nullptr);
    ScopedLogKey key(std::string("SonvelTest Rotation ") + c.name);
    key.SetDword("DBGFile", 2);
    key.SetDword("FileSizeKB", 0);
    key.SetDword("NbrFiles", c.nbrFiles);
    key.SetString("logpath", path);
    std::string debuggerText;
    for (const std::string& run : c.runs) {
      ASSERT_EQ(RunChild("Lines", {{"SONVEL_LOG_SUBKEY", key.Name()},
                                   {"SONVEL_LOG_LINES", run},
                                   {"SONVEL_LOG_DEBUGGER_OUT", folder.File("debugger.txt")}}),
                0);
      std::string text;
      ASSERT_TRUE(ReadFile(folder.File("debugger.txt"), &text));
      debuggerText += text;
    }
    std::string expectedDebugger;
    for (const std::string& suffix : c.blocked) expectedDebugger += "Failed to backup log to file: " + path + suffix;
    EXPECT_EQ(debuggerText, expectedDebugger);
    for (const auto& [suffix, expected] : c.files) {
      std::string text;
      ASSERT_TRUE(ReadFile(path + suffix, &text)) << suffix;
      LogFileContents contents = ParseLogFile(text);
      EXPECT_TRUE(contents.wellFormed) << suffix << ": " << text;
      EXPECT_EQ(contents.headerSlot, expected.headerSlot) << suffix;
      EXPECT_EQ(contents.lines, expected.lines) << suffix;
    }
    for (const std::string& suffix : c.absent) EXPECT_FALSE(Exists(path + suffix)) << suffix;
  }
}

}  // namespace
