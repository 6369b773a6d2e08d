#include "diag/Thread.h"

#include <memory>

namespace {

struct ThreadBody {
  std::function<DWORD()> run;
  HMODULE module;
};

DWORD WINAPI Trampoline(void* raw) {
  HMODULE module;
  DWORD code = 1;
  {
    std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(raw));
    module = body->module;
    try {
      code = body->run();
    } catch (...) {
      code = 1;
    }
  }
  // The system ends the thread while it drops the module's last reference: no module code runs after.
  if (module != nullptr) FreeLibraryAndExitThread(module, code);
  return code;
}

}  // namespace

ThreadStart StartModuleThread(std::function<DWORD()> body, int priority) {
  ThreadStart start;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Trampoline), &module))
    module = nullptr;
  // A program's own image never unloads; pinning it would only leak a count.
  if (module != nullptr && module == GetModuleHandleW(nullptr)) {
    FreeLibrary(module);
    module = nullptr;
  }
  auto owned = std::make_unique<ThreadBody>(ThreadBody{std::move(body), module});
  start.handle = CreateThread(nullptr, 0, Trampoline, owned.get(), CREATE_SUSPENDED, &start.id);
  if (start.handle == nullptr) {
    start.error = GetLastError();
    if (module != nullptr) FreeLibrary(module);
    start.id = 0;
    return start;
  }
  owned.release();
  if (priority != THREAD_PRIORITY_NORMAL) SetThreadPriority(start.handle, priority);
  ResumeThread(start.handle);
  return start;
}

bool JoinThread(HANDLE* thread, DWORD ms) {
  if (*thread == nullptr) return true;
  const bool ended = WaitForSingleObject(*thread, ms) == WAIT_OBJECT_0;
  CloseHandle(*thread);
  *thread = nullptr;
  return ended;
}
