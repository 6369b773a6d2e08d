// Registration under Wine read back from the registry, the DMO and MFT enumerations, creation
// through COM and the module's unload answer.
#include <windows.h>
#include "Dmo.h"
#include <mfapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CAudioBuffer.h"
#include "ComPtr.h"
#include "ControlTestSupport.h"
#include "MediaTypeGuids.h"
#include "Sonvel.h"

namespace {

// Registry key names ignore case, so the spelling of the hex digits matters only where a value's
// text is compared.
const wchar_t kDecoderKey[] = L"CLSID\\{3AE4A063-A3DA-461B-8ED9-3303AB417EA4}";
const wchar_t kHandlerKey[] = L"CLSID\\{C111A91F-D4EC-4D22-8D27-C3BCB0389F43}";

// Reads a string value, or the key's default value when `name` is null. An absent key, an absent
// value, a type other than REG_SZ and text beyond the buffer all give "<missing>", which keeps
// them apart from a value that is present but empty.
std::wstring ReadString(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[1024] = {};
  // RegGetValueW counts in bytes, so this is 2048 for the 1024 characters, terminator included.
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return buffer;
}

// Answers false whenever the key can't be opened for reading, whatever the reason.
bool KeyExists(const std::wstring& key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Every key, value and byte below `path`, sub keys in name order.
std::wstring Dump(const std::wstring& path) {
  HKEY key;
  // An absent key leaves a line of its own, so a key that appears or vanishes between two dumps
  // makes them differ.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return path + L" <absent>\n";
  std::wstring out = path + L"\n";
  // Values are numbered from 0 and the first call that fails ends the loop, normally because no
  // values are left.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    BYTE data[4096];
    // Both lengths are in and out parameters: each call overwrites them with the sizes found, so
    // they have to be set to the full buffer sizes again every round.
    DWORD nameLength = 256, dataLength = sizeof(data), type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
    // One line per value: name, type number, then each byte in decimal. A REG_SZ value
    // ThreadingModel holding "Both" becomes "ThreadingModel 1 66,0,111,0,116,0,104,0,0,0," after
    // the indent, with the terminator's two zero bytes included.
    out += L"  " + std::wstring(name) + L" " + std::to_wstring(type) + L" ";
    for (DWORD b = 0; b < dataLength; ++b) out += std::to_wstring(data[b]) + L",";
    out += L"\n";
  }
  // The names are gathered first so that the key can be closed before the recursion; only one key
  // is open at a time, however deep the tree goes.
  std::vector<std::wstring> subKeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subKeys.push_back(name);
  }
  RegCloseKey(key);
  // Enumeration promises no particular order for sub keys. Without the sort, two equal trees could
  // give different dumps.
  std::sort(subKeys.begin(), subKeys.end());
  for (const std::wstring& s : subKeys) out += Dump(path + L"\\" + s);
  return out;
}

// Joins the dumps of both classes, their ProgIDs and the places where the decoder is listed as
// media object and as transform. A change in a branch that isn't named here goes unnoticed by the
// test that registers twice, so a newly registered key needs its own entry.
std::wstring DumpEverythingRegistered() {
  return Dump(kHandlerKey) + Dump(L"Sonvel.AudioHandler") + Dump(L"Sonvel.AudioHandler.1") + Dump(kDecoderKey) +
         Dump(L"Sonvel.AudioDecoder") + Dump(L"Sonvel.AudioDecoder.1") +
         Dump(L"DirectShow\\MediaObjects\\3AE4A063-A3DA-461B-8ED9-3303AB417EA4") +
         Dump(L"DirectShow\\MediaObjects\\Categories\\57F2DB8B-E6BB-4513-9D43-DCD2A6593125\\"
              L"3AE4A063-A3DA-461B-8ED9-3303AB417EA4") +
         Dump(L"MediaFoundation\\Transforms\\3ae4a063-a3da-461b-8ed9-3303ab417ea4");
}

