// The engine's side of the server configuration: the configuration URL and its audio source, the
// fetch over WinINet, the change report, Initialize and the part reader it makes.
#include "engine/AudioDataHandler.h"
#include "engine/AudioStatus.h"
#include "diag/Log.h"
#include "diag/Text.h"
#include "net/StreamFormat.h"

namespace {

// At most this much of the answer is read: a configuration list is a few hundred bytes.
constexpr DWORD kConfigAnswerBytes = 4000;

// Owns one VARIANT and clears it, BSTR included, when it goes out of scope, so early returns need
// no cleanup.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  static Variant Text(const std::wstring& text) {
    Variant r;
    r.v.vt = VT_BSTR;
    r.v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return r;
  }
  static Variant Int(LONG value) {
    Variant r;
    r.v.vt = VT_I4;
    r.v.lVal = value;
    return r;
  }
  static Variant Bool(bool value) {
    Variant r;
    r.v.vt = VT_BOOL;
    r.v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
  }
  // Emptying the source stops its destructor from freeing the same BSTR. Declaring this
  // constructor also removes the implicit copy, so copying cannot give one string two owners.
  Variant(Variant&& o) noexcept : v(o.v) { o.v.vt = VT_EMPTY; }
};

// Sets one property of a client; logs "<text> , hr = <code>" under `tag` when it fails.
template <class Client>
HRESULT SetProperty(Client& client, const wchar_t* name, const Variant& value, const char* tag, const char* text) {
  HRESULT hr = client.SetProperty(name, value.v);
  if (FAILED(hr)) SONVEL_LOG_ERROR(tag, "%s , hr = %#x", text, (unsigned)hr);
  return hr;
}

std::wstring ReadTextProperty(HTTPStreamClient& client, const wchar_t* name) {
  Variant value;
  if (FAILED(client.GetProperty(name, &value.v)) || value.v.vt != VT_BSTR || value.v.bstrVal == nullptr)
    return std::wstring();
  return std::wstring(value.v.bstrVal, SysStringLen(value.v.bstrVal));
}

}  // namespace

HRESULT AudioDataHandler::SetConfigURL(const std::wstring& url) {
  EngineLocked hold(configUrlLock_);
  configUrl_ = url;
  SONVEL_LOG_INFO("SetConfigURL", "Setting config url, %s", Narrow(url).c_str());
  if (url.empty()) return S_FALSE;
  bool found = false;
  audioSource_ = AudioSourceOfUrl(Narrow(url), &found);
  // This takes configUrlLock_ again while it is held here, so the lock has to admit the same
  // thread twice.
  if (found) BuildParameterNames();
  return S_OK;
}

std::wstring AudioDataHandler::GetConfigURL() {
  EngineLocked hold(configUrlLock_);
  return configUrl_;
}

// Uses the name form found by the last parse; the next parse builds the names anew for the form it
// meets.
void AudioDataHandler::BuildParameterNames() {
  EngineLocked hold(configUrlLock_);
  parameterNames_.Build(oldParameterNames_, audioSource_);
}

void AudioDataHandler::FreeParameterNames() { parameterNames_ = ServerParameterNames{}; }

