// Playback and the jitter buffer: each part decoded to 16-bit PCM, queued and written to the
// wave-out device; the playback thread takes finished blocks back; the speaker's opening and
// closing and the release of the decoder.
#include "engine/AudioDataHandler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "CAudioDecoder.h"
#include "com/Dmo.h"
#include "diag/Log.h"
#include "diag/Thread.h"
#include "engine/AudioStatus.h"
#include "media/MediaTypeGuids.h"

namespace {

constexpr const char* kPartTag = "audio part avail";
// The pause before a repeated block goes out.
constexpr DWORD kRepeatPauseMs = 10;
// The playback thread makes its message queue at once; this bounds the wait for it.
constexpr DWORD kPlaybackStartMs = 5000;
// Steps of the wait for the playback thread to end.
constexpr DWORD kPlaybackStopStepMs = 500;

// The most bytes n input bytes of a G.7xx codec decode to.
DWORD DecodedBytesOf(UINT32 codec, ULONG n) {
  switch (codec) {
    case kCodecAdpcm32: return n * 4;
    case kCodecAdpcm24: return (n * 8 + 2) / 3 * 2;
    default: return n * 2;
  }
}

UINT32 CodecOfSubtype(const GUID& subtype) {
  const WORD tag = static_cast<WORD>(subtype.Data1);
  if (tag == 0x02EF || tag == 0x0014) return kCodecAdpcm32;
  if (tag == 0x03EF || tag == 0x0040) return kCodecAdpcm24;
  return kCodecUlaw;
}

}  // namespace

const AudioDataHandler::WaveOutCalls AudioDataHandler::kSystemWaveOut = {
    waveOutOpen, waveOutPrepareHeader, waveOutWrite, waveOutUnprepareHeader, waveOutReset, waveOutClose};

HRESULT AudioDataHandler::SetAudioBufferSize(LONG requestedSize) {
  const JitterSettings settings = JitterSettingsFor(requestedSize, current_.encodingType == kEncodingAac);
  {
    EngineLocked hold(playQueueLock_);
    requestedBufferSize_ = requestedSize;
    jitter_ = settings;
  }
  SONVEL_LOG_INFO("AudioDataHandler::SetAudioBufferSize", "audio buffer size: %d", static_cast<int>(settings.maximumQueued));
  return S_OK;
}

HRESULT AudioDataHandler::SetReceiveVolume(LONG) { return S_OK; }

VARIANT_BOOL AudioDataHandler::GetReceiveMute() const { return current_.receiveMuted != 0 ? VARIANT_TRUE : VARIANT_FALSE; }

HRESULT AudioDataHandler::SetReceiveMute(VARIANT_BOOL muted) {
  current_.receiveMuted = muted == VARIANT_TRUE ? 1 : 0;
  return S_OK;
}

bool AudioDataHandler::LogWaveOutError(MMRESULT result, const char* operation) {
  if (result == MMSYSERR_NOERROR) return true;
  const char* tag = "AudioDataHandler::LogWaveOutError";
  char text[200] = {};
  if (waveOutGetErrorTextA(result, text, sizeof text) == MMSYSERR_NOERROR && text[0] != '\0')
    SONVEL_LOG_ERROR(tag, "%s", text);
  else if (operation != nullptr)
    SONVEL_LOG_ERROR(tag, "WaveOut problem - %s", operation);
  else
    SONVEL_LOG_ERROR(tag, "WaveOut problem");
  return false;
}

bool AudioDataHandler::PauseUnlessStopped(DWORD ms) {
  return ms == 0 || WaitForSingleObject(stopEvent_, ms) == WAIT_TIMEOUT;
}