// Walks the audio decoder category with no type filter and looks for the decoder's class id. A
// failed enumeration counts as not listed.
bool DmoListed() {
  ComPtr<IEnumDMO> e;
  // Keyed objects are left out of the enumeration unless this flag asks for them.
  if (FAILED(DMOEnum(CATEGORY_DmoAudioDecoder, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr, e.Receive())))
    return false;
  CLSID clsid;
  WCHAR* name = nullptr;
  DWORD fetched = 0;
  bool found = false;
  while (e->Next(1, &clsid, &name, &fetched) == S_OK && fetched == 1) {
    found = found || IsEqualCLSID(clsid, CLSID_AudioDecoder);
    // The enumerator allocates a name for each entry and the caller has to free it, match or not.
    CoTaskMemFree(name);
  }
  return found;
}

// The same question for Media Foundation: the null types mean no filter, and the ids arrive in one
// array that the caller frees. This runs in the test's own process, so it still works while mfplat
// is disabled for regsvr32.exe.
bool TransformListed() {
  CLSID* clsids = nullptr;
  UINT32 count = 0;
  if (FAILED(MFTEnum(CATEGORY_MftAudioDecoder, 0, nullptr, nullptr, nullptr, &clsids, &count))) return false;
  bool found = false;
  for (UINT32 i = 0; i < count; ++i) found = found || IsEqualCLSID(clsids[i], CLSID_AudioDecoder);
  CoTaskMemFree(clsids);
  return found;
}

// The order counts: the tests compare entry i with registered input type i, in the media object
// listing and in the transform listing alike.
const WORD kInputTags[] = {0x0007, 0x0014, 0x0040, 0x01EF, 0x02EF, 0x03EF};

// Each test starts from a registered module and leaves an unregistered one. The registration is
// done by regsvr32 in a separate process and lands in the registry that all tests share, so these
// tests must not run at the same time as each other.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread joins the multithreaded apartment. The decoder's threading model "Both" lets COM
    // create it here directly, whereas the "Apartment" control would be created on another thread
    // and reached through a proxy.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(Regsvr32(false), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(Regsvr32(true), 0u);
    CoUninitialize();
  }
};

