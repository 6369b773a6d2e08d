// The receive channel: the device probe, the checks against the server's configuration and client
// limits, the URL with the audio channel, and the start and stop of the part reader.
#include "engine/AudioDataHandler.h"
#include "engine/AudioStatus.h"
#include "diag/Log.h"
#include "diag/Text.h"

HRESULT AudioDataHandler::SetReceiveURL(const std::wstring& url) {
  receiveUrl_ = url;
  return url.empty() ? S_FALSE : S_OK;
}

std::wstring AudioDataHandler::GetReceiveURL() const { return receiveUrl_; }

bool AudioDataHandler::OpenReceiveChannel() {
  const char* tag = "Open receive channel";
  if (FAILED(ProbeWaveOut())) {
    SONVEL_LOG_ERROR(tag, "Unable to locate audio device (wave out)");
    return false;
  }
  receiveWanted_ = true;
  if (receiveOpen_) {
    SONVEL_LOG_INFO(tag, "already open");
    if (!streamEnded_) return true;
    SONVEL_LOG_INFO(tag, "restart if ZVH is running");
    ReportError(AUDIO_E_STREAM_STARTED);
    return false;
  }
  if (waveOut_ != nullptr && !RemoveSoundSamples()) return false;
  if (!current_.audioSupport || !current_.audioEnabled || current_.duplexMode == kDuplexTransmitOnly) {
    CloseSpeaker();
    return false;
  }
  // The counts are the server's latest answer.
  if (fetched_.connectedClients >= fetched_.maxClients) {
    if (current_.duplexMode == kDuplexFull) {
      if (transmitOpen_ || fetched_.connectedPostClients == 0) {
        ReportError(AUDIO_E_TOO_MANY_RECEIVERS);
        return false;
      }
      // 64-bit: the counts are the server's and may be anything.
      if (int64_t{fetched_.connectedClients} - fetched_.connectedPostClients >= fetched_.maxClients) {
        ReportError(AUDIO_E_MAX_CLIENTS);
        return false;
      }
    } else {
      ReportError(AUDIO_E_MAX_CLIENTS);
      return false;
    }
  }
  if (OpenReceiveSession() != 0) return false;
  return OpenSpeaker();
}

HRESULT AudioDataHandler::OpenReceiveSession() {
  const char* tag = "";
  preBufferPending_ = true;
  stopRequested_ = false;
  ResetEvent(stopEvent_);
  if (receiveUrl_.empty()) {
    SONVEL_LOG_ERROR(tag, "audio receive url not set");
    return 1;
  }
  std::wstring url = receiveUrl_;
  if (fetched_.audioSource >= 1) {
    url += url.find(L'?') != std::wstring::npos ? L"&" : L"?";
    url += L"audiochannel=" + std::to_wstring(int64_t{fetched_.audioSource} + 1);
  }
  {
    Locked channel(channelLock_);
    streamEnded_ = false;
  }
  std::string title;
  bool started;
  if (current_.httpMessageType == 1) {
    if (!multipart_) {
      singlepart_.reset();
      CreatePartHandler(true);
    }
    started = multipart_ && multipart_->Start(url, static_cast<IPartHandler*>(this), &title);
  } else {
    if (!singlepart_) {
      multipart_.reset();
      CreatePartHandler(false);
    }
    started = singlepart_ && singlepart_->Start(url, static_cast<ISinglePartHandler*>(this), &title);
  }
  if (started) return 0;
  if (!title.empty()) {
    if (title.compare(0, 3, "503") == 0) {
      ReportError(AUDIO_E_TOO_MANY_RECEIVERS);
      return E_FAIL;
    }
    ReportError(AUDIO_E_STREAM_STOPPED);
    SONVEL_LOG_INFO(tag, "error opening audio - '%S'", Widen(title).c_str());
    return E_FAIL;
  }
  if (current_.duplexMode == kDuplexTransmitOnly) {
    SONVEL_LOG_INFO(tag, "simplex mode talk - do not restart receiving");
    return 0;
  }
  ReportError(AUDIO_E_STREAM_STOPPED);
  SONVEL_LOG_INFO(tag, "error opening audio");
  return E_FAIL;
}

HRESULT AudioDataHandler::ProbeWaveOut() {
  Locked hold(waveOutLock_);
  if (waveOut_ != nullptr) return S_OK;
  // A format query opens nothing and sends no message, so no playback thread ever sees a handle
  // of the probe's.
  MMRESULT result = waveOutCalls_.open(nullptr, WAVE_MAPPER, &waveOutFormat_, 0, 0, WAVE_FORMAT_QUERY);
  if (!LogWaveOutError(result, "waveOutOpen")) return E_FAIL;
  return S_OK;
}

HRESULT AudioDataHandler::ReceiveStop() {
  if (recordFlags_ & 1) {
    receiveWanted_ = false;
    return S_OK;
  }
  const bool multipart = multipart_ != nullptr;
  const bool anyReader = multipart || singlepart_ != nullptr;
  // The readers' end of stream after a stop the host asked for is no failure to report.
  StopPartReaders();
  const bool closed = CloseSpeaker();
  if (closed && anyReader) CreatePartHandler(multipart);
  // The stopped reader's final part may already have cleared receive open: a speaker that could not
  // be closed is a failed stop all the same.
  return !closed || receiveOpen_ ? E_FAIL : S_OK;
}