void AudioDataHandler::PlayPart(const ReceiveStream* stream, const BYTE* data, ULONG length, bool end) {
  if (preBufferPending_) {
    DWORD delay;
    {
      EngineLocked hold(playQueueLock_);
      delay = jitter_.preBufferDelayMs;
    }
    PauseUnlessStopped(delay);
    preBufferPending_ = false;
  }
  if (length == 0 || data == nullptr) {
    SONVEL_LOG_INFO(kPartTag, "Empty part");
    if (current_.duplexMode == kDuplexTransmitOnly) {
      SONVEL_LOG_INFO(kPartTag, "post mode -> close transmit");
      ReportError(AUDIO_E_TRANSMIT_START_FAILED);
    } else if (!end) {
      ReportError(AUDIO_E_STREAM_STARTED);
    }
    // The listener may have stopped this stream and opened another meanwhile: then both calls find
    // the stream let go of and leave the new one alone.
    MarkStreamEnded(stream);
    FreeStreamDecoder(stream);
    return;
  }
  // This part's own reference: the decoder outlives a FreeDMO on another thread until the part is
  // done with it.
  const std::shared_ptr<ReceiveDecoder> held = HeldDecoder();
  if (held == nullptr) {
    SONVEL_LOG_ERROR(kPartTag, "Got no DMO!");
    decoderReady_ = false;
    return;
  }
  if (current_.receiveMuted == 1) return;
  if (waveOut_ == nullptr) {
    FreeStreamDecoder(stream);
    return;
  }

  const bool aac = aacStream_;
  {
    EngineLocked hold(playQueueLock_);
    if (QueueIsFull(playQueue_.size(), jitter_.maximumQueued)) {
      SONVEL_LOG_INFO(kPartTag, "audio receive buffer size reached");
      ++partsDropped_;
      return;
    }
  }

  // The work buffer of this part holds its whole decoded form, and the decoder is offered exactly
  // that room: never more than the memory behind it.
  IMediaObject* const decoder = held->object;
  DMO_MEDIA_TYPE inputType{};
  bool haveInputType = false;
  try {
    haveInputType = decoder->GetInputCurrentType(0, &inputType) == S_OK;
  } catch (...) {
  }
  if (!haveInputType) {
    SONVEL_LOG_ERROR(kPartTag, "Could not retrieve input type from DMO.");
    return;
  }
  const UINT32 codec = CodecOfSubtype(inputType.subtype);
  const DWORD room = aac ? std::max(decodedPartBytes_, kAacDecodedBytes)
                         : std::max(decodedPartBytes_, DecodedBytesOf(codec, length));
  // The G.7xx decoder takes parts of any length; only a decoder that cares about the part size
  // (AAC) is told of a new one.
  if (aac && inputType.lSampleSize != length) {
    inputType.lSampleSize = length;
    HRESULT hr = E_FAIL;
    try {
      hr = decoder->SetInputType(0, &inputType, 0);
    } catch (...) {
    }
    if (hr != S_OK) {
      MoFreeMediaType(&inputType);
      SONVEL_LOG_ERROR(kPartTag, "Unable to setup DMO.");
      return;
    }
  }
  MoFreeMediaType(&inputType);

  WaveBlock entry;
  if (InitByteBuffer(&entry.bytes, room) != kCodecOk) return;
  struct FreeUnlessQueued {
    CodecByteBuffer* bytes;
    ~FreeUnlessQueued() {
      if (bytes != nullptr) FreeByteBuffer(bytes);
    }
  } guard{&entry.bytes};

  {
    EngineLocked hold(playQueueLock_);
    CodecByteBuffer input{const_cast<BYTE*>(data), 0, length, length};
    if (inputBuffer_ != nullptr) inputBuffer_->Release();
    inputBuffer_ = new CAudioBuffer(length);
    inputBuffer_->Attach(&input);
    DWORD offered = 0;
    if (outputBuffer_ != nullptr) outputBuffer_->GetMaxLength(&offered);
    if (offered != room) {
      if (outputBuffer_ != nullptr) outputBuffer_->Release();
      outputBuffer_ = new CAudioBuffer(room);
    }
    outputBuffer_->Attach(&entry.bytes);
    outputData_ = DMO_OUTPUT_DATA_BUFFER{};
    outputData_.pBuffer = outputBuffer_;
  }

  DMO_MEDIA_TYPE outputType{};
  HRESULT hr = decoder->GetOutputCurrentType(0, &outputType);
  if (hr == S_OK) {
    MoFreeMediaType(&outputType);
  } else if (hr == static_cast<HRESULT>(0x80040203)) {  // DMO_E_TYPE_NOT_SET
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, streamSampleRate_, streamSampleRate_ * 2, 2, 16, 0};
    DMO_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_AudioStream;
    type.subtype = MEDIASUBTYPE_PcmTag;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = decodedPartBytes_;
    type.formattype = FORMATTYPE_WaveFormatEx;
    type.cbFormat = sizeof pcm;
    type.pbFormat = reinterpret_cast<BYTE*>(&pcm);
    if (decoder->SetOutputType(0, &type, 0) != S_OK) {
      pcm.wBitsPerSample = streamBits_;
      pcm.nBlockAlign = static_cast<WORD>(streamBits_ / 8);
      pcm.nAvgBytesPerSec = pcm.nBlockAlign * pcm.nSamplesPerSec;
      decoder->SetOutputType(0, &type, 0);
    }
  } else {
    SONVEL_LOG_ERROR(kPartTag, "DMO_E_TYPE_NOT_SET on output!");
  }

  const DWORD inputFlags = DMO_INPUT_DATA_BUFFERF_SYNCPOINT | (aac ? DMO_INPUT_DATA_BUFFERF_TIME : 0);
  if (decoder->ProcessInput(0, inputBuffer_, inputFlags, 0, 0) != S_OK) {
    SONVEL_LOG_ERROR(kPartTag, "Unable process input (stream data) in DMO.");
    ReportError(AUDIO_E_STREAM_STOPPED);
    return;
  }
  DWORD status = 0;
  try {
    hr = decoder->ProcessOutput(0, 1, &outputData_, &status);
  } catch (...) {
    SONVEL_LOG_ERROR(kPartTag, "Failed using DMO in PlayPart.");
    ReportError(AUDIO_E_STREAM_STOPPED);
    if (!IsCurrentStream(stream)) return;  // the listener let go of the stream meanwhile
    RemoveSoundSamples();
    MarkStreamEnded(stream);
    FreeStreamDecoder(stream);
    return;
  }
  if (hr != S_OK) {
    SONVEL_LOG_ERROR(kPartTag, "Unable to process output (decode) in DMO.");
    return;
  }
  BYTE* decoded = nullptr;
  DWORD decodedLength = 0;
  outputBuffer_->GetBufferAndLength(&decoded, &decodedLength);
  if (decodedLength == 0 || decodedLength > entry.bytes.capacity) return;
  entry.bytes.length = decodedLength;
  entry.header.lpData = reinterpret_cast<LPSTR>(entry.bytes.data);
  entry.header.dwBufferLength = decodedLength;

  if (recordFlags_ & 1) {
    try {
      RecordSide(0, entry.bytes.data, decodedLength, data, length);
    } catch (...) {
    }
  }
  // A report of the recording may have reached a listener that let go of the stream meanwhile.
  if (!receiveWanted_ || !IsCurrentStream(stream)) return;
  EngineLocked hold(playQueueLock_);
  playQueue_.push_back(entry);
  guard.bytes = nullptr;  // the queue owns it now
  deepestQueue_ = std::max(deepestQueue_, static_cast<LONG>(playQueue_.size()));
  PlayNext(true);
}

