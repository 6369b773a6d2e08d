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
#include "engine/JitterRules.h"
#include "engine/ServerAudioConfig.h"
#include "engine/WavFile.h"
#include "media/CAudioBuffer.h"
#include "net/HTTPMultipartClient.h"
#include "net/HTTPSinglepartClient.h"
#include "net/HTTPStreamClient.h"
#include "net/HttpClient.h"

struct IAudioDecoderMode;

// What the engine needs of the control that owns it. `CAudioHandler` implements it: the reports go
// to its NotifyError, and the host's settings are read and written back through the getters and
// putters of its own IAudioHandler (the same signatures, so one override serves both). Strings the
// getters hand out are freed by the engine.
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

class AudioDataHandler : public IPartHandler, public ISinglePartHandler {
 public:
  AudioDataHandler();
  ~AudioDataHandler() override;
  AudioDataHandler(const AudioDataHandler&) = delete;
  AudioDataHandler& operator=(const AudioDataHandler&) = delete;

  // Called once by the control right after construction; the owner is not owned.
  void SetOwner(AudioEngineOwner* owner);

  // Reports go to the owner (ids 0: the code's defaults).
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
  // parts; else stops the reader (no end-of-stream report: the host asked for it), closes the
  // speaker and puts a fresh reader of the same kind in place. S_OK, or E_FAIL when the channel is
  // still open afterwards.
  HRESULT ReceiveStop();
  void SetReceiveWanted(bool wanted) { receiveWanted_.store(wanted); }

  // --- Decoder set-up: the receiver interfaces (delivery thread) ------------------------------
  void OnPart(BYTE* data, const ULONG* length) override;
  void OnPart(BYTE* data, const ULONG* length, BOOL end) override;
  HRESULT Setup(const LONG* contentCode, const LONG* sampleRate, const LONG* bits, const LONG* sampleSize) override;
  HRESULT Setup(const std::string& text) override;

  // --- Playback and jitter buffer -------------------------------------------------------------
  void PlayPart(const BYTE* data, ULONG length, bool end);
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
  struct ReceiveDecoder;
  // An AAC frame decodes to at most this many bytes of PCM.
  static constexpr DWORD kAacDecodedBytes = 2048;

  // The thread procedures and the device callback.
  DWORD ThreadOut();
  void OnWaveOutDone();
  void PlayNext(bool writeNewest);
  // The common end of both set-up paths: the decoder is created, its mode and input type set.
  HRESULT FinishSetup(bool aac, WORD formatTag, DWORD sampleSize, DWORD sampleRate, DWORD blockBytes, bool fromHeader);
  HRESULT CreateDecoder(bool aac, std::shared_ptr<ReceiveDecoder>* made);
  void StopPartReaders();
  // Closes the device and frees the queue (the playback thread has ended or never ran).
  bool CloseWaveOut();
  // After a close that failed: leaves the blocks the device may still hold to it, never freed.
  void KeepBlocksTheDeviceHolds();
  // The stream's end, from whichever thread sees it: stream ended, receive open cleared.
  void MarkStreamEnded();
  // Waits `ms` unless a stop is requested meanwhile; false when it was cut short.
  bool PauseUnlessStopped(DWORD ms);
  void WriteBlock(WaveBlock& block);
  // The host's settings through the owner.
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
  CodecOps* codec_ = nullptr;
  void* codecState_ = nullptr;
  HWAVEIN waveIn_ = nullptr;
  PCMWAVEFORMAT waveInFormat_{};
  HANDLE captureThread_ = nullptr;
  DWORD captureThreadId_ = 0;

