// The embedded type library AUDIOLib (names, ids, order and help strings), IDispatch answered
// from it, and the version resource.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "ComPtr.h"
#include "ControlTestSupport.h"
#include "Sonvel.h"

namespace {

// Answers the name of a member, or of the type itself for MEMBERID_NIL, and its help string on
// request. The call's result isn't checked: a null name or help text turns into an empty string,
// so a failed lookup shows up as a mismatch in the caller. Both BSTRs belong to the caller, and
// SysFreeString accepts null.
std::wstring Name(ITypeInfo* info, MEMBERID id, std::wstring* help = nullptr) {
  BSTR name = nullptr, doc = nullptr;
  info->GetDocumentation(id, &name, &doc, nullptr, nullptr);
  std::wstring result = name ? name : L"";
  if (help) *help = doc ? doc : L"";
  SysFreeString(name);
  SysFreeString(doc);
  return result;
}

class TypeLibrary : public ::testing::Test {
 protected:
  // REGKIND_NONE loads the library from the DLL without touching the registry, so these tests need
  // no prior registration and leave none behind.
  void SetUp() override { ASSERT_EQ(LoadTypeLibEx(SonvelDllPath().c_str(), REGKIND_NONE, lib_.Receive()), S_OK); }
  ComPtr<ITypeLib> lib_;
};

TEST_F(TypeLibrary, NamesItselfAndListsItsTypesInOrder) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  // StringFromGUID2 writes braces and uppercase digits, 38 characters plus the terminator. The
  // expected text is therefore uppercase, unlike the mixed case of the registered TypeLib value.
  wchar_t guid[64] = {};
  StringFromGUID2(attr->guid, guid, 64);
  EXPECT_STREQ(guid, L"{BB136CE0-A4F7-41B0-9F74-82FA7E606E9E}");
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  // The structure belongs to the library and has to be given back to it, not freed; type and
  // function descriptions below follow the same rule.
  lib_->ReleaseTLibAttr(attr);
  BSTR name = nullptr, help = nullptr;
  // Index -1 asks for the library's own name and help instead of those of one of its types.
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name, L"AUDIOLib");
  EXPECT_STREQ(help, L"Audio Embedded 1.0 Type Library");
  SysFreeString(name);
  SysFreeString(help);

  // Listed in the library's order, since entry i is compared with type i. Interfaces, event
  // interfaces and classes are mixed, so adding a type in the middle moves all the rows after it.
  struct Entry {
    const wchar_t* name;
    const wchar_t* help;
    const GUID* guid;
  } expected[] = {
      {L"_IAudioHandlerEvents", L"_IAudioHandlerEvents Embedded Interface", &DIID__IAudioHandlerEvents},
      {L"IAudioDecoder", L"IAudioDecoder Embedded Interface", &IID_IAudioDecoder},
      {L"AudioHandler", L"AudioHandlerEmbedded Class", &CLSID_AudioHandler},
      {L"IAudioHandler", L"IAudioHandler Embedded Interface", &IID_IAudioHandler},
      {L"_IAudioDecoderEvents", L"_IAudioDecoderEvents Embedded Interface", &DIID__IAudioDecoderEvents},
      {L"AudioDecoder", L"AudioDecoderEmbedded Class", &CLSID_AudioDecoder},
      {L"IAudioProcessor", L"IAudioProcessor Embedded Interface", &IID_IAudioProcessor},
      {L"AudioProcessor", L"AudioProcessorEmbedded Class", &CLSID_AudioProcessor},
  };
  // Stops the test on a different count, which keeps the loop below inside both the library and
  // the table.
  ASSERT_EQ(lib_->GetTypeInfoCount(), 8u);
  for (UINT i = 0; i < 8; ++i) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib_->GetTypeInfo(i, info.Receive()), S_OK);
    std::wstring doc;
    EXPECT_EQ(Name(info.Get(), MEMBERID_NIL, &doc), expected[i].name) << i;
    EXPECT_EQ(doc, expected[i].help) << i;
    TYPEATTR* typeAttr = nullptr;
    info->GetTypeAttr(&typeAttr);
    EXPECT_TRUE(IsEqualGUID(typeAttr->guid, *expected[i].guid)) << i;
    info->ReleaseTypeAttr(typeAttr);
  }
}