// Fetches the list into fetched_ and, when asked, carries differences into current_. S_OK means a
// list was parsed and no change was reported; S_FALSE means an empty body or a reported change, so
// SUCCEEDED covers both.
HRESULT AudioDataHandler::GetServerConfig(bool reportChanges) {
  const char* tag = "GetServerConfig";
  const std::wstring url = GetConfigURL();
  if (url.empty()) {
    SONVEL_LOG_INFO(tag, "config url empty");
    return E_FAIL;
  }
  SONVEL_LOG_INFO(tag, "open url, %s", Narrow(url).c_str());

  std::string answer;
  HRESULT result = S_FALSE;
  {
    EngineLocked hold(configRequestLock_);
    // Value 1 in popups allows the login dialog and value 8 suppresses the certificate alert, so 9
    // does both.
    const LONG popups = OwnerPopups();
    const LONG timeout = OwnerNetworkTimeout();
    configClient_.reset(new HTTPStreamClient(true, false));
    // The client goes on every exit: it exists only while a fetch runs.
    struct Drop {
      // drop is declared after hold and so destroyed before it: the client is gone before
      // configRequestLock_ is released.
      std::unique_ptr<HTTPStreamClient>& client;
      ~Drop() { client.reset(); }
    } drop{configClient_};
    HTTPStreamClient& client = *configClient_;

    HRESULT hr = SetProperty(client, L"stream_uname", Variant::Text(OwnerUsername()), tag, "fail user name");
    if (SUCCEEDED(hr)) hr = SetProperty(client, L"stream_pwd", Variant::Text(OwnerPassword()), tag, "fail password");
    if (SUCCEEDED(hr)) hr = SetProperty(client, L"net_timeout", Variant::Int(timeout), tag, "fail timeout");
    if (SUCCEEDED(hr)) hr = SetProperty(client, L"data_timeout", Variant::Int(timeout), tag, "fail data timeout");
    if (SUCCEEDED(hr))
      hr = SetProperty(client, L"show_login_dialog", Variant::Bool((popups & 1) != 0), tag,
                       "fail PROP_NAME_SHOW_LOGIN_DIALOG");
    if (SUCCEEDED(hr))
      hr = SetProperty(client, L"suppress_untrusted_certificate_alert", Variant::Bool((popups & 8) != 0), tag,
                       "fail PROP_NAME_SUPPRESS_UNTRUSTED_CERTIFICATE_ALERT");
    if (FAILED(hr)) return hr;

    DWORD status = 0;
    std::string title;
    hr = client.OpenURL(url, &status, &title);
    if (FAILED(hr)) {
      // Kept apart from E_FAIL because Initialize and UpdateServerConfig report no error on
      // E_ABORT.
      if (hr == E_ABORT) return E_ABORT;
      ReportError(hr == AUDIO_E_UNTRUSTED_CERTIFICATE ? AUDIO_E_UNTRUSTED_CERTIFICATE : AUDIO_E_CONNECTION_LOST);
      return E_FAIL;
    }
    if (status != 200) {
      SONVEL_LOG_ERROR(tag, "Failed to get server configuration: %s", title.c_str());
      ReportError(AUDIO_E_CONNECTION_LOST);
    }

    // Credentials the login dialog collected stay with the control.
    if (const std::shared_ptr<AudioEngineOwner> owner = Owner()) {
      // Read back after OpenURL, as the values may differ from those set above. The strings belong
      // to this function, which frees them once the owner's setters return.
      BSTR user = SysAllocString(ReadTextProperty(client, L"stream_uname").c_str());
      BSTR password = SysAllocString(ReadTextProperty(client, L"stream_pwd").c_str());
      owner->put_Username(user);
      owner->put_Password(password);
      SysFreeString(user);
      SysFreeString(password);
    }

    // A server may send the list in several pieces: read until the end of the body or the limit.
    answer.resize(kConfigAnswerBytes);
    DWORD total = 0;
    while (total < kConfigAnswerBytes) {
      DWORD got = 0;
      // Asking only for the space left keeps the request within the buffer. Pieces of 1500 and 700
      // bytes followed by 0 give a total of 2200; a failed read ends the loop but keeps what came
      // before.
      if (FAILED(client.GetData(kConfigAnswerBytes - total, &answer[total], &got)) || got == 0) break;
      total += got;
    }
    answer.resize(total);
  }

  if (!answer.empty()) {
    ParseServerConfig(answer);
    result = S_OK;
  }
  // Differs skips the client counts, so current_ gets new counts only together with another
  // change. Without reportChanges, fetched_ is updated and current_ stays.
  if (result == S_OK && reportChanges && current_.Differs(fetched_)) {
    SONVEL_LOG_INFO(tag, "server audio config changed");
    // Comes first so that the buffer size call and the report run with the new configuration in
    // place.
    current_.CopyFrom(fetched_);
    SetAudioBufferSize(requestedBufferSize_);
    ReportError(AUDIO_E_CONFIG_CHANGED);
    result = S_FALSE;
  }
  return result;
}

