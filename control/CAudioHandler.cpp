#include "CAudioHandler.h"

#include <new>

#include "AudioStatus.h"
#include "Log.h"
#include "diag/Text.h"

namespace {

std::wstring FromBstr(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// A new string for the caller, who frees it.
HRESULT CopyOut(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// As CopyOut, but "none" (a null string) when there is no text: the URLs.
HRESULT CopyOutOrNone(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  if (text.empty()) {
    *out = nullptr;
    return S_OK;
  }
  return CopyOut(text, out);
}

// No exception leaves a COM method: memory is `onMemory` (E_OUTOFMEMORY unless the method folds every
// failure into E_FAIL), anything else E_FAIL.
template <class F>
HRESULT Guarded(F&& body, HRESULT onMemory = E_OUTOFMEMORY) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onMemory;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace

CAudioHandler::CAudioHandler() : events_(this, DIID__IAudioHandlerEvents) { AddConnectionPoint(&events_); }

CAudioHandler::~CAudioHandler() {
  // Reports raised while the engine shuts down find no listener and become pop-ups; the broker and
  // the strings they need are still intact. After it no report reaches the host, and one still on
  // its way holds the state it needs.
  state_->broker.SetListener(nullptr);
  engine_.reset();
}

HRESULT CAudioHandler::FinalConstruct() {
  try {
    engine_ = AudioDataHandler::Create();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  engine_->SetOwner(state_);
  // In a process where another component set the log up first this changes nothing.
  Log::Init("Sonvel.dll", "Zelk View Host");
  return S_OK;
}

HRESULT CAudioHandler::InternalQueryInterface(REFIID iid, void** out) {
  // The OLE embedding interfaces are not answered: no container can activate the control in place.
  static const InterfaceEntry entries[] = {
      COM_INTERFACE_ENTRY(IID_IAudioHandler, CAudioHandler, IAudioHandler),
      COM_INTERFACE_ENTRY(IID_IDispatch, CAudioHandler, IAudioHandler),
      COM_INTERFACE_ENTRY(IID_ISupportErrorInfo, CAudioHandler, ISupportErrorInfo),
      COM_INTERFACE_ENTRY(IID_IConnectionPointContainer, CAudioHandler, IConnectionPointContainer),
      COM_INTERFACE_ENTRY(IID_IZkEventNotifier, CAudioHandler, IZkEventNotifier),
  };
  return QueryInterfaceFromTable(this, entries, iid, out);
}

void ControlState::NotifyError(HRESULT code, UINT messageId, UINT captionId) {
  if (ReportPassesGate(reportError.load(), code)) broker.ReportError(code, messageId, captionId);
}

HRESULT ControlState::get_NetworkTimeout(LONG* ms) {
  if (!ms) return E_POINTER;
  *ms = networkTimeout.load();
  return S_OK;
}

HRESULT ControlState::get_Popups(LONG* bits) {
  if (!bits) return E_POINTER;
  *bits = popups.load();
  return S_OK;
}

HRESULT ControlState::GetCredential(const std::wstring& field, BSTR* out) {
  return Guarded([&] {
    Locked hold(credentialsLock_);
    return CopyOut(field, out);
  });
}

HRESULT ControlState::PutCredential(std::wstring* field, BSTR value) {
  return Guarded([&] {
    std::wstring copy = FromBstr(value);
    Locked hold(credentialsLock_);
    field->swap(copy);
    return S_OK;
  });
}

void CAudioHandler::StopAllAudio() {
  try {
    Self()->AudioTransmitStop();
    Self()->AudioReceiveStop();
  } catch (...) {
  }
}

HRESULT CAudioHandler::FireError(LONG code, BSTR text) {
  for (IUnknown* sink : events_.Sinks()) {
    // Arguments go last to first: the text in the first slot, the code in the second.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = text;
    args[1].vt = VT_I4;
    args[1].lVal = code;
    DISPPARAMS params{args, nullptr, 2, 0};
    // The point keeps each sink as the outgoing dispatch interface it asked for.
    static_cast<IDispatch*>(sink)->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                          nullptr, nullptr);
    sink->Release();
  }
  return S_OK;
}

LRESULT CAudioHandler::OnStopAudio() {
  HRESULT hr = Self()->AudioReceiveStop();
  if (FAILED(hr)) NotifyError(AUDIO_E_RECEIVE_STOP_FAILED, IDS_RECEIVE_STOP_FAILED, IDS_REPORT_CAPTION);
  hr = Self()->AudioTransmitStop();
  if (FAILED(hr))
    NotifyError(AUDIO_E_TRANSMIT_STOP_FAILED, IDS_TRANSMIT_STOP_FAILED, IDS_REPORT_CAPTION);
  return 0;
}

STDMETHODIMP CAudioHandler::SetListener(IUnknown* listener) { return state_->broker.SetListener(listener); }

// ---- Starting and stopping ----

STDMETHODIMP CAudioHandler::Play() {
  return Guarded([&] {
    if (!engine_->CurrentConfig().audioEnabled) return S_FALSE;
    // Each step reads the configuration that the one before may have changed; results are reports.
    Self()->Initialize();
    if (engine_->CurrentConfig().receiveMuted == 0) Self()->AudioReceiveStart();
    if (engine_->CurrentConfig().transmitMuted == 0) Self()->AudioTransmitStart();
    return S_OK;
  }, E_FAIL);
}

STDMETHODIMP CAudioHandler::AudioDataTransmit(VARIANT*) { return E_NOTIMPL; }

STDMETHODIMP CAudioHandler::AudioTransmitStop() {
  return Guarded([&] {
    engine_->CloseTransmitChannel();
    return engine_->IsTransmitOpen() ? S_FALSE : S_OK;
  });
}

STDMETHODIMP CAudioHandler::AudioTransmitStart() {
  return Guarded([&] {
    // Why a channel did not open reaches the host as a report, not as a result.
    if (engine_->Initialize() != S_OK) return S_FALSE;
    const bool open = engine_->OpenTransmitChannel();
    return open && engine_->IsTransmitOpen() ? S_OK : S_FALSE;
  });
}

STDMETHODIMP CAudioHandler::AudioReceiveStart() {
  return Guarded([&] {
    // Why a channel did not open reaches the host as a report, not as a result.
    if (engine_->Initialize() != S_OK) return S_FALSE;
    const bool open = engine_->OpenReceiveChannel();
    return open && engine_->IsReceiveOpen() ? S_OK : S_FALSE;
  });
}

STDMETHODIMP CAudioHandler::AudioReceiveStop() {
  return Guarded([&] { return engine_->ReceiveStop(); }, E_FAIL);
}

STDMETHODIMP CAudioHandler::SetAudioReceiveVolume(LONG volume) {
  return Guarded([&] { return engine_->SetReceiveVolume(volume); });
}

STDMETHODIMP CAudioHandler::get_AudioReceiveMute(VARIANT_BOOL* muted) {
  if (!muted) return E_POINTER;
  *muted = engine_->GetReceiveMute();
  return S_OK;
}

STDMETHODIMP CAudioHandler::put_AudioReceiveMute(VARIANT_BOOL muted) { return engine_->SetReceiveMute(muted); }

STDMETHODIMP CAudioHandler::GetAudioMode(LONG* audioMode) {
  if (!audioMode) return E_POINTER;
  const ServerAudioConfig& config = engine_->CurrentConfig();
  *audioMode = config.audioEnabled ? config.duplexMode : kDuplexNotConfigured;
  return S_OK;
}

STDMETHODIMP CAudioHandler::SetAudioBufferSize(LONG bufferSize) {
  return Guarded([&] { return engine_->SetAudioBufferSize(bufferSize); });
}

STDMETHODIMP CAudioHandler::GetAudioBufferSize(LONG* bufferSize) {
  if (!bufferSize) return E_POINTER;
  *bufferSize = engine_->GetAudioBufferSize();
  return S_OK;
}

STDMETHODIMP CAudioHandler::Initialize() {
  return Guarded([&] { return engine_->Initialize(); });
}

STDMETHODIMP CAudioHandler::put_ReportError(VARIANT_BOOL on) {
  // Only automation's true turns reporting on: 1 is not true.
  state_->reportError.store(on == VARIANT_TRUE);
  return S_OK;
}

STDMETHODIMP CAudioHandler::UpdateServerConfiguration() {
  return Guarded([&] { return engine_->UpdateServerConfig(true); });
}

// ---- URLs ----

STDMETHODIMP CAudioHandler::get_AudioConfigURL(BSTR* url) {
  return Guarded([&] { return CopyOutOrNone(engine_->GetConfigURL(), url); });
}

STDMETHODIMP CAudioHandler::put_AudioConfigURL(BSTR url) {
  return Guarded([&] {
    // An empty URL is stored all the same, and nothing is fetched.
    if (engine_->SetConfigURL(FromBstr(url)) != S_OK) return S_FALSE;
    const HRESULT hr = engine_->GetServerConfig(true);
    if (FAILED(hr)) return hr;
    engine_->CurrentConfig().CopyFrom(engine_->FetchedConfig());
    return hr;
  });
}

STDMETHODIMP CAudioHandler::get_AudioReceiveURL(BSTR* url) {
  return Guarded([&] { return CopyOutOrNone(engine_->GetReceiveURL(), url); });
}

STDMETHODIMP CAudioHandler::put_AudioReceiveURL(BSTR url) {
  return Guarded([&] { return engine_->SetReceiveURL(FromBstr(url)); });
}

STDMETHODIMP CAudioHandler::get_AudioTransmitURL(BSTR* url) {
  return Guarded([&] { return CopyOutOrNone(engine_->GetTransmitURL(), url); });
}

STDMETHODIMP CAudioHandler::put_AudioTransmitURL(BSTR url) {
  return Guarded([&] { return engine_->SetTransmitURL(FromBstr(url)); });
}

// ---- The host's settings ----

STDMETHODIMP CAudioHandler::get_NetworkTimeout(LONG* ms) { return state_->get_NetworkTimeout(ms); }

STDMETHODIMP CAudioHandler::put_NetworkTimeout(LONG ms) {
  state_->networkTimeout.store(ms);
  return S_OK;
}

STDMETHODIMP CAudioHandler::get_Username(BSTR* name) { return state_->get_Username(name); }
STDMETHODIMP CAudioHandler::put_Username(BSTR name) { return state_->put_Username(name); }
STDMETHODIMP CAudioHandler::get_Password(BSTR* password) { return state_->get_Password(password); }
STDMETHODIMP CAudioHandler::put_Password(BSTR password) { return state_->put_Password(password); }

STDMETHODIMP CAudioHandler::get_AudioTransmitMute(VARIANT_BOOL* muted) {
  if (!muted) return E_POINTER;
  *muted = engine_->GetTransmitMute();
  return S_OK;
}

STDMETHODIMP CAudioHandler::put_AudioTransmitMute(VARIANT_BOOL muted) { return engine_->SetTransmitMute(muted); }

STDMETHODIMP CAudioHandler::get_AudioTransmitVolume(LONG* volume) {
  if (!volume) return E_POINTER;
  *volume = engine_->GetTransmitVolume();
  return S_OK;
}

STDMETHODIMP CAudioHandler::put_AudioTransmitVolume(LONG volume) { return engine_->SetTransmitVolume(volume); }

STDMETHODIMP CAudioHandler::get_AudioTogglePushToTalk(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CAudioHandler::put_AudioTogglePushToTalk(VARIANT_BOOL) { return E_NOTIMPL; }
STDMETHODIMP CAudioHandler::get_ForceAudioTransmitSetting(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CAudioHandler::get_ForceAudioReceiveSetting(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CAudioHandler::get_ForceAudioBufferLevelSetting(VARIANT_BOOL*) { return E_NOTIMPL; }

// ---- Recording and file transmission ----

STDMETHODIMP CAudioHandler::StartRecord(BSTR fileName, LONG flags, BSTR mediaTypes) {
  return Guarded([&] { return engine_->StartRecord(Narrow(FromBstr(fileName)), flags, Narrow(FromBstr(mediaTypes))); });
}

STDMETHODIMP CAudioHandler::StopRecord() {
  return Guarded([&] { return engine_->StopRecord(); });
}

STDMETHODIMP CAudioHandler::AudioTransmitFileStart(BSTR fileName, LONG flags) {
  return Guarded([&] { return engine_->StartTransmitFile(Narrow(FromBstr(fileName)), flags); });
}

STDMETHODIMP CAudioHandler::AudioTransmitFileStop() {
  return Guarded([&] { return engine_->StopTransmitFile(); });
}

STDMETHODIMP CAudioHandler::AbortOperation() {
  return Guarded([&] { return FAILED(engine_->AbortOperation()) ? E_FAIL : S_OK; });
}

STDMETHODIMP CAudioHandler::get_Popups(LONG* bits) { return state_->get_Popups(bits); }

STDMETHODIMP CAudioHandler::put_Popups(LONG bits) {
  SONVEL_LOG_INFO("Set DisplayMessages", "%d", static_cast<int>(bits));
  state_->popups.store(bits);
  engine_->SetPopups(bits);
  return S_OK;
}

STDMETHODIMP CAudioHandler::get_Language(BSTR* code) {
  return Guarded([&] { return CopyOutOrNone(language_, code); });
}

STDMETHODIMP CAudioHandler::put_Language(BSTR code) {
  return Guarded([&] {
    language_ = FromBstr(code);
    SONVEL_LOG_INFO("Set Language", "%s", Narrow(language_).c_str());
    if (language_.empty() || language_ == L"eng") {
      // Texts come from the platform's own choice of language.
      language_ = L"eng";
      state_->strings.SetLanguage(0, nullptr);
    } else {
      // A code outside the table gives 0 and so behaves like "eng", while the code put is kept.
      state_->strings.SetLanguage(LanguageCodeToLangId(language_), nullptr);
    }
    return S_OK;
  });
}
