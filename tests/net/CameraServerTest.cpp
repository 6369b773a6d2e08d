// The test server's driver itself: starting the server leaves the test process's handles alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "CameraServer.h"

namespace {

using CloseHandleFn = BOOL(WINAPI*)(HANDLE);

CloseHandleFn realCloseHandle = nullptr;
std::vector<HANDLE>* notOpenCloses = nullptr;

// Records every close of a value that is no open handle: a value the caller was never given.
BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
  DWORD flags = 0;
  if (notOpenCloses != nullptr && !GetHandleInformation(handle, &flags)) notOpenCloses->push_back(handle);
  return realCloseHandle(handle);
}

// The import slot of kernel32's CloseHandle in this program, or null.
void** CloseHandleImport() {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  void* target = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CloseHandle"));
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); entry->Name; ++entry) {
    for (auto* slot = reinterpret_cast<void**>(base + entry->FirstThunk); *slot; ++slot)
      if (*slot == target) return slot;
  }
  return nullptr;
}

// Points the import slot at `fn` for the lifetime of the object.
class ImportPatch {
 public:
  ImportPatch(void** slot, void* fn) : slot_(slot) {
    DWORD old = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
    saved_ = *slot_;
    *slot_ = fn;
    VirtualProtect(slot_, sizeof *slot_, old, &old);
  }
  ~ImportPatch() {
    DWORD old = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
    *slot_ = saved_;
    VirtualProtect(slot_, sizeof *slot_, old, &old);
  }

 private:
  void** slot_;
  void* saved_;
};

// The handle values below 0x4000 that are open now.
std::vector<HANDLE> OpenHandles() {
  std::vector<HANDLE> open;
  for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) open.push_back(reinterpret_cast<HANDLE>(value));
  }
  return open;
}

}  // namespace

// Wine runs a Linux program without making a process or thread object for it, and PROCESS_INFORMATION
// then holds whatever lay on Wine's stack. Closing those values closed, whenever they happened to be
// open, some other handle of the process: once the directory that named objects are made in, after
// which every named CreateEvent or CreateMutex of the process failed with ERROR_INVALID_HANDLE.
TEST(CameraServerStart, ClosesOnlyHandlesItWasGiven) {
  void** slot = CloseHandleImport();
  ASSERT_NE(slot, nullptr);
  realCloseHandle = reinterpret_cast<CloseHandleFn>(*slot);
  std::vector<HANDLE> closes;
  const std::vector<HANDLE> before = OpenHandles();
  {
    notOpenCloses = &closes;
    ImportPatch patch(slot, reinterpret_cast<void*>(&RecordingCloseHandle));
    CameraServer server;
    EXPECT_TRUE(server.Start());
    notOpenCloses = nullptr;
  }
  for (HANDLE h : before) {
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(h, &flags)) << "handle " << h << " was closed";
  }
  EXPECT_TRUE(closes.empty()) << closes.size() << " closes of values that were no open handle, the first "
                              << closes.front();

  HANDLE named = CreateEventW(nullptr, TRUE, FALSE, L"Sonvel camera server start probe");
  EXPECT_NE(named, nullptr) << "error " << GetLastError();
  if (named != nullptr) CloseHandle(named);
}
