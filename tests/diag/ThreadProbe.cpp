// A module of its own that starts one module thread, which runs until the test releases it: the test
// can then drop its own reference on the module while the thread still runs.
#include <windows.h>

#include "diag/Thread.h"

extern "C" __declspec(dllexport) HANDLE ProbeStartThread(HANDLE release) {
  ThreadStart start = StartModuleThread([release] {
    WaitForSingleObject(release, INFINITE);
    return DWORD{7};
  });
  return start.handle;
}
