// The component's own status codes, the message each one carries by default, and the two rules that
// decide whether a raised report reaches the host at all.
#pragma once

#include <windows.h>

// Facility 4 (interface), failure bit set: what the host sees as the code of a report.
enum AudioStatusCode : HRESULT {
  AUDIO_E_UNTRUSTED_CERTIFICATE = static_cast<HRESULT>(0x80040241),
  AUDIO_E_CONNECTION_LOST = static_cast<HRESULT>(0x80040400),
  AUDIO_E_MAX_CLIENTS = static_cast<HRESULT>(0x80040401),
  AUDIO_E_RECEIVE_STOP_FAILED = static_cast<HRESULT>(0x80040402),
  AUDIO_E_TRANSMIT_STOP_FAILED = static_cast<HRESULT>(0x80040403),
  AUDIO_E_TRANSMIT_BUSY = static_cast<HRESULT>(0x80040404),
  AUDIO_E_TRANSMIT_CLOSED = static_cast<HRESULT>(0x80040405),
  AUDIO_E_TOO_MANY_RECEIVERS = static_cast<HRESULT>(0x80040406),
  AUDIO_E_TRANSMIT_START_FAILED = static_cast<HRESULT>(0x80040407),
  AUDIO_E_FILE = static_cast<HRESULT>(0x80040408),
  AUDIO_E_STREAM_STOPPED = static_cast<HRESULT>(0x80040450),
  AUDIO_E_STREAM_STARTED = static_cast<HRESULT>(0x80040451),
  AUDIO_E_RESTART_TRANSMIT = static_cast<HRESULT>(0x80040452),
  AUDIO_E_CONFIG_CHANGED = static_cast<HRESULT>(0x80040453),
  AUDIO_E_FILE_DONE = static_cast<HRESULT>(0x80040455),
  AUDIO_E_DECODER_MISSING = static_cast<HRESULT>(0x80040456),
};

// Message ids of the string tables that reports use.
enum AudioMessageId : UINT {
  IDS_RESTART_TRANSMIT = 101,
  IDS_STREAM_STOPPED = 102,
  IDS_INSTALL_AAC_DECODER = 103,
  IDS_MAX_CLIENTS = 105,
  IDS_RECEIVE_STOP_FAILED = 107,
  IDS_TRANSMIT_STOP_FAILED = 109,
  IDS_STREAM_STARTED = 111,
  IDS_TRANSMIT_BUSY = 115,
  IDS_TRANSMIT_CLOSED = 117,
  IDS_CONFIG_CHANGED = 118,
  IDS_CONNECTION_LOST = 120,
  IDS_G7XX_DECODER_MISSING = 124,
  IDS_REPORT_CAPTION = 125,
  IDS_TRANSMIT_START_FAILED = 126,
  IDS_TOO_MANY_RECEIVERS = 127,
  IDS_FILE_CREATE_FAILED = 129,
  IDS_FILE_OPEN_FAILED = 130,
  IDS_FILE_WRITE_FAILED = 132,
  IDS_UNTRUSTED_CERTIFICATE = 134,
};

struct AudioStatusInfo {
  HRESULT code;
  const char* name;
  UINT defaultMessageId;  // 0: the code goes on only when its raiser names both ids
};

// The entry of a code of the component's own set, or nullptr.
const AudioStatusInfo* FindAudioStatus(HRESULT code);

// The message and caption ids a report goes on with.
struct ReportIds {
  UINT messageId;
  UINT captionId;
};

// The engine's rule for a raised report (ids of 0 leave the choice to the code's defaults). Returns
// false when the report reaches nobody: a code without a default message raised without both ids.
bool ResolveReportIds(HRESULT code, UINT messageId, UINT captionId, ReportIds* out);

// The control's gate: with reporting switched off only a configuration change still goes on.
bool ReportPassesGate(bool reportingOn, HRESULT code);

// Codes in this range are never handed to a listener (none of the component's own lies there).
bool IsWithheldFromListener(HRESULT code);
