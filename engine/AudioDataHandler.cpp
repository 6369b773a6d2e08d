// The engine object: construction, the shut-down order and the owner's settings.
#include "engine/AudioDataHandler.h"

#include <new>

#include "diag/Log.h"
#include "engine/AudioStatus.h"
#include "diag/Text.h"
#include "media/MediaTypeGuids.h"

// {BA7A56EB-D1B9-443B-96E9-086532A378F1}
const CLSID CLSID_AacDecoder = {0xba7a56eb, 0xd1b9, 0x443b, {0x96, 0xe9, 0x08, 0x65, 0x32, 0xa3, 0x78, 0xf1}};
// {6CA20480-F62B-4B6A-907E-17C4E8726594}
const IID IID_AacDecoderControl = {0x6ca20480, 0xf62b, 0x4b6a, {0x90, 0x7e, 0x17, 0xc4, 0xe8, 0x72, 0x65, 0x94}};

namespace {

constexpr DWORD kInputBufferMax = 1280;
constexpr DWORD kOutputBufferMax = 2480;

// The 44-byte header of a 16-bit mono 8000 Hz WAV file with no data yet.
void InitWavHeader(BYTE* h) {
  auto put32 = [&](int at, DWORD v) { memcpy(h + at, &v, 4); };
  auto put16 = [&](int at, WORD v) { memcpy(h + at, &v, 2); };
  memcpy(h, "RIFF", 4);
  put32(4, 36);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, 8000);
  put32(28, 16000);
  put16(32, 2);
  put16(34, 16);
  memcpy(h + 36, "data", 4);
  put32(40, 0);
}

}  // namespace