void AudioDataHandler::WriteBlock(WaveBlock& block) {
  HWAVEOUT device = waveOut_;
  if (device == nullptr) return;
  if (waveOutCalls_.prepare(device, &block.header, sizeof block.header) != MMSYSERR_NOERROR) return;
  if (waveOutCalls_.write(device, &block.header, sizeof block.header) != MMSYSERR_NOERROR) {
    // Never played, so never returned: unprepared, it leaves the queue with the next finished block.
    waveOutCalls_.unprepare(device, &block.header, sizeof block.header);
    return;
  }
  ++blocksPlayed_;
}

void AudioDataHandler::PlayNext(bool writeNewest) {
  EngineLocked hold(playQueueLock_);
  const size_t n = playQueue_.size();
  if (n == 0) return;
  // deque keeps element addresses on push_back: the device holds pointers to the headers.
  WaveBlock& newest = playQueue_.back();
  if (writeNewest) {
    WriteBlock(newest);
    if (writeObserver_) {
      LONGLONG now = 0;
      QueryPerformanceCounter(reinterpret_cast<LARGE_INTEGER*>(&now));
      writeObserver_(partArrival_, now);
    }
  }
  if (!RepeatNewest(n, jitter_.playThreshold)) return;
  WaveBlock repeat;
  if (InitByteBuffer(&repeat.bytes, newest.bytes.length) != kCodecOk) return;
  std::memcpy(repeat.bytes.data, newest.bytes.data, newest.bytes.length);
  repeat.bytes.length = newest.bytes.length;
  repeat.header.lpData = reinterpret_cast<LPSTR>(repeat.bytes.data);
  repeat.header.dwBufferLength = repeat.bytes.length;
  playQueue_.push_back(repeat);
  deepestQueue_ = std::max(deepestQueue_, static_cast<LONG>(playQueue_.size()));
  PauseUnlessStopped(kRepeatPauseMs);
  WriteBlock(playQueue_.back());
  ++blocksRepeated_;
}

