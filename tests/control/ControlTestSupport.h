// Helpers of the module tests: the module's own path and running a Windows program.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Loads Sonvel.dll once and answers the path Windows knows it by.
inline std::wstring SonvelDllPath() {
  static std::wstring path = [] {
    HMODULE module = LoadLibraryA(SONVEL_DLL_PATH);
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(module, buffer, MAX_PATH);
    return std::wstring(buffer);
  }();
  return path;
}

// Runs a command line to its end; its standard output goes to `output` when given.
inline DWORD RunProgram(std::wstring commandLine, const wchar_t* directory = nullptr, std::string* output = nullptr) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &inherit, 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, directory, &si, &pi);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return 0xFFFFFFFF;
  }
  char chunk[512];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got > 0)
    if (output) output->append(chunk, got);
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

// An exported function of a module, by name.
template <class F>
F ExportOf(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Writes `script` beside this test program as `name` and runs it with cscript there; the script's
// own exit code comes back (a script error ends it with 0).
inline DWORD RunScript(const char* script, const std::wstring& name, std::string* output) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring directory(exe);
  directory.resize(directory.find_last_of(L'\\'));
  FILE* file = _wfopen((directory + L"\\" + name).c_str(), L"wb");
  if (!file) return 0xFFFFFFFF;
  fputs(script, file);
  fclose(file);
  return RunProgram(L"cscript.exe //nologo " + name, directory.c_str(), output);
}

inline DWORD Regsvr32(bool unregister) {
  return RunProgram(std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" + SonvelDllPath() + L"\"");
}