// Compares each string value with its exact text, case included, then checks the keys and the
// number that the table can't express.
TEST_F(Registration, WritesTheClassTheProgIdsAndTheMerit) {
  const std::wstring key = kDecoderKey, handler = kHandlerKey;
  // A null name stands for the key's default value. The two classes expect different TypeLib ids
  // and different threading models, so rows can't be copied from one to the other unchanged.
  struct Row {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } rows[] = {
      {key, nullptr, L"AudioDecoderEmbedded Class"},
      {key + L"\\ProgID", nullptr, L"Sonvel.AudioDecoder.1"},
      {key + L"\\VersionIndependentProgID", nullptr, L"Sonvel.AudioDecoder"},
      {key + L"\\InprocServer32", nullptr, SonvelDllPath()},
      {key + L"\\InprocServer32", L"ThreadingModel", L"Both"},
      {key + L"\\TypeLib", nullptr, L"{52F528F4-AA27-48d0-8BAA-B9D20B2AD6B9}"},
      {L"Sonvel.AudioDecoder.1", nullptr, L"AudioDecoderEmbedded Class"},
      {L"Sonvel.AudioDecoder.1\\CLSID", nullptr, L"{3AE4A063-A3DA-461B-8ED9-3303AB417EA4}"},
      {L"Sonvel.AudioDecoder", nullptr, L"AudioDecoderEmbedded Class"},
      {L"Sonvel.AudioDecoder\\CLSID", nullptr, L"{3AE4A063-A3DA-461B-8ED9-3303AB417EA4}"},
      {L"Sonvel.AudioDecoder\\CurVer", nullptr, L"Sonvel.AudioDecoder.1"},
      {kHandlerKey, nullptr, L"AudioHandlerEmbedded"},
      {handler + L"\\ProgID", nullptr, L"Sonvel.AudioHandler.1"},
      {handler + L"\\VersionIndependentProgID", nullptr, L"Sonvel.AudioHandler"},
      {handler + L"\\InprocServer32", nullptr, SonvelDllPath()},
      {handler + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {handler + L"\\TypeLib", nullptr, L"{BB136CE0-A4F7-41b0-9F74-82FA7E606E9E}"},
      {L"Sonvel.AudioHandler.1", nullptr, L"AudioHandlerEmbedded Class"},
      {L"Sonvel.AudioHandler.1\\CLSID", nullptr, L"{C111A91F-D4EC-4D22-8D27-C3BCB0389F43}"},
      {L"Sonvel.AudioHandler", nullptr, L"AudioHandlerEmbedded Class"},
      {L"Sonvel.AudioHandler\\CLSID", nullptr, L"{C111A91F-D4EC-4D22-8D27-C3BCB0389F43}"},
      {L"Sonvel.AudioHandler\\CurVer", nullptr, L"Sonvel.AudioHandler.1"},
  };
  // EXPECT rather than ASSERT, so one run reports every wrong row. The key is narrowed character
  // by character for the message, which suits its plain ASCII text.
  for (const Row& r : rows)
    EXPECT_EQ(ReadString(r.key, r.name), r.value) << std::string(r.key.begin(), r.key.end());
  EXPECT_TRUE(KeyExists(key + L"\\Programmable"));
  EXPECT_TRUE(KeyExists(handler + L"\\Programmable"));
  DWORD merit = 0, size = sizeof(merit);
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Merit", RRF_RT_REG_DWORD, nullptr, &merit, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(merit, 0x600000u);
  EXPECT_FALSE(KeyExists(L"CLSID\\{ba7a56eb-d1b9-443b-96e9-086532a378f1}")) << "the AAC script is never applied";
  EXPECT_FALSE(KeyExists(L"DMO.ZkAacDecEmb"));
  // The lookup uses the version-independent ProgID, so it shows that COM itself can resolve that
  // name and not just that the keys exist.
  CLSID fromProgId;
  ASSERT_EQ(CLSIDFromProgID(L"Sonvel.AudioDecoder", &fromProgId), S_OK);
  EXPECT_TRUE(IsEqualCLSID(fromProgId, CLSID_AudioDecoder));
}

TEST_F(Registration, ListsTheDecoderAsMediaObjectAndAsTransform) {
  // DMOGetName writes into a caller's array of 80 characters.
  WCHAR name[80] = {};
  ASSERT_EQ(DMOGetName(CLSID_AudioDecoder, name), S_OK);
  EXPECT_STREQ(name, L"ZELK Audio Decoder DMO Embedded");
  // There is room for ten types each way, more than expected, so a surplus registered type shows
  // up in the count instead of being cut off.
  DMO_PARTIAL_MEDIATYPE in[10], out[10];
  ULONG inCount = 0, outCount = 0;
  ASSERT_EQ(DMOGetTypes(CLSID_AudioDecoder, 10, &inCount, in, 10, &outCount, out), S_OK);
  // This has to stop the test on failure: the loop below indexes kInputTags, which holds six
  // entries, with the count just read.
  ASSERT_EQ(inCount, 6u);
  for (ULONG i = 0; i < inCount; ++i) {
    EXPECT_TRUE(IsEqualGUID(in[i].type, MEDIATYPE_AudioStream));
    EXPECT_TRUE(IsEqualGUID(in[i].subtype, AudioSubtypeFromTag(kInputTags[i]))) << i;
  }
  ASSERT_EQ(outCount, 1u);
  EXPECT_TRUE(IsEqualGUID(out[0].subtype, MEDIASUBTYPE_PcmTag));
  EXPECT_TRUE(DmoListed());

  ASSERT_TRUE(TransformListed());
  WCHAR* mftName = nullptr;
  MFT_REGISTER_TYPE_INFO* mftIn = nullptr;
  MFT_REGISTER_TYPE_INFO* mftOut = nullptr;
  UINT32 mftInCount = 0, mftOutCount = 0;
  // The name and both type arrays are allocated by MFTGetInfo and belong to the caller, which
  // frees them at the end of the test.
  ASSERT_EQ(MFTGetInfo(CLSID_AudioDecoder, &mftName, &mftIn, &mftInCount, &mftOut, &mftOutCount, nullptr), S_OK);
  EXPECT_STREQ(mftName, L"ZELK Audio Decoder DMO Embedded");
  ASSERT_EQ(mftInCount, 6u);
  for (UINT32 i = 0; i < mftInCount; ++i)
    EXPECT_TRUE(IsEqualGUID(mftIn[i].guidSubtype, AudioSubtypeFromTag(kInputTags[i]))) << i;
  EXPECT_EQ(mftOutCount, 1u);
  CoTaskMemFree(mftName);
  CoTaskMemFree(mftIn);
  CoTaskMemFree(mftOut);
}

TEST_F(Registration, RegisteringTwiceChangesNothing) {
  std::wstring once = DumpEverythingRegistered();
  ASSERT_EQ(Regsvr32(false), 0u);
  // Comparing with == inside EXPECT_TRUE keeps the output to a single narrowed copy of the first
  // dump instead of two long wide strings.
  EXPECT_TRUE(once == DumpEverythingRegistered()) << std::string(once.begin(), once.end());
}

// Regsvr32 answers the exit code of regsvr32.exe, so the second unregistration must succeed with
// all keys already gone.
TEST_F(Registration, UnregisteringRemovesEverythingAndMayBeRepeated) {
  ASSERT_EQ(Regsvr32(true), 0u);
  EXPECT_FALSE(KeyExists(kDecoderKey));
  EXPECT_FALSE(KeyExists(L"Sonvel.AudioDecoder"));
  EXPECT_FALSE(KeyExists(L"Sonvel.AudioDecoder.1"));
  EXPECT_FALSE(KeyExists(kHandlerKey));
  EXPECT_FALSE(KeyExists(L"Sonvel.AudioHandler"));
  EXPECT_FALSE(KeyExists(L"Sonvel.AudioHandler.1"));
  EXPECT_TRUE(KeyExists(L"CLSID")) << "the CLSID key itself stays";
  EXPECT_FALSE(DmoListed());
  EXPECT_FALSE(TransformListed());
  EXPECT_EQ(Regsvr32(true), 0u) << "nothing left to remove is no failure";
  ASSERT_EQ(Regsvr32(false), 0u);  // for TearDown
}

// While it lives, Wine loads no mfplat.dll into regsvr32.exe: a system without Media Foundation.
class MediaFoundationAbsent {
 public:
  // The override sits below the program's name, so it applies to regsvr32.exe alone and the test
  // program keeps its own mfplat. It has to be in place before regsvr32 starts, as Runs of it read
  // the setting when they load libraries.
  MediaFoundationAbsent() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    const wchar_t disabled[] = L"disabled";
    // The size is in bytes and includes the terminator: nine wide characters, 18 bytes.
    RegSetValueExW(key_, L"mfplat", 0, REG_SZ, reinterpret_cast<const BYTE*>(disabled), sizeof(disabled));
  }
  ~MediaFoundationAbsent() {
    RegCloseKey(key_);
    // Deletes one level above kKey, so the regsvr32.exe key created along the way disappears too.
    // If it stayed with its override, later registrations would lack the transform.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\regsvr32.exe");
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Wine\\AppDefaults\\regsvr32.exe\\DllOverrides";
  HKEY key_ = nullptr;
};

TEST_F(Registration, WithoutMediaFoundationTheRestIsRegisteredAndRemoved) {
  // SetUp has already registered the transform. Without this removal TransformListed would still
  // find that entry and the check below would fail.
  ASSERT_EQ(Regsvr32(true), 0u);
  {
    MediaFoundationAbsent absent;
    ASSERT_EQ(Regsvr32(false), 0u);
    EXPECT_FALSE(TransformListed());
    EXPECT_TRUE(DmoListed());
    EXPECT_EQ(ReadString(kDecoderKey, nullptr), L"AudioDecoderEmbedded Class");
    // Removal without Media Foundation has to succeed as well, and it must happen inside this
    // block, while the override is still in force.
    ASSERT_EQ(Regsvr32(true), 0u);
    EXPECT_FALSE(KeyExists(kDecoderKey));
    EXPECT_FALSE(DmoListed());
  }
  ASSERT_EQ(Regsvr32(false), 0u);  // for TearDown
}

// An outer object that only counts; the inner object must hand its identity to it.
class CountingOuter : public IUnknown {
 public:
  // Starts at 1 for the test's own hold. Release only counts and never deletes, since the tests
  // keep this object on the stack.
  LONG refs = 1;
  // Refuses every interface, so whatever the tests obtain must come from the inner object and not
  // from here.
  STDMETHODIMP QueryInterface(REFIID, void** out) override { return *out = nullptr, E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST_F(Registration, CreatesThroughComPlainAndAggregated) {
  ComPtr<IMediaObject> plain;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                             reinterpret_cast<void**>(plain.Receive())),
            S_OK);
  // Decodes like the codec, as an outside program that found it by class id sees it.
  DMO_MEDIA_TYPE inType{}, outType{};
  // The decoder's first offered input type is handed straight back to it, and only then is an
  // output type requested and set the same way.
  ASSERT_EQ(plain->GetInputType(0, 0, &inType), S_OK);
  ASSERT_EQ(plain->SetInputType(0, &inType, 0), S_OK);
  ASSERT_EQ(plain->GetOutputType(0, 0, &outType), S_OK);
  ASSERT_EQ(plain->SetOutputType(0, &outType, 0), S_OK);
  // The caller owns the format block inside each media type and releases it once the type has been
  // set.
  MoFreeMediaType(&inType);
  MoFreeMediaType(&outType);
  // Each input byte decodes to one 16-bit sample, so 240 bytes need 480 bytes of output.
  std::vector<BYTE> ulaw(240), pcm(480);
  // The cast keeps the low eight bits: i = 37 gives 259, stored as 3. As 7 is odd, the 240 inputs
  // are all different byte values.
  for (size_t i = 0; i < ulaw.size(); ++i) ulaw[i] = static_cast<BYTE>(i * 7);
  CodecByteBuffer inBytes{ulaw.data(), 0, 240, 240}, outBytes{pcm.data(), 0, 0, 480};
  // These buffers are reference counted, so the test ends its hold with Release and not with
  // delete.
  CAudioBuffer* inBuffer = new CAudioBuffer(240);
  CAudioBuffer* outBuffer = new CAudioBuffer(480);
  inBuffer->Attach(&inBytes);
  outBuffer->Attach(&outBytes);
  ASSERT_EQ(plain->ProcessInput(0, inBuffer, 0, 0, 0), S_OK);
  DMO_OUTPUT_DATA_BUFFER result{outBuffer, 0, 0, 0};
  DWORD status = 0;
  ASSERT_EQ(plain->ProcessOutput(0, 1, &result, &status), S_OK);
  // Samples are stored low byte first. The bytes 0x84, 0x82 combine to 0x8284, or 33412, and the
  // cast to int16_t turns that into -32124; without it negative samples would never match.
  for (size_t i = 0; i < ulaw.size(); ++i)
    ASSERT_EQ(static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8), UlawToLinear(ulaw[i])) << i;
  inBuffer->Release();
  outBuffer->Release();

  CountingOuter outer;
  ComPtr<IUnknown> inner;
  // With an outer object the first request must be for IUnknown. That pointer is the inner
  // object's own identity, which the outer side needs to control its lifetime.
  ASSERT_EQ(CoCreateInstance(CLSID_AudioDecoder, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(inner.Receive())),
            S_OK);
  ComPtr<IMediaObject> delegating;
  ASSERT_EQ(inner.As(&delegating), S_OK);
  // One is the test's own hold and one comes from `delegating`. The `inner` pointer adds nothing
  // here because it counts on the inner object itself.
  EXPECT_EQ(outer.refs, 2) << "the aggregated object's interfaces count on the outer object";
  delegating.Reset();
  inner.Reset();
  EXPECT_EQ(outer.refs, 1);
  // Starts as a non-null value, so finding null afterwards proves that the failed call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_AudioDecoder, &outer, CLSCTX_INPROC_SERVER, IID_IMediaObject, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  plain.Reset();
}

