/*
 * Looks status codes up in one constant table and settles which message and caption ids a report
 * carries. ResolveReportIds takes the raiser's ids first and turns to the table through
 * FindAudioStatus only for what they leave open. The two predicates at the end judge the code
 * alone, without the table, and nothing here keeps mutable state.
 */
#include "AudioStatus.h"

#include <iterator>

namespace {

const AudioStatusInfo kStatusTable[] = {
    {AUDIO_E_UNTRUSTED_CERTIFICATE, "AUDIO_E_UNTRUSTED_CERTIFICATE", IDS_UNTRUSTED_CERTIFICATE},
    {AUDIO_E_CONNECTION_LOST, "AUDIO_E_CONNECTION_LOST", IDS_CONNECTION_LOST},
    {AUDIO_E_MAX_CLIENTS, "AUDIO_E_MAX_CLIENTS", IDS_MAX_CLIENTS},
    {AUDIO_E_RECEIVE_STOP_FAILED, "AUDIO_E_RECEIVE_STOP_FAILED", IDS_RECEIVE_STOP_FAILED},
    {AUDIO_E_TRANSMIT_STOP_FAILED, "AUDIO_E_TRANSMIT_STOP_FAILED", IDS_TRANSMIT_STOP_FAILED},
    {AUDIO_E_TRANSMIT_BUSY, "AUDIO_E_TRANSMIT_BUSY", IDS_TRANSMIT_BUSY},
    {AUDIO_E_TRANSMIT_CLOSED, "AUDIO_E_TRANSMIT_CLOSED", IDS_TRANSMIT_CLOSED},
    {AUDIO_E_TOO_MANY_RECEIVERS, "AUDIO_E_TOO_MANY_RECEIVERS", IDS_TOO_MANY_RECEIVERS},
    {AUDIO_E_TRANSMIT_START_FAILED, "AUDIO_E_TRANSMIT_START_FAILED", 0},
    {AUDIO_E_FILE, "AUDIO_E_FILE", 0},
    {AUDIO_E_STREAM_STOPPED, "AUDIO_E_STREAM_STOPPED", IDS_STREAM_STOPPED},
    {AUDIO_E_STREAM_STARTED, "AUDIO_E_STREAM_STARTED", IDS_STREAM_STARTED},
    {AUDIO_E_RESTART_TRANSMIT, "AUDIO_E_RESTART_TRANSMIT", IDS_RESTART_TRANSMIT},
    {AUDIO_E_CONFIG_CHANGED, "AUDIO_E_CONFIG_CHANGED", IDS_CONFIG_CHANGED},
    {AUDIO_E_FILE_DONE, "AUDIO_E_FILE_DONE", 0},
    {AUDIO_E_DECODER_MISSING, "AUDIO_E_DECODER_MISSING", 0},
};

}  // namespace

// A linear scan; the returned entry has static storage, so callers may keep the pointer and must
// not free it.
const AudioStatusInfo* FindAudioStatus(HRESULT code) {
  for (const AudioStatusInfo& info : kStatusTable)
    if (info.code == code) return &info;
  return nullptr;
}

bool ResolveReportIds(HRESULT code, UINT messageId, UINT captionId, ReportIds* out) {
  // Two given ids need no lookup, so even a code outside the table goes on.
  if (messageId != 0 && captionId != 0) {
    *out = {messageId, captionId};
    return true;
  }
  // The end of a file transmission is a bare signal: no text and no caption, whatever was given.
  if (code == AUDIO_E_FILE_DONE) {
    *out = {0, 0};
    return true;
  }
  const AudioStatusInfo* info = FindAudioStatus(code);
  // On false, *out stays untouched. One given id is kept and the other filled in:
  // AUDIO_E_CONNECTION_LOST with ids 0 and 7 yields 120 and 7.
  if (info == nullptr || info->defaultMessageId == 0) return false;
  *out = {messageId != 0 ? messageId : info->defaultMessageId,
          captionId != 0 ? captionId : static_cast<UINT>(IDS_REPORT_CAPTION)};
  return true;
}

bool ReportPassesGate(bool reportingOn, HRESULT code) {
  return reportingOn || code == AUDIO_E_CONFIG_CHANGED;
}

bool IsWithheldFromListener(HRESULT code) {
  const auto value = static_cast<unsigned long>(code);
  // Both bounds are inclusive: 0x800403FF is withheld, AUDIO_E_CONNECTION_LOST at 0x80040400 is
  // not.
  return value >= 0x80040300UL && value <= 0x800403FFUL;
}