// Checks each function of IAudioHandler against one row: name, id, kind, slot and help.
TEST_F(TypeLibrary, AudioHandlerMembersKeepTheirIdsOrderAndHelp) {
  const INVOKEKIND M = INVOKE_FUNC, G = INVOKE_PROPERTYGET, P = INVOKE_PROPERTYPUT;
  // One row per function in table order. A property that can be read and written takes two rows
  // with the same id and help, getter first; one that is only read or only written takes a single
  // row. Moving a row changes the slot expected for it.
  struct Member {
    const wchar_t* name;
    MEMBERID id;
    INVOKEKIND kind;
    const wchar_t* help;
  } expected[] = {
      {L"Play", 0x64, M, L"Start playing audio"},
      {L"AudioDataTransmit", 0x65, M, L"Transmit audio data to server"},
      {L"AudioTransmitStop", 0x66, M, L"Stop transmitting audio to server"},
      {L"AudioTransmitStart", 0x67, M, L"Start transmitting audio to server"},
      {L"AudioReceiveStart", 0x68, M, L"Start receiving audio from server"},
      {L"AudioReceiveStop", 0x69, M, L"Stop receiving audio from server"},
      {L"SetAudioReceiveVolume", 0x6A, M, L"volume for received data"},
      {L"AudioReceiveMute", 0x6B, G, L"true if speakers are muted"},
      {L"AudioReceiveMute", 0x6B, P, L"true if speakers are muted"},
      {L"GetAudioMode", 0x6C, M, L"configured audio mode"},
      {L"SetAudioBufferSize", 0x6D, M, L"Number of buffered samples"},
      {L"GetAudioBufferSize", 0x6E, M, L"Size of audio connection buffer"},
      {L"Initialize", 0x6F, M, L"Initializes audio module"},
      {L"ReportError", 0x70, P, L"true if errors and config changes are reported"},
      {L"UpdateServerConfiguration", 0x71, M, L"Gets server configuration and stores it in ZVH"},
      {L"AudioConfigURL", 1, G, L"URL for audio configuration."},
      {L"AudioConfigURL", 1, P, L"URL for audio configuration."},
      {L"AudioReceiveURL", 2, G, L"URL for receiving audio"},
      {L"AudioReceiveURL", 2, P, L"URL for receiving audio"},
      {L"AudioTransmitURL", 3, G, L"URL for transmitting audio"},
      {L"AudioTransmitURL", 3, P, L"URL for transmitting audio"},
      {L"NetworkTimeout", 5, G, L"property NetworkTimeout"},
      {L"NetworkTimeout", 5, P, L"property NetworkTimeout"},
      {L"Username", 6, G, L"property Username"},
      {L"Username", 6, P, L"property Username"},
      {L"Password", 7, G, L"property Password"},
      {L"Password", 7, P, L"property Password"},
      {L"AudioTransmitMute", 8, G, L"true if microphone is muted"},
      {L"AudioTransmitMute", 8, P, L"true if microphone is muted"},
      {L"AudioTransmitVolume", 9, G, L"microphone volume (0-100)"},
      {L"AudioTransmitVolume", 9, P, L"microphone volume (0-100)"},
      {L"AudioTogglePushToTalk", 0xA, G, L"true if talk button is toggled between talk/stop sending"},
      {L"AudioTogglePushToTalk", 0xA, P, L"true if talk button is toggled between talk/stop sending"},
      {L"ForceAudioTransmitSetting", 0xB, G, L"true if server transmit setting is forced"},
      {L"ForceAudioReceiveSetting", 0xC, G, L"true if server receive setting is forced"},
      {L"ForceAudioBufferLevelSetting", 0xD, G, L"true if server audio buffer level setting is forced"},
      {L"StartRecord", 0x72, M, L"Starts recording the audio stream(s) to the specified file."},
      {L"StopRecord", 0x73, M, L"Stops recording audio and closes the file."},
      {L"AudioTransmitFileStart", 0x74, M, L"Starts transmitting an audio file to the camera."},
      {L"AudioTransmitFileStop", 0x75, M, L"Stops transmitting an audio file to the camera."},
      {L"AbortOperation", 0x76, M, L"method AbortOperation"},
      {L"Popups", 0x77, G, L"property Popups"},
      {L"Popups", 0x77, P, L"property Popups"},
      {L"Language", 0x78, G, L"Language"},
      {L"Language", 0x78, P, L"Language"},
  };
  // The interface form of the dual interface: its functions in table order after IDispatch's.
  ComPtr<ITypeInfo> dispatch, info;
  // For a dual interface this yields the dispatch form, which is why the next two calls are needed
  // to get at the table form.
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(IID_IAudioHandler, dispatch.Receive()), S_OK);
  HREFTYPE ref = 0;
  // The special index -1 leads from one form of a dual interface to its partner; for other
  // interfaces it fails.
  ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &ref), S_OK);
  ASSERT_EQ(dispatch->GetRefTypeInfo(ref, info.Receive()), S_OK);
  TYPEATTR* attr = nullptr;
  info->GetTypeAttr(&attr);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  // The interface form counts only its own functions, without the inherited ones, so the number
  // must equal the table's rows. It also bounds the loop below.
  ASSERT_EQ(attr->cFuncs, sizeof(expected) / sizeof(expected[0]));
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    std::wstring help;
    // The name is looked up by member id, so a getter and its setter share both name and help; the
    // check of `invkind` is what tells them apart.
    EXPECT_EQ(Name(info.Get(), f->memid, &help), expected[i].name) << i;
    EXPECT_EQ(f->memid, expected[i].id) << i;
    EXPECT_EQ(f->invkind, expected[i].kind) << i;
    // Seven inherited slots come first, three of IUnknown and four of IDispatch. Play (i = 0)
    // therefore sits at byte 56 with 8-byte pointers, and StartRecord (i = 36) at 43 * 8 = 344.
    EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << i;
    EXPECT_EQ(help, expected[i].help) << i;
    EXPECT_NE(f->memid, 4) << "DISPID 4 is not assigned";
    info->ReleaseFuncDesc(f);
  }
}

