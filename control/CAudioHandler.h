// The audio control, coclass AudioHandler: the automation object a host creates and drives. It owns
// one audio engine and, shared with it, the state the engine reaches (an EventBroker with its Rc, the
// host's settings that the engine reads back: credentials, network time-out, pop-up bits), forwards
// IAudioHandler to the engine, takes the host's listener through IZkEventNotifier and decides whether
// a report goes on.
//
// Apartment-threaded: every IAudioHandler call comes on the host's thread. Reports also come on the
// engine's threads (delivery, capture, file transmission), so what they read is atomic.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "AudioDataHandler.h"
#include "ConnectionPoints.h"
#include "Dispatch.h"
#include "EventBroker.h"
#include "ObjectRoot.h"
#include "Rc.h"
#include "Sonvel.h"
#include "SupportErrorInfo.h"
#include "diag/Lock.h"

// The message the control's window answers with OnStopAudio. The module creates no such window and
// nothing sends the message; the handler is kept for what the message means.
constexpr UINT WM_STOPAUDIO = WM_USER + 11;

// The control's settings and its way to the host, as its engine reaches them: the report gate, the
// broker with its strings, the credentials, the network time-out and the pop-up bits. Shared by the
// control and its engine, and held by every report on its way, so a host that releases the control
// while an engine thread waits in its listener frees nothing under that thread.
class ControlState final : public AudioEngineOwner {
 public:
  ControlState() = default;
  ControlState(const ControlState&) = delete;
  ControlState& operator=(const ControlState&) = delete;

  // The gate for every report the engine raises (any thread).
  void NotifyError(HRESULT code, UINT messageId, UINT captionId) override;
  HRESULT STDMETHODCALLTYPE get_NetworkTimeout(LONG* ms) override;
  HRESULT STDMETHODCALLTYPE get_Username(BSTR* name) override { return GetCredential(username_, name); }
  HRESULT STDMETHODCALLTYPE put_Username(BSTR name) override { return PutCredential(&username_, name); }
  HRESULT STDMETHODCALLTYPE get_Password(BSTR* password) override { return GetCredential(password_, password); }
  HRESULT STDMETHODCALLTYPE put_Password(BSTR password) override { return PutCredential(&password_, password); }
  HRESULT STDMETHODCALLTYPE get_Popups(LONG* bits) override;

  Rc strings;
  EventBroker broker{&strings};
  std::atomic<LONG> networkTimeout{15000};
  std::atomic<bool> reportError{true};
  std::atomic<LONG> popups{3};

 private:
  // Username and Password, read and written by the host and by the engine under one lock.
  HRESULT GetCredential(const std::wstring& field, BSTR* out);
  HRESULT PutCredential(std::wstring* field, BSTR value);

  CriticalSection credentialsLock_;
  std::wstring username_;
  std::wstring password_;
};

