// The receive channel: the device probe, the checks against the server's configuration and client
// limits, the URL with the audio channel, and the start and stop of the part reader.
#include "engine/AudioDataHandler.h"
#include "engine/AudioStatus.h"
#include "diag/Log.h"
#include "diag/Text.h"

// One received stream as its reader's delivery thread reaches the engine. The thread holds it, and
// through it the engine, from its start until it ends, so nothing the thread calls into is freed
// under it even when the host lets go of the engine meanwhile. Once the engine has let go of the
// stream (a stop, a new stream, the shut-down), what its thread still delivers changes nothing.
class AudioDataHandler::ReceiveStream final : public IPartHandler, public ISinglePartHandler {
 public:
  explicit ReceiveStream(std::shared_ptr<AudioDataHandler> engine) : engine_(std::move(engine)) {}

  void OnPart(BYTE* data, const ULONG* length) override {
    engine_->DeliverPart(this, data, length != nullptr ? *length : 0, false, false);
  }
  void OnPart(BYTE* data, const ULONG* length, BOOL end) override {
    engine_->DeliverPart(this, data, length != nullptr ? *length : 0, end != FALSE, true);
  }
  HRESULT Setup(const LONG* contentCode, const LONG* sampleRate, const LONG* bits, const LONG* sampleSize) override {
    return engine_->SetupStream(this, contentCode, sampleRate, bits, sampleSize);
  }
  HRESULT Setup(const std::string& text) override { return engine_->SetupStream(this, text); }

 private:
  std::shared_ptr<AudioDataHandler> engine_;
};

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
  if (receiveUrl_.empty()) {
    SONVEL_LOG_ERROR(tag, "audio receive url not set");
    return 1;
  }
  std::wstring url = receiveUrl_;
  if (fetched_.audioSource >= 1) {
    url += url.find(L'?') != std::wstring::npos ? L"&" : L"?";
    url += L"audiochannel=" + std::to_wstring(int64_t{fetched_.audioSource} + 1);
  }
  // A reader that has run before may still have its delivery thread (one that waits in a report of
  // the stream's end, say): the engine lets go of it and starts a fresh reader of the kind asked for.
  const bool multipart = current_.httpMessageType == 1;
  if (multipart_ != nullptr || singlepart_ != nullptr) StopPartReaders();
  CreatePartHandler(multipart);
  ResetEvent(stopEvent_);
  const std::shared_ptr<ReceiveStream> stream = BeginStream();
  std::string title;
  bool started;
  if (multipart) {
    started = multipart_ && multipart_->Start(url, stream.get(), &title, nullptr, stream);
  } else {
    started = singlepart_ && singlepart_->Start(url, stream.get(), &title, nullptr, stream);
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

std::shared_ptr<AudioDataHandler::ReceiveStream> AudioDataHandler::BeginStream() {
  auto stream = std::make_shared<ReceiveStream>(KeepAlive());
  EngineLocked channel(channelLock_);
  currentStream_ = stream.get();
  streamEnded_ = false;
  return stream;
}

bool AudioDataHandler::IsCurrentStream(const ReceiveStream* stream) const {
  if (stream == nullptr) return true;
  EngineLocked channel(channelLock_);
  return stream == currentStream_;
}

void AudioDataHandler::StopPartReaders() {
  // Cuts the delivery thread's pauses short (the pre-buffer wait, a repeat's pause).
  SetEvent(stopEvent_);
  {
    // The stream ends here, as the host asked: no end-of-stream report follows, and the decoder goes
    // with it, so the next stream sets up its own.
    EngineLocked channel(channelLock_);
    currentStream_ = nullptr;
    streamEnded_ = true;
  }
  FreeDMO();
  // Each reader closes its stream and waits for its delivery thread within its bound; a thread
  // still running keeps its client, its stream and the engine until it ends.
  multipart_.reset();
  singlepart_.reset();
}

HRESULT AudioDataHandler::ProbeWaveOut() {
  EngineLocked hold(waveOutLock_);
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
  StopPartReaders();
  const bool closed = CloseSpeaker();
  if (closed && anyReader) CreatePartHandler(multipart);
  return !closed || receiveOpen_ ? E_FAIL : S_OK;
}
