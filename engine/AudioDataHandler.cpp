#include "engine/AudioDataHandler.h"

// {BA7A56EB-D1B9-443B-96E9-086532A378F1}
const CLSID CLSID_AacDecoder = {0xba7a56eb, 0xd1b9, 0x443b, {0x96, 0xe9, 0x08, 0x65, 0x32, 0xa3, 0x78, 0xf1}};
// {6CA20480-F62B-4B6A-907E-17C4E8726594}
const IID IID_AacDecoderControl = {0x6ca20480, 0xf62b, 0x4b6a, {0x90, 0x7e, 0x17, 0xc4, 0xe8, 0x72, 0x65, 0x94}};

AudioDataHandler::AudioDataHandler() {}
AudioDataHandler::~AudioDataHandler() {}
void AudioDataHandler::SetOwner(AudioEngineOwner* owner) { owner_ = owner; }
void AudioDataHandler::ReportError(HRESULT code, UINT messageId, UINT captionId) {
  if (owner_ != nullptr) owner_->NotifyError(code, messageId, captionId);
}
AudioDataHandler::ReceiveCounters AudioDataHandler::Counters() const {
  return {partsReceived_.load(), blocksPlayed_.load(), blocksRepeated_.load(), partsDropped_.load()};
}

HRESULT AudioDataHandler::SetConfigURL(const std::wstring& url) { configUrl_ = url; return url.empty() ? S_FALSE : S_OK; }
std::wstring AudioDataHandler::GetConfigURL() { return configUrl_; }
HRESULT AudioDataHandler::GetServerConfig(bool) { return E_NOTIMPL; }
void AudioDataHandler::ParseServerConfig(const std::string&) {}
HRESULT AudioDataHandler::Initialize() { return E_NOTIMPL; }
HRESULT AudioDataHandler::UpdateServerConfig(bool) { return E_NOTIMPL; }
HRESULT AudioDataHandler::CreatePartHandler(bool) { return E_NOTIMPL; }
void AudioDataHandler::BuildParameterNames() {}
void AudioDataHandler::FreeParameterNames() {}

HRESULT AudioDataHandler::SetReceiveURL(const std::wstring& url) { receiveUrl_ = url; return url.empty() ? S_FALSE : S_OK; }
std::wstring AudioDataHandler::GetReceiveURL() const { return receiveUrl_; }
bool AudioDataHandler::OpenReceiveChannel() { return false; }
HRESULT AudioDataHandler::OpenReceiveSession() { return E_FAIL; }
HRESULT AudioDataHandler::ProbeWaveOut() { return E_FAIL; }
HRESULT AudioDataHandler::ReceiveStop() { return S_OK; }

void AudioDataHandler::OnPart(BYTE*, const ULONG*) {}
void AudioDataHandler::OnPart(BYTE*, const ULONG*, BOOL) {}
HRESULT AudioDataHandler::Setup(const LONG*, const LONG*, const LONG*, const LONG*) { return E_NOTIMPL; }
HRESULT AudioDataHandler::Setup(const std::string&) { return E_NOTIMPL; }

void AudioDataHandler::PlayPart(const BYTE*, ULONG, bool) {}
bool AudioDataHandler::OpenSpeaker() { return false; }
bool AudioDataHandler::CloseSpeaker() { return true; }
void AudioDataHandler::FreeDMO() {}
bool AudioDataHandler::RemoveSoundSamples() { return true; }
HRESULT AudioDataHandler::SetAudioBufferSize(LONG n) { requestedBufferSize_ = n; return S_OK; }
HRESULT AudioDataHandler::SetReceiveVolume(LONG) { return S_OK; }
VARIANT_BOOL AudioDataHandler::GetReceiveMute() const { return current_.receiveMuted != 0 ? VARIANT_TRUE : VARIANT_FALSE; }
HRESULT AudioDataHandler::SetReceiveMute(VARIANT_BOOL muted) { current_.receiveMuted = muted == VARIANT_TRUE ? 1 : 0; return S_OK; }
bool AudioDataHandler::LogWaveOutError(MMRESULT result, const char*) { return result == 0; }

HRESULT AudioDataHandler::SetTransmitURL(const std::wstring& url) { transmitUrl_ = url; return url.empty() ? S_FALSE : S_OK; }
std::wstring AudioDataHandler::GetTransmitURL() const { return transmitUrl_; }
bool AudioDataHandler::OpenTransmitChannel() { return false; }
void AudioDataHandler::CloseTransmitChannel() {}
void AudioDataHandler::CloseSession() {}
HRESULT AudioDataHandler::AbortOperation() { return S_OK; }
void AudioDataHandler::SetPopups(LONG bits) { loginDialogAllowed_ = (bits & 1) != 0; }
HRESULT AudioDataHandler::SetTransmitVolume(LONG volume) {
  if (volume < 0 || volume > 100) return E_INVALIDARG;
  transmitVolume_ = volume;
  return S_OK;
}
VARIANT_BOOL AudioDataHandler::GetTransmitMute() const { return current_.transmitMuted == 1 ? VARIANT_TRUE : VARIANT_FALSE; }
HRESULT AudioDataHandler::SetTransmitMute(VARIANT_BOOL muted) { current_.transmitMuted = muted == VARIANT_TRUE ? 1 : 0; return S_OK; }
HRESULT AudioDataHandler::StartTransmitFile(const std::string&, LONG) { return E_NOTIMPL; }
HRESULT AudioDataHandler::StopTransmitFile() { return 1; }
HRESULT AudioDataHandler::StartRecord(const std::string&, LONG, const std::string&) { return E_NOTIMPL; }
HRESULT AudioDataHandler::StopRecord() { return S_OK; }

DWORD AudioDataHandler::ThreadOut() { return 0; }
void AudioDataHandler::OnWaveOutDone() {}
void AudioDataHandler::PlayNext(bool) {}
HRESULT AudioDataHandler::CreateDecoder(bool, IMediaObject**) { return E_NOTIMPL; }
HRESULT AudioDataHandler::SetDecoderInputType(WORD, DWORD, bool) { return E_NOTIMPL; }
void AudioDataHandler::EndStream(bool) {}
void AudioDataHandler::StopPartReaders() {}
std::wstring AudioDataHandler::OwnerUsername() { return {}; }
std::wstring AudioDataHandler::OwnerPassword() { return {}; }
LONG AudioDataHandler::OwnerNetworkTimeout() { return 15000; }
LONG AudioDataHandler::OwnerPopups() { return 3; }
