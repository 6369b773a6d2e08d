// A module of its own that starts a single-part stream and lets go of its handler at once, the way a
// host that unloads the module would leave a delivery thread running.
#include <windows.h>

#include "net/HTTPSinglepartClient.h"

extern "C" __declspec(dllexport) BOOL ProbeStartSinglepart(const wchar_t* url, ISinglePartHandler* receiver,
                                                           LONG dataTimeout) {
  // Never destroyed: nothing but the threads' own references may keep this module loaded.
  auto* handler = new HTTPSinglepartHandler;
  VARIANT timeout;
  VariantInit(&timeout);
  V_VT(&timeout) = VT_I4;
  V_I4(&timeout) = dataTimeout;
  return handler->SetProperty(L"data_timeout", timeout) == S_OK && handler->Start(url, receiver);
}