void AudioDataHandler::ParseServerConfig(const std::string& text) {
  std::string source;
  {
    EngineLocked hold(configUrlLock_);
    // Copied under the lock so that parsing runs without holding it.
    source = audioSource_;
  }
  ConfigListsFound lists;
  // fetched_ is not reset beforehand, so a field such as maxClients keeps the value of the
  // previous fetch when the answer leaves it out.
  oldParameterNames_ = ParseConfigLines(text, source, &parameterNames_, &fetched_, &lists);
  // Only an "audio" entry of the stream parameters changes the switch.
  bool audioSwitch = fetched_.audioEnabled;
  if (lists.hasStreamParameters) ParseAudioParameter(lists.streamParameters, &audioSwitch);
  // True even without an audio entry; audioSwitch then still holds the parsed value, and
  // FinishConfig writes it back unchanged.
  const bool hasSwitch = lists.hasStreamParameters;
  ULONG mask = 0;
  if (lists.hasDecoderFormats) ParseEncoderList(lists.decoderFormats, &mask);
  FinishConfig(hasSwitch, audioSwitch, lists.hasDecoderFormats, mask, &fetched_);
}

// Fetches the configuration, derives the block sizes and prepares the part reader. A changed
// configuration arrives as S_FALSE and goes on; S_FALSE returned from here means that audio is off
// and no reader was prepared.
HRESULT AudioDataHandler::Initialize() {
  HRESULT hr = GetServerConfig(true);
  if (FAILED(hr)) {
    if (hr != E_ABORT) ReportError(AUDIO_E_CONNECTION_LOST);
    return hr;
  }
  if (!current_.audioEnabled) return S_FALSE;
  // Both sizes go to locals first, so an unsupported encoding or encoder bit leaves partBytes_ and
  // captureBlockBytes_ as they were.
  uint32_t partBytes = 0, captureBytes = 0;
  if (!PartBytesOfEncoding(current_.encodingType, &partBytes)) return E_FAIL;
  if (!CaptureBytesOfEncoder(current_.encoderBit, &captureBytes)) return E_FAIL;
  partBytes_ = partBytes;
  captureBlockBytes_ = captureBytes;
  return CreatePartHandler(current_.httpMessageType == 1);
}

// Without force, a fetch is made only while audio is off, which is how a switch to on gets
// noticed. S_FALSE becomes S_OK, so the result does not tell the caller of a change.
HRESULT AudioDataHandler::UpdateServerConfig(bool force) {
  if (!force && current_.audioEnabled) return S_OK;
  HRESULT hr = GetServerConfig(true);
  if (SUCCEEDED(hr)) return S_OK;
  if (hr != E_ABORT) ReportError(AUDIO_E_CONNECTION_LOST);
  return hr;
}

// Each kind of handler is made once and kept; later calls refresh its timeouts and credentials.
// The boundary is set only at creation.
HRESULT AudioDataHandler::CreatePartHandler(bool multipart) {
  const char* tag = "";
  const LONG timeout = OwnerNetworkTimeout();
  const Variant user = Variant::Text(OwnerUsername());
  const Variant password = Variant::Text(OwnerPassword());
  HRESULT hr;
  if (multipart) {
    if (!multipart_) {
      multipart_.reset(new HTTPMultipartHandler());
      hr = SetProperty(*multipart_, L"boundary", Variant::Text(L"--myboundary"), tag, "fail myboundary");
      if (FAILED(hr)) return hr;
    }
    SetProperty(*multipart_, L"net_timeout", Variant::Int(timeout), tag, "fail timeout");
    hr = SetProperty(*multipart_, L"stream_uname", user, tag, "fail user name");
    if (SUCCEEDED(hr)) hr = SetProperty(*multipart_, L"stream_pwd", password, tag, "fail password");
    if (SUCCEEDED(hr)) hr = SetProperty(*multipart_, L"data_timeout", Variant::Int(timeout), tag, "fail Data Timeout");
    return FAILED(hr) ? hr : S_OK;
  }
  if (!singlepart_) singlepart_.reset(new HTTPSinglepartHandler());
  hr = SetProperty(*singlepart_, L"net_timeout", Variant::Int(timeout), tag, "fail timeout");
  if (SUCCEEDED(hr)) hr = SetProperty(*singlepart_, L"stream_uname", user, tag, "fail user name");
  if (SUCCEEDED(hr)) hr = SetProperty(*singlepart_, L"stream_pwd", password, tag, "fail password");
  if (SUCCEEDED(hr)) hr = SetProperty(*singlepart_, L"data_timeout", Variant::Int(timeout), tag, "fail Data Timeout");
  return FAILED(hr) ? hr : S_OK;
}
