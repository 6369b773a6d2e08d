// A module of its own that raises one report and lets go of its control objects at once, the way a
// host releases the control while the report's box is still up.
#include <windows.h>

#include "EventBroker.h"

extern "C" __declspec(dllexport) void ProbeReport(HRESULT code, UINT messageId, UINT captionId) {
  Rc strings;
  EventBroker broker(&strings);
  broker.ReportError(code, messageId, captionId);
}