// The control is apartment-threaded and this test's thread is not: its factory is asked directly,
// as COM would from a single-threaded apartment.
TEST_F(Registration, TheControlAggregatesAndItsFactoryServesOnlyItsClass) {
  // SonvelDllPath loads the module on its first call and never frees it, so the handle found here
  // stays valid for the whole process.
  HMODULE module = GetModuleHandleW(SonvelDllPath().c_str());
  auto getClassObject = ExportOf<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(module, "DllGetClassObject");
  ASSERT_TRUE(getClassObject);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_AudioHandler, IID_IClassFactory, reinterpret_cast<void**>(factory.Receive())), S_OK);
  ComPtr<IClassFactory> decoderFactory;
  ASSERT_EQ(getClassObject(CLSID_AudioDecoder, IID_IClassFactory, reinterpret_cast<void**>(decoderFactory.Receive())),
            S_OK);
  EXPECT_NE(factory.Get(), decoderFactory.Get()) << "each class has its own factory";
  CLSID fromProgId;
  ASSERT_EQ(CLSIDFromProgID(L"Sonvel.AudioHandler", &fromProgId), S_OK);
  EXPECT_TRUE(IsEqualCLSID(fromProgId, CLSID_AudioHandler));

  CountingOuter outer;
  ComPtr<IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(inner.Receive())), S_OK);
  ComPtr<IAudioHandler> delegating;
  ASSERT_EQ(inner.As(&delegating), S_OK);
  EXPECT_EQ(outer.refs, 2) << "the aggregated control's interfaces count on the outer object";
  // Zero to begin with, so the 15000 can only have come from the new control through its
  // aggregated interface.
  LONG timeout = 0;
  EXPECT_EQ(delegating->get_NetworkTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 15000);
  delegating.Reset();
  inner.Reset();
  EXPECT_EQ(outer.refs, 1);
  void* out = reinterpret_cast<void*>(1);
  // Aggregation combined with a request for anything but IUnknown is refused, just as for the
  // decoder.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IAudioHandler, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