void AudioDataHandler::OnWaveOutDone() {
  EngineLocked hold(playQueueLock_);
  HWAVEOUT device = waveOut_;
  // Blocks finish in the order they were written; a block the device never took (not prepared)
  // goes with them.
  while (!playQueue_.empty()) {
    WaveBlock& oldest = playQueue_.front();
    const DWORD flags = oldest.header.dwFlags;
    if ((flags & WHDR_PREPARED) && !(flags & WHDR_DONE)) break;
    if ((flags & WHDR_PREPARED) && device != nullptr)
      waveOutCalls_.unprepare(device, &oldest.header, sizeof oldest.header);
    FreeByteBuffer(&oldest.bytes);
    playQueue_.pop_front();
  }
}

DWORD AudioDataHandler::ThreadOut() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  SetEvent(playbackReady_);
  // The thread belongs to the speaker, not to one device: a device closed to be reopened at another
  // format leaves it running. It ends by WM_QUIT.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == MM_WOM_DONE) OnWaveOutDone();
  }
  return 0;
}

bool AudioDataHandler::OpenSpeaker() {
  EngineLocked hold(waveOutLock_);
  if (shutDown_) return false;
  if (playbackThread_ != nullptr && WaitForSingleObject(playbackThread_, 0) == WAIT_OBJECT_0) {
    CloseHandle(playbackThread_);
    playbackThread_ = nullptr;
    playbackThreadId_ = 0;
  }
  if (playbackThread_ == nullptr) {
    ResetEvent(playbackReady_);
    ThreadStart start = StartModuleThread([self = KeepAlive()] { return self->ThreadOut(); }, THREAD_PRIORITY_HIGHEST);
    if (!start) {
      SONVEL_LOG_ERROR("OpenSpeaker", "playback thread not started, e=%lu", static_cast<unsigned long>(start.error));
      return false;
    }
    playbackThread_ = start.handle;
    playbackThreadId_ = start.id;
    // Device messages posted before the thread has a queue would be lost.
    WaitForSingleObject(playbackReady_, kPlaybackStartMs);
  }
  if (waveOut_ != nullptr && std::memcmp(&openedFormat_, &waveOutFormat_, sizeof openedFormat_) != 0) {
    // The stream announced another format than the device was opened at.
    if (!CloseWaveOut()) return false;
  }
  if (waveOut_ == nullptr) {
    HWAVEOUT device = nullptr;
    MMRESULT result =
        waveOutCalls_.open(&device, WAVE_MAPPER, &waveOutFormat_, playbackThreadId_, 0, CALLBACK_THREAD);
    if (!LogWaveOutError(result, "waveOutOpen")) return false;
    openedFormat_ = waveOutFormat_;
    waveOut_ = device;
  }
  {
    // The stream was marked not ended when its reader started; one that has ended since stays ended.
    EngineLocked channel(channelLock_);
    if (!streamEnded_) receiveOpen_ = true;
  }
  return true;
}

