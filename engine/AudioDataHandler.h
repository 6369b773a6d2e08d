// The audio engine: one lives inside each audio control and does everything the control does with
// audio. It reads the server's configuration, opens the receive channel with the part reader the
// server asks for, sets up the decoder media object for the stream, and plays the decoded parts
// through the wave-out device behind a jitter buffer. It is the receiver of both part readers.
//
// It also captures from the wave-in device, encodes and streams the audio into one long POST,
// sends WAV files paced in real time through the same POST, and records either side to a WAV file.
//
// Threads: the host's thread calls every public operation; the part reader's delivery thread calls
// OnPart and Setup; the playback thread takes finished blocks back; the capture thread and the file
// thread encode and write into the POST, one at a time.
//
// Lifetime: the engine's owner holds it through an AudioEngineHandle, and every thread of the
// engine holds a reference of its own while it runs. Letting go of the handle shuts the engine down
// with every wait bounded; a thread that is still running then (one that waits in a report for the
// host's thread, say) keeps what it uses, the engine itself included, until it ends.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mediaobj.h>
#include <oleauto.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "codec/Codec.h"
#include "diag/Lock.h"
#include "engine/EngineLock.h"
#include "engine/JitterRules.h"
#include "engine/ServerAudioConfig.h"
#include "engine/WavFile.h"
#include "media/CAudioBuffer.h"
#include "net/HTTPMultipartClient.h"
#include "net/HTTPSinglepartClient.h"
#include "net/HTTPStreamClient.h"
#include "net/HttpClient.h"

struct IAudioDecoderMode;