// Asks DllCanUnloadNow directly after each step. The answers cover the whole process, so an object
// or lock left over from an earlier test would spoil the first S_OK.
TEST_F(Registration, ModuleStaysWhileAnObjectOrAServerLockLives) {
  HMODULE module = GetModuleHandleW(SonvelDllPath().c_str());
  ASSERT_NE(module, nullptr);
  auto canUnload = ExportOf<HRESULT(WINAPI*)()>(module, "DllCanUnloadNow");
  auto getClassObject =
      ExportOf<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(module, "DllGetClassObject");
  ASSERT_TRUE(canUnload && getClassObject);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_AudioDecoder, IID_IClassFactory, reinterpret_cast<void**>(factory.Receive())), S_OK);
  void* out = reinterpret_cast<void*>(1);
  const CLSID stranger = {0x6a0c7e21, 0x41f3, 0x4d4e, {0x9a, 0x11, 0x2b, 0x6e, 0x0d, 0x55, 0x31, 0x99}};
  EXPECT_EQ(getClassObject(stranger, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // `factory` is still held here, so holding a factory alone doesn't keep the module; only objects
  // and server locks do.
  EXPECT_EQ(canUnload(), S_OK);

  ComPtr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.Receive())), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  object.Reset();
  EXPECT_EQ(canUnload(), S_OK);

  ComPtr<IClassFactory> controlFactory;
  ASSERT_EQ(getClassObject(CLSID_AudioHandler, IID_IClassFactory, reinterpret_cast<void**>(controlFactory.Receive())),
            S_OK);
  ComPtr<IAudioHandler> control;
  ASSERT_EQ(controlFactory->CreateInstance(nullptr, IID_IAudioHandler, reinterpret_cast<void**>(control.Receive())),
            S_OK);
  EXPECT_EQ(canUnload(), S_FALSE) << "a live control keeps the module";
  control.Reset();
  EXPECT_EQ(canUnload(), S_OK);
  // Locks and unlocks have to balance. An unmatched lock would keep the answer at S_FALSE for the
  // rest of the process.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