  // Playback.
  WaveOutCalls waveOutCalls_ = kSystemWaveOut;
  HANDLE playbackThread_ = nullptr;
  DWORD playbackThreadId_ = 0;
  std::atomic<HWAVEOUT> waveOut_{nullptr};
  WAVEFORMATEX waveOutFormat_{};
  WaveBlock captureBlocks_[4]{};
  std::deque<WaveBlock> playQueue_;
  JitterSettings jitter_ = kInitialJitterSettings;
  LONG requestedBufferSize_ = 1000;
  std::atomic<bool> receiveOpen_{false};
  std::atomic<bool> transmitOpen_{false};
  ULONG postBytesWritten_ = 0;
  HINTERNET postSession_ = nullptr;
  HINTERNET postConnection_ = nullptr;
  HINTERNET postRequest_ = nullptr;
  bool proxyOn_ = false;
  bool postLimitReached_ = false;
  std::atomic<bool> preBufferPending_{true};
  HANDLE abortEvent_ = nullptr;
  AudioEngineOwner* owner_ = nullptr;
  std::atomic<bool> transmitClosing_{true};
  std::atomic<bool> streamEnded_{true};
  std::string audioSource_ = "A0";
  ServerParameterNames parameterNames_;
  bool oldParameterNames_ = true;
  CriticalSection configUrlLock_;
  CriticalSection waveOutLock_;
  CriticalSection transmitLock_;
  CriticalSection configRequestLock_;
  mutable CriticalSection playQueueLock_;
  // Orders the delivery thread's end of a stream against the host's opening of the speaker, so a
  // stream that ended before the open completed is never taken for an open channel.
  CriticalSection channelLock_;
  std::atomic<bool> receiveWanted_{true};

  // Recording.
  std::atomic<LONG> recordFlags_{0};
  HANDLE recordFile_ = nullptr;
  BYTE wavHeader_[44]{};
  LONGLONG channelWritePositions_[2]{};
  std::atomic<bool> fileTransmissionActive_{false};
  std::atomic<bool> fileTransmissionStop_{false};
  CriticalSection recordLock_;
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
  CAudioBuffer* inputBuffer_ = nullptr;
  CAudioBuffer* outputBuffer_ = nullptr;
  DMO_OUTPUT_DATA_BUFFER outputData_{};
  std::atomic<bool> setupInProgress_{false};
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
  bool CaptureThreadAlive() const;
  bool OpenWaveIn(ULONG rate);
  void CloseWaveIn();
  void RestartCapture(const char* operation);
  static bool LogWaveInError(MMRESULT result, const char* operation);
  bool InitTransmitFile(HRESULT* code, UINT* messageId);
  DWORD TransmitFileThread();
  DWORD SendFile(bool* sendFailed);
  bool JoinFileThread(DWORD ms, DWORD* exitCode = nullptr);
  void FinishTransmitFile(const char* operation);
  bool EndFileTransmissionForClose();
  void ReleaseEncoderForClose(bool fileThreadMayUseIt);
  void FreeEncoderLeftToFileThread();
  LONG RecordSamples(const BYTE* data, ULONG length, int channel);
  void FinishRecordFile();

  HANDLE captureReady_ = nullptr;       // the capture thread has its message queue
  CriticalSection sendLock_;            // one writer at a time into the POST and the encoder
  std::atomic<uint32_t> encoderBitOfCodec_{0};  // the encoder bit the codec was made for, 0 without one
  bool proxySeam_ = false;
  std::function<void(LONGLONG, LONGLONG)> postObserver_;
  std::atomic<LONG> chunksPosted_{0};
  std::atomic<LONG64> bytesPosted_{0};
  std::atomic<DWORD> fileThreadId_{0};
  // The end of a file transmission (capture resumed, or the transmit side it opened closed) is done
  // once, under the transmit lock, by whoever ends last: the file thread, the host's stop or the
  // close. A close waits for the thread only for a bounded time; the thread then owns what it
  // still uses and frees it itself.
  enum FileThreadEnd : int { kFileThreadRunning, kFileCloseWaiting, kFileThreadDone, kFileCloseGaveUp };
  std::atomic<int> fileThreadEnd_{kFileThreadDone};
  bool fileFinished_ = true;
  CodecOps* encoderLeftToFileThread_ = nullptr;
  void* encoderStateLeftToFileThread_ = nullptr;
  WavFormat recordLayout_{1, 0, 8000, 16};  // what the recording's header says
  LONGLONG recordDataEnd_ = 44;  // the furthest byte any channel has written
  // Two PCM sides at different rates: the slower side's samples are each written this many times, so
  // both run at the file's rate (1 for a side at that rate).
  DWORD recordRepeat_[2] = {1, 1};

  // Shut-down and counters.
  std::atomic<bool> stopRequested_{false};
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
