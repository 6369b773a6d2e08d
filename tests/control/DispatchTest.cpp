// Late-bound calls through DispatchImpl reach the right slots of IAudioHandler: the type library's
// ids and order agree with the interface's table of operations.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "ControlTestSupport.h"
#include "Dispatch.h"
#include "Module.h"
#include "Sonvel.h"

namespace {

// These stubs make RecordingHandler a concrete class. They also expose a shifted table: a
// late-bound call that lands in one of them comes back as E_NOTIMPL, and the test's checks for
// S_OK fail.
#define NOT_USED0(name) \
  STDMETHODIMP name() override { return E_NOTIMPL; }
#define NOT_USED1(name, T) \
  STDMETHODIMP name(T) override { return E_NOTIMPL; }

// A handler that keeps what late-bound calls give it.
class RecordingHandler : public DispatchImpl<IAudioHandler, &IID_IAudioHandler> {
 public:
  // Hands out the one IAudioHandler pointer for all three ids and clears `out` for others. It
  // takes no reference, because the counts below are constants.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch) && !IsEqualIID(iid, IID_IAudioHandler))
      return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IAudioHandler*>(this);
    return S_OK;
  }
  // The test keeps the handler on its stack, so the counts are fixed and no Release can ever reach
  // zero or delete it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  LONG timeout = 0;
  std::wstring fileName, mediaTypes;
  LONG flags = 0;
  int plays = 0;

  STDMETHODIMP Play() override { return ++plays, S_OK; }
  STDMETHODIMP get_NetworkTimeout(LONG* v) override { return *v = timeout, S_OK; }
  STDMETHODIMP put_NetworkTimeout(LONG v) override { return timeout = v, S_OK; }
  // Assigning to the wstring members copies the text, so the recorded values stay valid after the
  // test clears its BSTR arguments. Both strings must be non-null.
  STDMETHODIMP StartRecord(BSTR name, LONG f, BSTR types) override {
    fileName = name, flags = f, mediaTypes = types;
    return S_OK;
  }

  // The order of these stubs has no effect on the slots, which follow the declaration order in the
  // interface. AudioTransmitFileStart is written out because its two parameters fit neither macro.
  NOT_USED1(AudioDataTransmit, VARIANT*) NOT_USED0(AudioTransmitStop) NOT_USED0(AudioTransmitStart)
  NOT_USED0(AudioReceiveStart) NOT_USED0(AudioReceiveStop) NOT_USED1(SetAudioReceiveVolume, LONG)
  NOT_USED1(get_AudioReceiveMute, VARIANT_BOOL*) NOT_USED1(put_AudioReceiveMute, VARIANT_BOOL)
  NOT_USED1(GetAudioMode, LONG*) NOT_USED1(SetAudioBufferSize, LONG) NOT_USED1(GetAudioBufferSize, LONG*)
  NOT_USED0(Initialize) NOT_USED1(put_ReportError, VARIANT_BOOL) NOT_USED0(UpdateServerConfiguration)
  NOT_USED1(get_AudioConfigURL, BSTR*) NOT_USED1(put_AudioConfigURL, BSTR) NOT_USED1(get_AudioReceiveURL, BSTR*)
  NOT_USED1(put_AudioReceiveURL, BSTR) NOT_USED1(get_AudioTransmitURL, BSTR*) NOT_USED1(put_AudioTransmitURL, BSTR)
  NOT_USED1(get_Username, BSTR*) NOT_USED1(put_Username, BSTR) NOT_USED1(get_Password, BSTR*)
  NOT_USED1(put_Password, BSTR) NOT_USED1(get_AudioTransmitMute, VARIANT_BOOL*)
  NOT_USED1(put_AudioTransmitMute, VARIANT_BOOL) NOT_USED1(get_AudioTransmitVolume, LONG*)
  NOT_USED1(put_AudioTransmitVolume, LONG) NOT_USED1(get_AudioTogglePushToTalk, VARIANT_BOOL*)
  NOT_USED1(put_AudioTogglePushToTalk, VARIANT_BOOL) NOT_USED1(get_ForceAudioTransmitSetting, VARIANT_BOOL*)
  NOT_USED1(get_ForceAudioReceiveSetting, VARIANT_BOOL*) NOT_USED1(get_ForceAudioBufferLevelSetting, VARIANT_BOOL*)
  NOT_USED0(StopRecord) STDMETHODIMP AudioTransmitFileStart(BSTR, LONG) override { return E_NOTIMPL; }
  NOT_USED0(AudioTransmitFileStop) NOT_USED0(AbortOperation) NOT_USED1(get_Popups, LONG*)
  NOT_USED1(put_Popups, LONG) NOT_USED1(get_Language, BSTR*) NOT_USED1(put_Language, BSTR)
};

// Looks up one name. On failure the EXPECT reports it and the test goes on, so the caller's own
// comparison of the id decides whether the test stops.
DISPID IdOf(IDispatch* d, const wchar_t* name) {
  // GetIDsOfNames takes pointers to writable text, hence the copy.
  std::wstring copy(name);
  LPOLESTR names[] = {&copy[0]};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << copy[0];
  return id;
}

TEST(Dispatch, LateBoundCallsReachTheirMembers) {
  // Type information comes from Sonvel.dll's own library.
  ComModule::Instance().Init(nullptr, 0, GetModuleHandleW(SonvelDllPath().c_str()), &LIBID_AUDIOLib);
  RecordingHandler handler;
  IDispatch* d = &handler;

  // The ids are asserted first because the Invoke calls below use them as plain numbers.
  ASSERT_EQ(IdOf(d, L"NetworkTimeout"), 5);
  ASSERT_EQ(IdOf(d, L"StartRecord"), 0x72);
  ASSERT_EQ(IdOf(d, L"Play"), 0x64);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 1234;
  // A property put passes its new value as an argument named DISPID_PROPERTYPUT, so DISPPARAMS
  // counts one argument and one named argument.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(d->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(handler.timeout, 1234);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{};
  // Id 5 again: only the DISPATCH_PROPERTYGET flag selects get_NetworkTimeout instead of
  // put_NetworkTimeout. The LONG behind the out pointer comes back in `result` as VT_I4.
  ASSERT_EQ(d->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 1234);

  // Arguments come last to first.
  VARIANT args[3];
  for (VARIANT& a : args) VariantInit(&a);
  // With three arguments, args[2] is the first parameter (name), args[1] the flags and args[0] the
  // last one (types). Filling them in reading order would swap the two strings.
  args[2].vt = VT_BSTR, args[2].bstrVal = SysAllocString(L"c:\\rec.wav");
  args[1].vt = VT_I4, args[1].lVal = 3;
  args[0].vt = VT_BSTR, args[0].bstrVal = SysAllocString(L"audio/basic");
  DISPPARAMS call{args, nullptr, 3, 0};
  ASSERT_EQ(d->Invoke(0x72, IID_NULL, 0, DISPATCH_METHOD, &call, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(handler.fileName, L"c:\\rec.wav");
  EXPECT_EQ(handler.flags, 3);
  EXPECT_EQ(handler.mediaTypes, L"audio/basic");
  // Invoke leaves its arguments to the caller, so the two BSTRs are freed here.
  for (VARIANT& a : args) VariantClear(&a);

  ASSERT_EQ(d->Invoke(0x64, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(handler.plays, 1);
  // Id 4 belongs to no member, so the call must be refused before it reaches any slot.
  EXPECT_EQ(d->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  ComModule::Instance().Term();
}

}  // namespace
