// The road of a raised report in front of the broker, as the engine and the control take it.
#pragma once

#include "AudioStatus.h"
#include "EventBroker.h"

inline void RaiseReport(EventBroker& broker, bool reportingOn, HRESULT code, UINT messageId, UINT captionId) {
  ReportIds ids;
  if (ResolveReportIds(code, messageId, captionId, &ids) && ReportPassesGate(reportingOn, code))
    broker.ReportError(code, ids.messageId, ids.captionId);
}