class CAudioHandler final : public ObjectRoot<ApartmentThreadModel>,
                            public SupportErrorInfoImpl<&IID_IAudioHandler>,
                            public ConnectionPointContainerImpl,
                            public DispatchImpl<IAudioHandler, &IID_IAudioHandler>,
                            public IZkEventNotifier {
 public:
  CAudioHandler();
  ~CAudioHandler() override;

  COM_DELEGATE_UNKNOWN

  // Builds the engine; a failure (out of memory) ends the creation.
  HRESULT FinalConstruct() override;

  // The control's gate for every report the engine raises (any thread).
  void NotifyError(HRESULT code, UINT messageId, UINT captionId) { state_->NotifyError(code, messageId, captionId); }

  // Transmit first, then receive, through the control's own interface; never throws.
  virtual void StopAllAudio();
  // Sends OnError to every connected sink of _IAudioHandlerEvents. Nothing in the module calls it:
  // reports travel through the listener.
  virtual HRESULT FireError(LONG code, BSTR text);
  // WM_STOPAUDIO: receive first, then transmit; a failure to stop becomes a report. Answers 0.
  LRESULT OnStopAudio();

  // IZkEventNotifier.
  STDMETHODIMP SetListener(IUnknown* listener) override;

  // IAudioHandler, in its table order.
  STDMETHODIMP Play() override;
  STDMETHODIMP AudioDataTransmit(VARIANT* audioData) override;
  STDMETHODIMP AudioTransmitStop() override;
  STDMETHODIMP AudioTransmitStart() override;
  STDMETHODIMP AudioReceiveStart() override;
  STDMETHODIMP AudioReceiveStop() override;
  STDMETHODIMP SetAudioReceiveVolume(LONG volume) override;
  STDMETHODIMP get_AudioReceiveMute(VARIANT_BOOL* muted) override;
  STDMETHODIMP put_AudioReceiveMute(VARIANT_BOOL muted) override;
  STDMETHODIMP GetAudioMode(LONG* audioMode) override;
  STDMETHODIMP SetAudioBufferSize(LONG bufferSize) override;
  STDMETHODIMP GetAudioBufferSize(LONG* bufferSize) override;
  STDMETHODIMP Initialize() override;
  STDMETHODIMP put_ReportError(VARIANT_BOOL on) override;
  STDMETHODIMP UpdateServerConfiguration() override;
  STDMETHODIMP get_AudioConfigURL(BSTR* url) override;
  STDMETHODIMP put_AudioConfigURL(BSTR url) override;
  STDMETHODIMP get_AudioReceiveURL(BSTR* url) override;
  STDMETHODIMP put_AudioReceiveURL(BSTR url) override;
  STDMETHODIMP get_AudioTransmitURL(BSTR* url) override;
  STDMETHODIMP put_AudioTransmitURL(BSTR url) override;
  STDMETHODIMP get_NetworkTimeout(LONG* ms) override;
  STDMETHODIMP put_NetworkTimeout(LONG ms) override;
  STDMETHODIMP get_Username(BSTR* name) override;
  STDMETHODIMP put_Username(BSTR name) override;
  STDMETHODIMP get_Password(BSTR* password) override;
  STDMETHODIMP put_Password(BSTR password) override;
  STDMETHODIMP get_AudioTransmitMute(VARIANT_BOOL* muted) override;
  STDMETHODIMP put_AudioTransmitMute(VARIANT_BOOL muted) override;
  STDMETHODIMP get_AudioTransmitVolume(LONG* volume) override;
  STDMETHODIMP put_AudioTransmitVolume(LONG volume) override;
  STDMETHODIMP get_AudioTogglePushToTalk(VARIANT_BOOL* toggled) override;
  STDMETHODIMP put_AudioTogglePushToTalk(VARIANT_BOOL toggled) override;
  STDMETHODIMP get_ForceAudioTransmitSetting(VARIANT_BOOL* forced) override;
  STDMETHODIMP get_ForceAudioReceiveSetting(VARIANT_BOOL* forced) override;
  STDMETHODIMP get_ForceAudioBufferLevelSetting(VARIANT_BOOL* forced) override;
  STDMETHODIMP StartRecord(BSTR fileName, LONG flags, BSTR mediaTypes) override;
  STDMETHODIMP StopRecord() override;
  STDMETHODIMP AudioTransmitFileStart(BSTR fileName, LONG flags) override;
  STDMETHODIMP AudioTransmitFileStop() override;
  STDMETHODIMP AbortOperation() override;
  STDMETHODIMP get_Popups(LONG* bits) override;
  STDMETHODIMP put_Popups(LONG bits) override;
  STDMETHODIMP get_Language(BSTR* code) override;
  STDMETHODIMP put_Language(BSTR code) override;

 protected:
  HRESULT InternalQueryInterface(REFIID iid, void** out) override;

 private:
  // The control's own interface: Play and StopAllAudio go through it, as a host's call would.
  IAudioHandler* Self() { return this; }

  std::shared_ptr<ControlState> state_ = std::make_shared<ControlState>();
  ConnectionPoint events_;
  std::wstring language_ = L"eng";
  // Declared last, so that it goes before the state even without the destructor's explicit order;
  // built in FinalConstruct.
  AudioEngineHandle engine_;
};