// What the engine needs of the control that owns it: where its reports go (NotifyError, called on
// the raising thread with no engine lock held) and the host's settings, read and written back with
// the signatures of the control's IAudioHandler. Strings the getters hand out are freed by the
// engine. Any engine thread may call it, until the engine's shut-down has ended.
class AudioEngineOwner {
 public:
  virtual void NotifyError(HRESULT code, UINT messageId, UINT captionId) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NetworkTimeout(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Username(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Username(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Password(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Password(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Popups(LONG* value) = 0;

 protected:
  ~AudioEngineOwner() = default;
};

// The coclass of the separately installed AAC decoder media object and the interface the engine
// asks it for at creation.
extern const CLSID CLSID_AacDecoder;
extern const IID IID_AacDecoderControl;

// One wave-device block: the header the device gets, and the buffer that owns what it points at.
struct WaveBlock {
  WAVEHDR header{};
  CodecByteBuffer bytes{};
};

class AudioEngineHandle;

class AudioDataHandler : public IPartHandler,
                         public ISinglePartHandler,
                         public std::enable_shared_from_this<AudioDataHandler> {
 public:
  // A new engine, held by the caller through the handle (E_OUTOFMEMORY is thrown when it cannot
  // be built).
  static AudioEngineHandle Create();
  // Reached only when the last reference goes, which may be on one of the engine's own threads:
  // it frees what is left and waits for nothing.
  ~AudioDataHandler() override;
  AudioDataHandler(const AudioDataHandler&) = delete;
  AudioDataHandler& operator=(const AudioDataHandler&) = delete;

  // Called by the control right after construction. The shared form keeps the owner alive for
  // every report still on its way when the owner lets go; the plain one is for an owner that
  // outlives the engine and its threads. None (after the shut-down, too) means nobody is called.
  void SetOwner(std::shared_ptr<AudioEngineOwner> owner);
  void SetOwner(AudioEngineOwner* owner);

  // Reports go to the owner (ids 0: the code's defaults). Raised under an engine lock, a report
  // goes out when this thread has let go of its last one (EngineLock).
  void ReportError(HRESULT code, UINT messageId = 0, UINT captionId = 0);

  // --- Server configuration -------------------------------------------------------------------
  // S_OK, or S_FALSE for an empty URL (stored all the same). Chooses the audio source by "camera=".
  HRESULT SetConfigURL(const std::wstring& url);
  std::wstring GetConfigURL();
  // S_OK (parsed, no change), S_FALSE (a change was reported, or nothing was read), E_ABORT, E_FAIL
  // or a client property's failure.
  HRESULT GetServerConfig(bool reportChanges);
  // Parses into the fetched configuration.
  void ParseServerConfig(const std::string& text);
  // Fetches the configuration and makes the part reader: S_OK, S_FALSE (audio disabled), E_FAIL
  // (an encoding the engine cannot handle) or a failure of the fetch or the reader.
  HRESULT Initialize();
  HRESULT UpdateServerConfig(bool force);
  HRESULT CreatePartHandler(bool multipart);
  void BuildParameterNames();
  void FreeParameterNames();

  // The configuration every operation works with, and the latest answer. The control reads the
  // current one (duplex mode, enabled, muted flags) and copies the fetched one over it after its
  // configuration URL put. Host's thread only.
  ServerAudioConfig& CurrentConfig() { return current_; }
  const ServerAudioConfig& FetchedConfig() const { return fetched_; }

  // --- Receive channel ------------------------------------------------------------------------
  HRESULT SetReceiveURL(const std::wstring& url);
  std::wstring GetReceiveURL() const;  // empty when none was set
  // True when the channel is open afterwards (the control also checks IsReceiveOpen).
  bool OpenReceiveChannel();
  // 0 when the reader started; 1 without a receive URL; E_FAIL otherwise.
  HRESULT OpenReceiveSession();
  HRESULT ProbeWaveOut();
  bool IsReceiveOpen() const { return receiveOpen_.load(); }
  // The control's AudioReceiveStop: while the received side is recorded only stops playing new
  // parts; else lets go of the stream (no end-of-stream report: the host asked for it) and its
  // reader, closes the speaker and puts a fresh reader of the same kind in place. S_OK, or E_FAIL
  // when the channel is still open afterwards. Bounded by the reader's stop, even when called from
  // a listener's handler while the delivery thread waits in that report.
  HRESULT ReceiveStop();
  void SetReceiveWanted(bool wanted) { receiveWanted_.store(wanted); }

  // --- Decoder set-up: the receiver interfaces (delivery thread) ------------------------------
  void OnPart(BYTE* data, const ULONG* length) override;
  void OnPart(BYTE* data, const ULONG* length, BOOL end) override;
  HRESULT Setup(const LONG* contentCode, const LONG* sampleRate, const LONG* bits, const LONG* sampleSize) override;
  HRESULT Setup(const std::string& text) override;

  // --- Playback and jitter buffer -------------------------------------------------------------
  bool OpenSpeaker();
  bool CloseSpeaker();
  void FreeDMO();
  bool RemoveSoundSamples();
  HRESULT SetAudioBufferSize(LONG requestedSize);
  LONG GetAudioBufferSize() const { return static_cast<LONG>(jitter_.maximumQueued); }
  HRESULT SetReceiveVolume(LONG volume);
  VARIANT_BOOL GetReceiveMute() const;
  HRESULT SetReceiveMute(VARIANT_BOOL muted);
  static bool LogWaveOutError(MMRESULT result, const char* operation);

  // --- Transmit, file transmission, recording ------------------------------------------------
  HRESULT SetTransmitURL(const std::wstring& url);
  std::wstring GetTransmitURL() const;
  bool OpenTransmitChannel();
  bool IsTransmitOpen() const { return transmitOpen_.load(); }
  void CloseTransmitChannel();
  void CloseSession();
  HRESULT AbortOperation();
  void SetPopups(LONG bits);
  LONG GetTransmitVolume() const { return transmitVolume_; }
  HRESULT SetTransmitVolume(LONG volume);
  VARIANT_BOOL GetTransmitMute() const;
  HRESULT SetTransmitMute(VARIANT_BOOL muted);
  // S_OK when the file thread started, E_FAIL otherwise.
  HRESULT StartTransmitFile(const std::string& fileName, LONG flags);
  // S_OK, or S_FALSE (1) when no file transmission is active or a stop is under way.
  HRESULT StopTransmitFile();
  bool FileTransmissionActive() const { return fileTransmissionActive_.load(); }
  // S_OK, or S_FALSE (1) when a recording runs already or the file cannot be created.
  HRESULT StartRecord(const std::string& fileName, LONG flags, const std::string& mediaTypes);
  HRESULT StopRecord();
  // Bit 0: the received side is being recorded.
  LONG RecordFlags() const { return recordFlags_.load(); }
  // Writes one block of a recorded side (0 received, 1 transmitted): the encoded bytes when the
  // recording asks for them, else the PCM. Nothing when that side is not recorded.
  void RecordSide(int side, const BYTE* pcm, ULONG pcmBytes, const BYTE* encoded, ULONG encodedBytes);

  // Test seam: behave as behind a named proxy (the POST size limit starts at `postSizeLimit` and
  // is not lifted to the direct-connection limit), since no test may depend on the system's proxy.
  void SetProxySeam(bool proxyOn, ULONG postSizeLimit);
  ULONG PostSizeLimit() const { return postSizeLimit_; }
  // Counters of the transmit path since construction.
  struct TransmitCounters {
    LONG chunks;     // chunks written into a POST
    LONG64 bytes;    // their bytes
  };
  TransmitCounters TransmitCountersNow() const { return {chunksPosted_.load(), bytesPosted_.load()}; }
  // Called on the capture thread for every captured block written into the POST, with the
  // performance-counter ticks of the block's completion and of the end of its write (the bench).
  void SetPostObserver(std::function<void(LONGLONG captured, LONGLONG written)> observer) {
    postObserver_ = std::move(observer);
  }

  // --- What tests and the control's summary read ----------------------------------------------
  JitterSettings CurrentJitterSettings() const { return jitter_; }
  bool DecoderReady() const { return decoderReady_.load(); }
  bool StreamEnded() const { return streamEnded_.load(); }
  const WAVEFORMATEX& WaveOutFormat() const { return waveOutFormat_; }
  // Counters of the receive path since construction.
  struct ReceiveCounters {
    LONG parts;      // parts handed to the engine
    LONG played;     // blocks written to the device, repeats included
    LONG repeats;    // repeat blocks
    LONG dropped;    // parts dropped because the queue was full
    LONG queued;     // blocks written and not yet finished
    LONG deepest;    // the most blocks that were ever queued at once
  };
  ReceiveCounters Counters() const;

  // The wave-out calls the engine makes, the system's by default. Tests put a device in their place
  // whose failures no real device can be made to show.
  struct WaveOutCalls {
    decltype(&waveOutOpen) open;
    decltype(&waveOutPrepareHeader) prepare;
    decltype(&waveOutWrite) write;
    decltype(&waveOutUnprepareHeader) unprepare;
    decltype(&waveOutReset) reset;
    decltype(&waveOutClose) close;
  };
  static const WaveOutCalls kSystemWaveOut;
  void SetWaveOutCalls(const WaveOutCalls& calls) { waveOutCalls_ = calls; }
  // Called on the delivery thread for every decoded part written to the device, with the
  // performance-counter ticks of its arrival and of the write (the receive-path bench), under the
  // play queue lock: Counters() read there give the queue as the part found it.
  void SetWriteObserver(std::function<void(LONGLONG arrival, LONGLONG written)> observer) {
    writeObserver_ = std::move(observer);
  }

 private:
  friend class AudioEngineHandle;
  struct ReceiveDecoder;
  class ReceiveStream;
  struct Encoder;
  struct CaptureDevice;
  // An AAC frame decodes to at most this many bytes of PCM.
  static constexpr DWORD kAacDecodedBytes = 2048;

  AudioDataHandler();
  // The handle's part of letting go: everything is closed and stopped, each wait bounded, and the
  // owner is no longer called. Threads still running keep their references.
  void ShutDown();
  // A reference for a thread the engine starts, held for as long as the thread runs.
  std::shared_ptr<AudioDataHandler> KeepAlive();

  // The thread procedures and the device callback.
  DWORD ThreadOut();
  void OnWaveOutDone();
  void PlayNext(bool writeNewest);
  // What the delivery thread of `stream` hands over; a stream of none is the current one (the
  // receiver interfaces called directly). A stream the engine has let go of changes nothing.
  void DeliverPart(const ReceiveStream* stream, BYTE* data, ULONG length, bool end, bool singlepart);
  HRESULT SetupStream(const ReceiveStream* stream, const LONG* contentCode, const LONG* sampleRate, const LONG* bits,
                      const LONG* sampleSize);
  HRESULT SetupStream(const ReceiveStream* stream, const std::string& text);
  void PlayPart(const ReceiveStream* stream, const BYTE* data, ULONG length, bool end);
  // The common end of both set-up paths: the decoder is created, its mode and input type set.
  HRESULT FinishSetup(const ReceiveStream* stream, bool aac, WORD formatTag, DWORD sampleSize, DWORD sampleRate,
                      DWORD blockBytes, bool fromHeader);
  HRESULT CreateDecoder(const ReceiveStream* stream, bool aac, std::shared_ptr<ReceiveDecoder>* made);
  // Makes a new stream the current one, for a reader about to start.
  std::shared_ptr<ReceiveStream> BeginStream();
  // True when `stream` is the current one (a stream of none always is). The answer may be out of
  // date as soon as it is given: where a step must not touch a stream let go of meanwhile (the
  // decoder's publication, the stream's end), the step checks again under the channel lock.
  bool IsCurrentStream(const ReceiveStream* stream) const;
  // Lets go of the current stream and of both readers: the stream has ended, its decoder goes, and
  // each reader is stopped within its bound. A delivery thread still inside a call keeps its reader
  // and the engine until it ends.
  void StopPartReaders();
  // Closes the device and frees the queue (the playback thread has ended or never ran).
  bool CloseWaveOut();
  // After a close that failed: leaves the blocks the device may still hold to it, never freed.
  void KeepBlocksTheDeviceHolds();
  // The stream's end, from whichever thread sees it: stream ended, receive open cleared. Nothing
  // for a stream the engine has let go of.
  void MarkStreamEnded(const ReceiveStream* stream = nullptr);
  // FreeDMO for `stream`: nothing for a stream the engine has let go of.
  void FreeStreamDecoder(const ReceiveStream* stream);
  // Waits `ms` unless a stop is requested meanwhile; false when it was cut short.
  bool PauseUnlessStopped(DWORD ms);
  void WriteBlock(WaveBlock& block);
  // The owner, held for one call, and the host's settings through it.
  std::shared_ptr<AudioEngineOwner> Owner() const;
  std::wstring OwnerUsername();
  std::wstring OwnerPassword();
  LONG OwnerNetworkTimeout();
  LONG OwnerPopups();

  // Configuration and readers.
  std::unique_ptr<HTTPStreamClient> configClient_;
  std::unique_ptr<HTTPMultipartHandler> multipart_;
  std::unique_ptr<HTTPSinglepartHandler> singlepart_;
  LONG transmitVolume_ = 30;
  std::wstring configUrl_;
  std::wstring receiveUrl_;
  std::wstring transmitUrl_;
  ServerAudioConfig current_;
  ServerAudioConfig fetched_;

  // Transmit side.
  ULONG postSizeLimit_ = 2000000;
  std::atomic<bool> postSessionClosed_{true};
  ULONG captureBlockBytes_ = 480;
  ULONG partBytes_ = 240;
  ULONG decodedPartBytes_ = 480;
  PCMWAVEFORMAT waveInFormat_{};
  HANDLE captureThread_ = nullptr;
  DWORD captureThreadId_ = 0;

  // Playback.
  WaveOutCalls waveOutCalls_ = kSystemWaveOut;
  HANDLE playbackThread_ = nullptr;
  DWORD playbackThreadId_ = 0;
  std::atomic<HWAVEOUT> waveOut_{nullptr};
  WAVEFORMATEX waveOutFormat_{};
  std::deque<WaveBlock> playQueue_;
  JitterSettings jitter_ = kInitialJitterSettings;
  LONG requestedBufferSize_ = 1000;
  std::atomic<bool> receiveOpen_{false};
  std::atomic<bool> transmitOpen_{false};
  ULONG postBytesWritten_ = 0;
  HINTERNET postSession_ = nullptr;
  HINTERNET postConnection_ = nullptr;
  HINTERNET postRequest_ = nullptr;
  // Counts the POSTs closed: a write that finishes after its POST was closed sees another number,
  // and is no news for the host nor counted toward the POST that may have been opened since.
  std::atomic<uint32_t> postsClosed_{0};
  bool proxyOn_ = false;
  bool postLimitReached_ = false;
  std::atomic<bool> preBufferPending_{true};
  HANDLE abortEvent_ = nullptr;
  // Read and replaced with atomic_load and atomic_store: a report in flight holds its own copy.
  std::shared_ptr<AudioEngineOwner> owner_;
  std::atomic<bool> transmitClosing_{true};
  std::atomic<bool> streamEnded_{true};
  std::string audioSource_ = "A0";
  ServerParameterNames parameterNames_;
  bool oldParameterNames_ = true;
  EngineLock configUrlLock_;
  EngineLock waveOutLock_;
  EngineLock transmitLock_;
  EngineLock configRequestLock_;
  mutable EngineLock playQueueLock_;
  // Orders the delivery thread's end of a stream against the host's opening of the speaker, so a
  // stream that ended before the open completed is never taken for an open channel; guards the
  // current stream and the decoder.
  mutable EngineLock channelLock_;
  std::atomic<bool> receiveWanted_{true};
  // Set when the shut-down begins (under the wave-out lock): no speaker opens after it.
  bool shutDown_ = false;

  // Recording.
  std::atomic<LONG> recordFlags_{0};
  HANDLE recordFile_ = nullptr;
  BYTE wavHeader_[44]{};
  LONGLONG channelWritePositions_[2]{};
  std::atomic<bool> fileTransmissionActive_{false};
  std::atomic<bool> fileTransmissionStop_{false};
  EngineLock recordLock_;
  struct FileTransmission {
    AudioDataHandler* owner = nullptr;
    char fileName[512] = {};
    ULONG chunkBytes = 0;
    HANDLE thread = nullptr;
    uint32_t encoderBit = 0;  // read once, under the transmit lock, when the transmission starts
  } fileTransmission_;

  // Decoder. Ownership rule: `decoder_` is the engine's one reference to the decoder. Every user
  // on another thread (a part being decoded, a set-up) first takes its own copy with HeldDecoder(),
  // and FreeDMO only drops the engine's reference, so the decoder and its code stay until the last
  // user is done with them, on whichever thread that is.
  struct ReceiveDecoder {
    IMediaObject* object = nullptr;
    IAudioDecoderMode* mode = nullptr;  // the G.7xx decoder's mode interface
    HMODULE module = nullptr;           // keeps the decoder's code loaded while it is held
    ReceiveDecoder() = default;
    ReceiveDecoder(const ReceiveDecoder&) = delete;
    ReceiveDecoder& operator=(const ReceiveDecoder&) = delete;
    ~ReceiveDecoder();
  };
  std::shared_ptr<ReceiveDecoder> HeldDecoder();
  DMO_MEDIA_TYPE decoderInputType_{};
  std::shared_ptr<ReceiveDecoder> decoder_;  // guarded by channelLock_
  // The stream whose reader delivers now, compared and never used: its delivery thread owns it.
  const ReceiveStream* currentStream_ = nullptr;  // guarded by channelLock_
  CAudioBuffer* inputBuffer_ = nullptr;
  CAudioBuffer* outputBuffer_ = nullptr;
  DMO_OUTPUT_DATA_BUFFER outputData_{};
  // The stream (or, for a direct call, the engine) whose set-up runs now: a set-up is not begun
  // twice for one stream, and a stream the engine let go of holds up no set-up of the next.
  std::atomic<const void*> settingUp_{nullptr};
  std::atomic<bool> decoderReady_{false};
  HttpClient requestClient_{true, false, false};
  std::atomic<bool> aacStream_{false};
  DWORD streamSampleRate_ = 8000;
  // The received stream's encoding type as its decoder was set up for it (-1 before).
  std::atomic<int32_t> streamEncoding_{-1};
  WORD streamBits_ = 16;
  std::atomic<bool> loginDialogAllowed_{true};

  // Transmit internals: the capture thread, encoding and the POST (TransmitChannel.cpp), the file
  // thread (FileTransmission.cpp), the record file (Recording.cpp).
  DWORD TransmitThread();
  bool EncodeAndSend(const BYTE* data, ULONG length, LONGLONG capturedAt);
  static std::string GetChunkPrefix() { return std::string(); }
  bool SendHttpRequest(const BYTE* data, ULONG count);
  // `loginRefused` is set when the user cancelled the login dialog: no point in asking again.
  bool OpenSession(HRESULT* code, UINT* messageId, bool* loginRefused = nullptr);
  bool CreateEncoder(const char* tag, uint32_t encoderBit);
  void DestroyEncoder();
  std::shared_ptr<Encoder> HeldEncoder() const;
  std::shared_ptr<CaptureDevice> HeldCaptureDevice() const;
  bool CaptureThreadAlive() const;
  bool OpenWaveIn(ULONG rate);
  // Lets go of the channel's wave-in device: stopped now, closed by the last holder.
  void CloseWaveIn();
  void RestartCapture(const char* operation);
  static bool LogWaveInError(MMRESULT result, const char* operation);
  bool InitTransmitFile(HRESULT* code, UINT* messageId);
  DWORD TransmitFileThread();
  DWORD SendFile(bool* sendFailed);
  bool JoinFileThread(DWORD ms, DWORD* exitCode = nullptr);
  void FinishTransmitFile(const char* operation);
  void EndFileTransmissionForClose();
  LONG RecordSamples(const BYTE* data, ULONG length, int channel);
  void FinishRecordFile();

  // The encoder of the transmit side. Ownership rule: `encoder_` is the channel's reference, and
  // a thread that encodes a chunk holds its own copy for that chunk (HeldEncoder), so a close that
  // lets go of the encoder while a thread is still inside a chunk frees nothing under it: the last
  // holder frees it. Read and replaced with atomic_load and atomic_store.
  struct Encoder {
    CodecOps* ops = nullptr;
    void* state = nullptr;
    uint32_t encoderBit = 0;
    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();
  };
  std::shared_ptr<Encoder> encoder_;
  // The open wave-in device and the four blocks it fills. Ownership rule: `captureDevice_` is the
  // channel's reference, and the capture thread holds its own copy while it works on one of the
  // device's blocks (a block of any other device it leaves untouched). The last holder stops and
  // closes the device and frees the blocks, so a close that stops waiting for a busy capture thread
  // (one that waits in a report for the host's thread) frees no block under it. Read and replaced
  // with atomic_load and atomic_store.
  struct CaptureDevice {
    HWAVEIN handle = nullptr;
    WaveBlock blocks[4]{};
    CaptureDevice() = default;
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;
    ~CaptureDevice();
    bool Holds(const WAVEHDR* header) const;
    void Stop() const;  // no more blocks are filled; those in the device come back
  };
  std::shared_ptr<CaptureDevice> captureDevice_;

  HANDLE captureReady_ = nullptr;       // the capture thread has its message queue
  EngineLock sendLock_;                 // one writer at a time into the POST and the encoder
  std::atomic<uint32_t> encoderBitOfCodec_{0};  // the encoder bit the codec was made for, 0 without one
  bool proxySeam_ = false;
  std::function<void(LONGLONG, LONGLONG)> postObserver_;
  std::atomic<LONG> chunksPosted_{0};
  std::atomic<LONG64> bytesPosted_{0};
  std::atomic<DWORD> fileThreadId_{0};
  // The end of a file transmission (capture resumed, or the transmit side it opened closed) is done
  // once, under the transmit lock, by whoever ends last: the file thread, the host's stop or the
  // close. A close waits for the thread only for a bounded time; the thread then ends the
  // transmission itself.
  enum FileThreadEnd : int { kFileThreadRunning, kFileCloseWaiting, kFileThreadDone, kFileCloseGaveUp };
  std::atomic<int> fileThreadEnd_{kFileThreadDone};
  bool fileFinished_ = true;
  WavFormat recordLayout_{1, 0, 8000, 16};  // what the recording's header says
  LONGLONG recordDataEnd_ = 44;  // the furthest byte any channel has written
  // Two PCM sides at different rates: the slower side's samples are each written this many times, so
  // both run at the file's rate (1 for a side at that rate).
  DWORD recordRepeat_[2] = {1, 1};

  // Shut-down and counters.
  HANDLE stopEvent_ = nullptr;      // set while a stop is under way: cuts the delivery thread's waits
  HANDLE playbackReady_ = nullptr;  // the playback thread has its message queue
  WAVEFORMATEX openedFormat_{};     // the format the wave-out device was opened at
  LONGLONG partArrival_ = 0;        // ticks of the part being played (delivery thread)
  std::function<void(LONGLONG, LONGLONG)> writeObserver_;
  std::atomic<LONG> partsReceived_{0};
  std::atomic<LONG> blocksPlayed_{0};
  std::atomic<LONG> blocksRepeated_{0};
  std::atomic<LONG> partsDropped_{0};
  LONG deepestQueue_ = 0;  // guarded by playQueueLock_
};

// The owner's hold on an engine (the control's, or a test's): move-only, like a unique pointer.
// Letting go (reset or destruction) shuts the engine down, with every wait bounded, then drops the
// owner's reference; the memory goes when the last of the engine's threads has let go too.
class AudioEngineHandle {
 public:
  AudioEngineHandle() = default;
  AudioEngineHandle(AudioEngineHandle&& other) noexcept = default;
  AudioEngineHandle& operator=(AudioEngineHandle&& other) noexcept {
    if (this != &other) {
      reset();
      engine_ = std::move(other.engine_);
    }
    return *this;
  }
  ~AudioEngineHandle() { reset(); }

  void reset() {
    if (std::shared_ptr<AudioDataHandler> engine = std::move(engine_)) engine->ShutDown();
  }
  AudioDataHandler* get() const { return engine_.get(); }
  AudioDataHandler* operator->() const { return engine_.get(); }
  AudioDataHandler& operator*() const { return *engine_; }
  explicit operator bool() const { return engine_ != nullptr; }

 private:
  friend class AudioDataHandler;
  explicit AudioEngineHandle(std::shared_ptr<AudioDataHandler> engine) : engine_(std::move(engine)) {}
  std::shared_ptr<AudioDataHandler> engine_;
};