// Handlers of this event depend on its id and on the order and types of its arguments, so all
// three are pinned down here.
TEST_F(TypeLibrary, OnErrorTakesACodeAndAText) {
  ComPtr<ITypeInfo> events;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(DIID__IAudioHandlerEvents, events.Receive()), S_OK);
  FUNCDESC* f = nullptr;
  ASSERT_EQ(events->GetFuncDesc(0, &f), S_OK);
  std::wstring help;
  EXPECT_EQ(Name(events.Get(), f->memid, &help), L"OnError");
  EXPECT_EQ(help, L"event fired when an error ocurrs");
  EXPECT_EQ(f->memid, 1);
  // Must stop the test on failure, because the next lines read both parameter descriptions.
  ASSERT_EQ(f->cParams, 2);
  EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, VT_I4);
  EXPECT_EQ(f->lprgelemdescParam[1].tdesc.vt, VT_BSTR);
  events->ReleaseFuncDesc(f);
}

// Goes through the module's own factory, so no registry entry for the class is needed.
TEST_F(TypeLibrary, DecoderDispatchAnswersFromTheEmbeddedLibrary) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HMODULE module = GetModuleHandleW(SonvelDllPath().c_str());
  auto getClassObject =
      ExportOf<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(module, "DllGetClassObject");
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_AudioDecoder, IID_IClassFactory, reinterpret_cast<void**>(factory.Receive())), S_OK);
  ComPtr<IDispatch> dispatch;
  // Asks for IDispatch at once; with no outer object, any interface the class supports may be the
  // first one requested.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(dispatch.Receive())), S_OK);
  UINT count = 0;
  ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  // One type description means that index 0 is the sole valid argument to GetTypeInfo; index 1 is
  // refused further down.
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(dispatch->GetTypeInfo(0, 0, info.Receive()), S_OK);
  TYPEATTR* attr = nullptr;
  info->GetTypeAttr(&attr);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IAudioDecoder));
  info->ReleaseTypeAttr(attr);
  EXPECT_EQ(dispatch->GetTypeInfo(1, 0, info.Receive()), DISP_E_BADINDEX);
  // A writable array, because LPOLESTR isn't a pointer to const.
  wchar_t unknown[] = L"NoSuchMember";
  LPOLESTR names[] = {unknown};
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  DISPPARAMS none{};
  // The interface id parameter is reserved and must be IID_NULL. Passing IID_IUnknown has to give
  // this particular error, not one about the member id.
  EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  dispatch.Reset();
  factory.Reset();
  CoUninitialize();
}

TEST(VersionResource, Says3232AndTheComponentsName) {
  std::wstring path = SonvelDllPath();
  // A size of 0 means the file has no readable version resource, so the test stops before it
  // allocates anything.
  DWORD handle = 0, size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  // The string serves as a plain byte buffer. VerQueryValueW returns pointers into it, so it must
  // neither be resized nor go away while `fixed` or `value` is in use.
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, &block[0]));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(&block[0], L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers, the higher one first: 0x00030002 is 3 and 2, so both
  // halves together read 3.2.3.2.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00030002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030002u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00030002u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00030002u);
  struct Row {
    const wchar_t* name;
    const wchar_t* value;
  } rows[] = {{L"FileDescription", L"ZELK Audio Component"},
              {L"ProductName", L"ZELK Audio Component"},
              {L"InternalName", L"Sonvel.dll"},
              {L"OriginalFilename", L"Sonvel.dll"}};
  for (const Row& r : rows) {
    wchar_t* value = nullptr;
    // The string table is named by language and code page in hex: 0409 is US English and 04B0 is
    // 1200, Unicode. A resource built for another language would fail at this lookup, not at the
    // comparison.
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + r.name;
    ASSERT_TRUE(VerQueryValueW(&block[0], query.c_str(), reinterpret_cast<void**>(&value), &length)) << r.name[0];
    EXPECT_STREQ(value, r.value);
  }
}

}  // namespace