void AudioDataHandler::MarkStreamEnded(const ReceiveStream* stream) {
  EngineLocked channel(channelLock_);
  if (stream != nullptr && stream != currentStream_) return;
  streamEnded_ = true;
  receiveOpen_ = false;
}

bool AudioDataHandler::CloseWaveOut() {
  HWAVEOUT device = waveOut_;
  if (device == nullptr) return true;
  if (!LogWaveOutError(waveOutCalls_.reset(device), "waveOutReset")) return false;
  if (!RemoveSoundSamples()) return false;
  if (!LogWaveOutError(waveOutCalls_.close(device), "waveOutClose")) return false;
  waveOut_ = nullptr;
  return true;
}

bool AudioDataHandler::CloseSpeaker() {
  if (recordFlags_ & 1) {
    receiveWanted_ = false;
    return true;
  }
  // No set-up reopens the speaker while it closes (a delivery thread the stop let go of may still
  // be finishing one).
  EngineLocked hold(waveOutLock_);
  // The playback thread is ended, and waited for until it has, before the queue it drains goes.
  if (playbackThread_ != nullptr) {
    DWORD code = 0;
    while (GetExitCodeThread(playbackThread_, &code) && code == STILL_ACTIVE) {
      PostThreadMessageW(playbackThreadId_, WM_QUIT, 0, 0);
      const DWORD waited = WaitForSingleObject(playbackThread_, kPlaybackStopStepMs);
      if (waited == WAIT_OBJECT_0) break;
      if (waited == WAIT_FAILED) break;
    }
    CloseHandle(playbackThread_);
    playbackThread_ = nullptr;
    playbackThreadId_ = 0;
  }
  if (!CloseWaveOut()) return false;
  FreeDMO();
  return true;
}

std::shared_ptr<AudioDataHandler::ReceiveDecoder> AudioDataHandler::HeldDecoder() {
  EngineLocked channel(channelLock_);
  return decoder_;
}

AudioDataHandler::ReceiveDecoder::~ReceiveDecoder() {
  try {
    if (mode != nullptr) mode->Release();
    if (object != nullptr) object->Release();
  } catch (...) {
    SONVEL_LOG_ERROR("", "Failed release DMO");
  }
  if (module != nullptr) FreeLibrary(module);
}

void AudioDataHandler::FreeDMO() { FreeStreamDecoder(nullptr); }

void AudioDataHandler::FreeStreamDecoder(const ReceiveStream* stream) {
  // Drops the engine's reference only: a part being decoded on the delivery thread holds its own,
  // and the decoder goes when that part is done.
  std::shared_ptr<ReceiveDecoder> dropped;
  {
    EngineLocked channel(channelLock_);
    if (stream != nullptr && stream != currentStream_) return;
    dropped = std::move(decoder_);
    decoderReady_ = false;
    receiveOpen_ = false;
  }
  if (dropped != nullptr) SONVEL_LOG_INFO("", "FreeDMO");
}

bool AudioDataHandler::RemoveSoundSamples() {
  HWAVEOUT device = waveOut_;
  if (device == nullptr) return true;
  EngineLocked hold(playQueueLock_);
  while (!playQueue_.empty()) {
    WaveBlock& oldest = playQueue_.front();
    if (oldest.header.dwFlags & WHDR_PREPARED) {
      MMRESULT result = waveOutCalls_.unprepare(device, &oldest.header, sizeof oldest.header);
      if (result == WAVERR_STILLPLAYING) {
        SONVEL_LOG_INFO("remove sound samples", "still playing");
        LogWaveOutError(waveOutCalls_.reset(device), "waveOutReset");
        result = waveOutCalls_.unprepare(device, &oldest.header, sizeof oldest.header);
        if (!LogWaveOutError(result, "waveOutUnprepareHeader")) {
          SONVEL_LOG_ERROR("remove sound samples", "Failed to close speaker. Could not remove receive data.");
          ReportError(AUDIO_E_STREAM_STOPPED);
          return false;
        }
      }
    }
    FreeByteBuffer(&oldest.bytes);
    playQueue_.pop_front();
  }
  return true;
}