AudioDataHandler::AudioDataHandler() {
  InitWavHeader(wavHeader_);
  // Unnamed: a named event would be shared by every control in the process (and the session), so
  // one control's AbortOperation would cut another's retries short.
  abortEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  playbackReady_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  captureReady_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The destructor does not run for a constructor that throws: what was made so far goes here.
  auto undo = [this] {
    for (HANDLE h : {abortEvent_, stopEvent_, playbackReady_, captureReady_})
      if (h != nullptr) CloseHandle(h);
    if (inputBuffer_ != nullptr) inputBuffer_->Release();
  };
  if (abortEvent_ == nullptr || stopEvent_ == nullptr || playbackReady_ == nullptr || captureReady_ == nullptr) {
    undo();
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  waveOutFormat_ = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  decoderInputType_.majortype = MEDIATYPE_AudioStream;
  decoderInputType_.formattype = FORMATTYPE_WaveFormatEx;
  try {
    BuildParameterNames();
    inputBuffer_ = new CAudioBuffer(kInputBufferMax);
    outputBuffer_ = new CAudioBuffer(kOutputBufferMax);
  } catch (...) {
    undo();
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
}

AudioEngineHandle AudioDataHandler::Create() {
  std::shared_ptr<AudioDataHandler> engine;
  try {
    engine.reset(new AudioDataHandler());
  } catch (const std::bad_alloc&) {
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  return AudioEngineHandle(std::move(engine));
}

std::shared_ptr<AudioDataHandler> AudioDataHandler::KeepAlive() {
  // Every caller runs inside a call of the owner's or of a thread that holds a reference already.
  return shared_from_this();
}

void AudioDataHandler::ShutDown() {
  {
    EngineLocked hold(waveOutLock_);
    shutDown_ = true;
  }
  CloseTransmitChannel();
  StopRecord();
  // The readers' delivery threads are stopped before the speaker closes, each within its bound; one
  // that is still inside a call (a report that waits for the host's thread) keeps its reader and
  // the engine, and what it delivers from here on changes nothing.
  StopPartReaders();
  if (!CloseSpeaker()) KeepBlocksTheDeviceHolds();
  CloseSession();
  // The owner may go once this returns; a thread still running reports to nobody.
  SetOwner(nullptr);
}

AudioDataHandler::~AudioDataHandler() {
  // The shut-down has stopped and closed everything; a thread that outlived it has ended now, and
  // this may be running on it. What is left is memory and handles.
  if (waveOut_ == nullptr) {
    for (WaveBlock& block : playQueue_) FreeByteBuffer(&block.bytes);
  } else {
    KeepBlocksTheDeviceHolds();
  }
  playQueue_.clear();
  for (HANDLE* thread : {&playbackThread_, &captureThread_, &fileTransmission_.thread})
    if (*thread != nullptr) CloseHandle(*thread);
  inputBuffer_->Release();
  outputBuffer_->Release();
  configClient_.reset();
  CloseHandle(abortEvent_);
  CloseHandle(stopEvent_);
  CloseHandle(playbackReady_);
  CloseHandle(captureReady_);
  FreeParameterNames();
}

void AudioDataHandler::KeepBlocksTheDeviceHolds() {
  // The device could not be reset or closed: it may still write the headers of its blocks and read
  // their data. The queue's storage goes out of the engine and is never freed (a deque moved keeps
  // its elements where they are), and neither is the device.
  if (waveOut_ == nullptr) return;
  EngineLocked hold(playQueueLock_);
  if (playQueue_.empty()) return;
  SONVEL_LOG_ERROR("~AudioDataHandler", "wave-out device not closed: %u blocks left to it, not freed",
                   static_cast<unsigned>(playQueue_.size()));
  new std::deque<WaveBlock>(std::move(playQueue_));
  playQueue_.clear();
}

void AudioDataHandler::SetOwner(std::shared_ptr<AudioEngineOwner> owner) { std::atomic_store(&owner_, std::move(owner)); }

void AudioDataHandler::SetOwner(AudioEngineOwner* owner) {
  // Shares no ownership: the caller keeps it alive as long as the engine and its threads may call it.
  SetOwner(std::shared_ptr<AudioEngineOwner>(std::shared_ptr<AudioEngineOwner>(), owner));
}

std::shared_ptr<AudioEngineOwner> AudioDataHandler::Owner() const { return std::atomic_load(&owner_); }

void AudioDataHandler::ReportError(HRESULT code, UINT messageId, UINT captionId) {
  // The code's default message and caption are chosen here; a code without a default raised
  // without both ids reaches nobody.
  ReportIds ids;
  if (!ResolveReportIds(code, messageId, captionId, &ids)) return;
  std::shared_ptr<AudioEngineOwner> owner = Owner();
  if (owner == nullptr) return;
  // The report holds the owner it was raised for, so it goes where it was meant to whenever its
  // thread lets go of the engine's locks.
  EngineLock::WhenUnlocked([owner = std::move(owner), code, ids] { owner->NotifyError(code, ids.messageId, ids.captionId); });
}

AudioDataHandler::ReceiveCounters AudioDataHandler::Counters() const {
  EngineLocked hold(playQueueLock_);
  return {partsReceived_.load(), blocksPlayed_.load(), blocksRepeated_.load(), partsDropped_.load(),
          static_cast<LONG>(playQueue_.size()), deepestQueue_};
}

namespace {

std::wstring TakeBstr(BSTR text) {
  std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return out;
}

}  // namespace

std::wstring AudioDataHandler::OwnerUsername() {
  BSTR text = nullptr;
  const std::shared_ptr<AudioEngineOwner> owner = Owner();
  if (owner == nullptr || FAILED(owner->get_Username(&text))) return std::wstring();
  return TakeBstr(text);
}

std::wstring AudioDataHandler::OwnerPassword() {
  BSTR text = nullptr;
  const std::shared_ptr<AudioEngineOwner> owner = Owner();
  if (owner == nullptr || FAILED(owner->get_Password(&text))) return std::wstring();
  return TakeBstr(text);
}

LONG AudioDataHandler::OwnerNetworkTimeout() {
  LONG value = 15000;
  if (const std::shared_ptr<AudioEngineOwner> owner = Owner()) owner->get_NetworkTimeout(&value);
  return value;
}

LONG AudioDataHandler::OwnerPopups() {
  LONG value = 3;
  if (const std::shared_ptr<AudioEngineOwner> owner = Owner()) owner->get_Popups(&value);
  return value;
}
