// The control from a C++ host created through COM: out parameters, the interface table, error
// info, the connection point that is never fired, the report gate and language, Play, and what a
// stop or the last release leaves behind while the camera streams or stalls.
#include <windows.h>
#include <mmsystem.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CameraServer.h"
#include "ComPtr.h"
#include "ControlTestSupport.h"
#include "EventListener.h"
#include "MessageTable.h"
#include "Sonvel.h"

namespace {

// Drives the control through its COM interfaces against a local camera server and judges it by the
// HRESULTs it returns, the requests the server received and the reports that Listener keeps. A
// streaming test routes /cfg and /audio, puts the receive URL, and puts the configuration URL
// last, because that put already fetches; then it starts the sound. WaitFor paces the tests while
// it dispatches the apartment's messages. Listener and EventSink live on the stack and outlast the
// control, so their counts can be read after its release to see whether the references came back.
constexpr HRESULT kConnectionLost = static_cast<HRESULT>(0x80040400);
constexpr HRESULT kStreamStopped = static_cast<HRESULT>(0x80040450);
constexpr HRESULT kStreamEnded = static_cast<HRESULT>(0x80040451);
constexpr HRESULT kConfigChanged = static_cast<HRESULT>(0x80040453);

// Keeps every report it gets, from whatever thread.
class Listener final : public IZkEventListener {
 public:
  Listener() { InitializeCriticalSection(&lock_); }
  ~Listener() { DeleteCriticalSection(&lock_); }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // IUnknown is the one interface answered, although the class implements IZkEventListener:
    // SetListener is handed the typed pointer and has no need to ask for it. The comma expression
    // clears the out parameter before the error is returned, as COM requires.
    if (!IsEqualIID(iid, IID_IUnknown)) return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  // Interlocked, because a reference may be taken or dropped on a thread other than the test's.
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
  // Reaching zero deletes nothing, since the object belongs to the test's stack frame. It must
  // therefore be declared before the control that refers to it, so that it is destroyed after it.
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
  HRESULT STDMETHODCALLTYPE OnReport(LONG code, BSTR text) override {
    EnterCriticalSection(&lock_);
    // The text is copied because the BSTR remains the caller's. Its stored length is used instead
    // of a search for a terminator, and a null BSTR, which is a valid empty string, becomes an
    // empty wstring.
    reports_.emplace_back(code, text ? std::wstring(text, SysStringLen(text)) : std::wstring());
    LeaveCriticalSection(&lock_);
    return S_OK;
  }
  // Hands out a copy, so that callers can walk the list without holding the lock while new reports
  // arrive.
  std::vector<std::pair<LONG, std::wstring>> Reports() {
    EnterCriticalSection(&lock_);
    auto copy = reports_;
    LeaveCriticalSection(&lock_);
    return copy;
  }
  // Counts over a snapshot, so the answer can be out of date by the time it is used; tests that
  // expect a report to arrive call this repeatedly from WaitFor.
  int Count(HRESULT code) {
    int n = 0;
    for (const auto& r : Reports()) n += r.first == code;
    return n;
  }
  // Starts at 1 for the test's own hold, so a value of 1 after the control is gone means that
  // every reference it took was given back.
  volatile LONG refs = 1;

 private:
  CRITICAL_SECTION lock_;
  std::vector<std::pair<LONG, std::wstring>> reports_;
};

// A sink of _IAudioHandlerEvents that counts what reaches it.
class EventSink final : public IDispatch {
 public:
  // With false the sink denies the event interface when asked for it, which makes it a sink that
  // the connection point has to refuse.
  explicit EventSink(bool answersEvents) : answersEvents_(answersEvents) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // A dispinterface has the same vtable layout as IDispatch, so one pointer serves for both
    // identifiers.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        (answersEvents_ && IsEqualIID(iid, DIID__IAudioHandlerEvents))) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Plain arithmetic, unlike in Listener, so this sink suits calls from one thread only.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    // Counts whatever the dispatch identifier is, so zero means that no event of any kind arrived.
    ++invokes;
    return S_OK;
  }
  LONG refs = 1;
  int invokes = 0;

 private:
  bool answersEvents_;
};

// Takes the property's put method as a member pointer, so one helper serves all string properties.
// An empty `v` becomes a BSTR of length zero and not a null one; a test that wants null has to
// call the method directly. The string is freed right after the call, so the control must have
// made its own copy by then.
HRESULT Put(IAudioHandler* c, HRESULT (STDMETHODCALLTYPE IAudioHandler::*put)(BSTR), const std::wstring& v) {
  BSTR text = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
  HRESULT hr = (c->*put)(text);
  SysFreeString(text);
  return hr;
}

std::wstring Get(IAudioHandler* c, HRESULT (STDMETHODCALLTYPE IAudioHandler::*get)(BSTR*), HRESULT* result = nullptr) {
  // A non-null dummy, so that a getter with no string to give has to write null itself; if it left
  // the pointer alone, the lines below would read from address 1.
  BSTR text = reinterpret_cast<BSTR>(1);
  HRESULT hr = (c->*get)(&text);
  if (result) *result = hr;
  std::wstring value = text ? std::wstring(text, SysStringLen(text)) : L"<none>";
  // S_FALSE passes this test too, and SysFreeString accepts null, so a successful getter without a
  // string needs no case of its own.
  if (SUCCEEDED(hr)) SysFreeString(text);
  return value;
}

// Waits, keeping the apartment's messages flowing, until `done` or `ms` have passed.
bool WaitFor(const std::function<bool()>& done, DWORD ms) {
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 0x20, or 32 ms.
  const DWORD start = GetTickCount();
  // The condition is tested before the time, so something already true succeeds even with a limit
  // of zero. A condition that is always false turns the function into a pause that keeps messages
  // moving, and several tests use it that way.
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  return true;
}

// The order matters: a test below replaces element 3, the HttpMessageType line, by its index.
const std::vector<std::string> kMulawConfig = {
    "root.Audio.DuplexMode=full", "root.Audio.MaxListeners=10", "root.Audio.A0.Enabled=yes",
    "root.Audio.A0.HttpMessageType=multipart", "root.AudioSource.A0.AudioEncoding=G711"};

// A multipart mu-law stream of `parts` parts of 30 ms each, in real time, then `stallMs` of silence
// on the open connection (0: it closes).
Reply MulawStream(int parts, int stallMs) {
  std::vector<std::string> bodies;
  // Mu-law audio/basic has 8000 one-byte samples a second, so 240 bytes last the 30 ms between
  // parts. The fill byte runs from 0x40 to 0x5F and starts over, so neighbouring parts differ. 300
  // parts make a stream of 9 seconds.
  for (int i = 0; i < parts; ++i) bodies.push_back(std::string(240, static_cast<char>(0x40 + i % 32)));
  return MultipartAudio("audio/basic", bodies, 30, stallMs > 0 ? StreamEnding::Stall(stallMs) : StreamEnding::Close());
}

// Matches the beginning of a recorded request, so callers give the method and path and leave out
// the protocol version and headers.
bool Requested(CameraServer* server, const std::string& requestLine) {
  for (const std::string& r : server->Requests())
    if (r.compare(0, requestLine.size(), requestLine) == 0) return true;
  return false;
}

class AudioHandlerTest : public CameraServerTest {
 protected:
  // COM comes first because regsvr32 is started from this process, and registration comes before
  // any test because CoCreateInstance finds the control through the registry. A failed
  // registration returns before the camera server's own set-up has run.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(Regsvr32(false), 0u);
    CameraServerTest::SetUpTestSuite();
  }
  // Undoes the set-up in reverse, with COM released last.
  static void TearDownTestSuite() {
    CameraServerTest::TearDownTestSuite();
    EXPECT_EQ(Regsvr32(true), 0u);
    CoUninitialize();
  }

  // Uses EXPECT because the ASSERT macros need a function returning void; when creation fails the
  // caller gets an empty pointer. The control holds a counted reference to the listener, but that
  // count does not keep a stack object alive, so the listener has to outlive the control.
  ComPtr<IAudioHandler> NewControl(Listener* listener = nullptr) {
    ComPtr<IAudioHandler> c;
    EXPECT_EQ(CoCreateInstance(CLSID_AudioHandler, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioHandler,
                               reinterpret_cast<void**>(c.Receive())),
              S_OK);
    if (c && listener) {
      ComPtr<IZkEventNotifier> notifier;
      EXPECT_EQ(c.As(&notifier), S_OK);
      EXPECT_EQ(notifier->SetListener(listener), S_OK);
    }
    return c;
  }

  // The camera's configuration and stream, and a control pointed at them.
  void PointAtCamera(IAudioHandler* c, const Reply& stream) {
    ASSERT_TRUE(server_->Route("/cfg", {ConfigList(kMulawConfig)}));
    ASSERT_TRUE(server_->Route("/audio", {stream}));
    ASSERT_EQ(Put(c, &IAudioHandler::put_AudioReceiveURL, server_->Url("/audio")), S_OK);
  }

  // DllCanUnloadNow answers S_OK when the DLL has no live objects or locks, which makes it a check
  // for leaks after the last release. If the export cannot be found, E_FAIL makes the caller's
  // expectation fail instead of calling through null.
  static HRESULT CanUnloadNow() {
    auto canUnload = ExportOf<HRESULT(WINAPI*)()>(GetModuleHandleW(SonvelDllPath().c_str()), "DllCanUnloadNow");
    return canUnload ? canUnload() : E_FAIL;
  }
};

TEST_F(AudioHandlerTest, GettersAnswerEPointerWithoutAPlaceForTheirResult) {
  ComPtr<IAudioHandler> c = NewControl();
  // The getters take different pointer types, so each is wrapped in a function of one common type
  // to fit the table; the name identifies the one that failed.
  const std::pair<const char*, std::function<HRESULT(IAudioHandler*)>> getters[] = {
      {"AudioReceiveMute", [](IAudioHandler* h) { return h->get_AudioReceiveMute(nullptr); }},
      {"GetAudioMode", [](IAudioHandler* h) { return h->GetAudioMode(nullptr); }},
      {"GetAudioBufferSize", [](IAudioHandler* h) { return h->GetAudioBufferSize(nullptr); }},
      {"AudioConfigURL", [](IAudioHandler* h) { return h->get_AudioConfigURL(nullptr); }},
      {"AudioReceiveURL", [](IAudioHandler* h) { return h->get_AudioReceiveURL(nullptr); }},
      {"AudioTransmitURL", [](IAudioHandler* h) { return h->get_AudioTransmitURL(nullptr); }},
      {"NetworkTimeout", [](IAudioHandler* h) { return h->get_NetworkTimeout(nullptr); }},
      {"Username", [](IAudioHandler* h) { return h->get_Username(nullptr); }},
      {"Password", [](IAudioHandler* h) { return h->get_Password(nullptr); }},
      {"AudioTransmitMute", [](IAudioHandler* h) { return h->get_AudioTransmitMute(nullptr); }},
      {"AudioTransmitVolume", [](IAudioHandler* h) { return h->get_AudioTransmitVolume(nullptr); }},
      {"Popups", [](IAudioHandler* h) { return h->get_Popups(nullptr); }},
      {"Language", [](IAudioHandler* h) { return h->get_Language(nullptr); }},
  };
  for (const auto& g : getters) EXPECT_EQ(g.second(c.Get()), E_POINTER) << g.first;
}

TEST_F(AudioHandlerTest, OutParametersCarryWhatWasPut) {
  ComPtr<IAudioHandler> c = NewControl();
  // Each string getter hands out a new string of its own, which the caller frees.
  ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_Username, L"r\u00f6\u00f6t"), S_OK);
  BSTR first = nullptr, second = nullptr;
  ASSERT_EQ(c->get_Username(&first), S_OK);
  ASSERT_EQ(c->get_Username(&second), S_OK);
  // Compares the pointers and not the text: if one string were handed out twice, the second
  // SysFreeString below would free it again.
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, L"r\u00f6\u00f6t");
  EXPECT_STREQ(second, L"r\u00f6\u00f6t");
  SysFreeString(first);
  SysFreeString(second);
  ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_Password, L"pa:ss word"), S_OK);
  EXPECT_EQ(Get(c.Get(), &IAudioHandler::get_Password), L"pa:ss word");
  EXPECT_EQ(c->put_Username(nullptr), S_OK) << "a null string is the empty name";
  EXPECT_EQ(Get(c.Get(), &IAudioHandler::get_Username), L"");

  // An empty URL is stored and answers S_FALSE; an empty configuration URL fetches nothing.
  EXPECT_EQ(Put(c.Get(), &IAudioHandler::put_AudioReceiveURL, L""), S_FALSE);
  // An empty URL reads back as a null BSTR, while the empty user name above reads back as a string
  // of length zero.
  EXPECT_EQ(Get(c.Get(), &IAudioHandler::get_AudioReceiveURL), L"<none>");
  EXPECT_EQ(Put(c.Get(), &IAudioHandler::put_AudioTransmitURL, L"http://127.0.0.1:9/tx"), S_OK);
  EXPECT_EQ(Get(c.Get(), &IAudioHandler::get_AudioTransmitURL), L"http://127.0.0.1:9/tx");
  EXPECT_EQ(Put(c.Get(), &IAudioHandler::put_AudioConfigURL, L""), S_FALSE);
  EXPECT_TRUE(server_->Requests().empty());

  // Booleans: only automation's true (-1) is true.
  struct {
    VARIANT_BOOL put;
    VARIANT_BOOL expected;
  } muted[] = {{VARIANT_TRUE, VARIANT_TRUE}, {1, VARIANT_FALSE}, {VARIANT_FALSE, VARIANT_FALSE}};
  for (const auto& m : muted) {
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a getter that succeeds without writing a
    // result is noticed.
    VARIANT_BOOL speakers = 7, microphone = 7;
    ASSERT_EQ(c->put_AudioReceiveMute(m.put), S_OK);
    ASSERT_EQ(c->put_AudioTransmitMute(m.put), S_OK);
    ASSERT_EQ(c->get_AudioReceiveMute(&speakers), S_OK);
    ASSERT_EQ(c->get_AudioTransmitMute(&microphone), S_OK);
    EXPECT_EQ(speakers, m.expected) << m.put;
    EXPECT_EQ(microphone, m.expected) << m.put;
  }

  LONG value = 0;
  ASSERT_EQ(c->put_Popups(8), S_OK);
  ASSERT_EQ(c->get_Popups(&value), S_OK);
  EXPECT_EQ(value, 8);
  ASSERT_EQ(c->put_AudioTransmitVolume(55), S_OK);
  // A refused volume must leave the stored 55 alone, which the read below confirms.
  EXPECT_EQ(c->put_AudioTransmitVolume(-1), E_INVALIDARG);
  ASSERT_EQ(c->get_AudioTransmitVolume(&value), S_OK);
  EXPECT_EQ(value, 55);
  ASSERT_EQ(c->SetAudioBufferSize(150), S_OK);
  ASSERT_EQ(c->GetAudioBufferSize(&value), S_OK);
  EXPECT_EQ(value, 200) << "the queue limit of the row that 150 selects";
}

TEST_F(AudioHandlerTest, AnswersItsSixInterfacesWithOneIdentityAndExactCounts) {
  ComPtr<IAudioHandler> c = NewControl();
  // A new control carries the one reference that the ComPtr holds, so AddRef gives 2 and Release
  // returns to 1. The check at the end of the test builds on this starting count.
  ASSERT_EQ(c->AddRef(), 2u);
  ASSERT_EQ(c->Release(), 1u);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Receive())), S_OK);

  const IID answered[] = {IID_IUnknown, IID_IDispatch, IID_IAudioHandler, IID_ISupportErrorInfo,
                          IID_IConnectionPointContainer, IID_IZkEventNotifier};
  // COM's identity rule: asking any interface of an object for IUnknown gives the same pointer.
  // `face` and `back` go out of scope in each round and give their references back.
  for (const IID& iid : answered) {
    ComPtr<IUnknown> face, back;
    ASSERT_EQ(c->QueryInterface(iid, reinterpret_cast<void**>(face.Receive())), S_OK);
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.Receive())), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
  }
  // The embedding interfaces of a control are not answered, so no container activates it in place.
  const IID refused[] = {IID_IOleObject, IID_IOleInPlaceObject, IID_IOleInPlaceActiveObject, IID_IOleControl,
                         IID_IViewObject, IID_IViewObject2, IID_IPersistStreamInit, IID_IPersistStorage,
                         IID_IQuickActivate, IID_IProvideClassInfo, IID_IProvideClassInfo2, IID_IMarshal,
                         IID_IAudioDecoder, DIID__IAudioHandlerEvents};
  for (const IID& iid : refused) {
    // Starts non-null to show that a refusal also clears the out parameter.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c->QueryInterface(iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // With this reference gone only the one in `c` should remain, so the AddRef below gives 2; any
  // leaked reference would make it higher.
  identity.Reset();
  ASSERT_EQ(c->AddRef(), 2u) << "every reference handed out was given back";
  c->Release();
}

TEST_F(AudioHandlerTest, SupportsErrorInfoForItsAutomationInterfaceOnly) {
  ComPtr<IAudioHandler> c = NewControl();
  ComPtr<ISupportErrorInfo> info;
  ASSERT_EQ(c.As(&info), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IAudioHandler), S_OK);
  // S_FALSE is the interface's way of saying no and is still a success code, so the exact value is
  // compared.
  for (const IID& other : {IID_IUnknown, IID_IDispatch, IID_IZkEventNotifier, IID_IConnectionPointContainer})
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(other), S_FALSE);
}

TEST_F(AudioHandlerTest, ConnectionPointTakesSinksAndReportsGoToTheListenerInstead) {
  // Declared outside the inner block so that they are still there to be examined once the control
  // has been released.
  Listener listener;
  EventSink sink(true), stranger(false);
  {
    ComPtr<IAudioHandler> c = NewControl(&listener);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(c.As(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IAudioHandlerEvents, point.Receive()), S_OK);
    DWORD cookie = 0, refused = 5;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(point->Advise(&stranger, &refused), CONNECT_E_CANNOTCONNECT);
    // Whatever the failed Advise took while asking for the event interface has been given back.
    EXPECT_EQ(stranger.refs, 1);

    // Without a configuration URL the start fails, and that is reported.
    EXPECT_EQ(c->AudioReceiveStart(), S_FALSE);
    EXPECT_TRUE(WaitFor([&] { return listener.Count(kConnectionLost) > 0; }, 3000));
    // The listener already has the report at this point, so a zero here is not a matter of waiting
    // too briefly.
    EXPECT_EQ(sink.invokes, 0) << "no report travels as the OnError event";
    // A connected sink stays connected until the control goes.
  }
  EXPECT_EQ(sink.refs, 1) << "the release lets go of the connected sink";
  EXPECT_EQ(listener.refs, 1) << "and of the listener";
  EXPECT_EQ(sink.invokes, 0);
}

TEST_F(AudioHandlerTest, ReportErrorPassesOnlyConfigurationChangesWhenOffAndLanguageChoosesTheText) {
  Listener listener;
  ComPtr<IAudioHandler> c = NewControl(&listener);
  ASSERT_EQ(c->put_ReportError(1), S_OK) << "1 is not automation's true: reporting goes off";
  EXPECT_EQ(c->AudioReceiveStart(), S_FALSE);
  // Nothing signals that a report will not come, so the test allows a fixed time for one to
  // appear.
  Sleep(300);
  EXPECT_TRUE(listener.Reports().empty());

  // A configuration change still reaches the host.
  ASSERT_TRUE(server_->Route("/cfg", {ConfigList(kMulawConfig)}));
  Put(c.Get(), &IAudioHandler::put_AudioConfigURL, server_->Url("/cfg"));
  EXPECT_TRUE(WaitFor([&] { return listener.Count(kConfigChanged) == 1; }, 3000));
  // Counts all reports, so one from the silenced start that arrived after the pause would show up
  // here as a second.
  EXPECT_EQ(listener.Reports().size(), 1u);
  // Starts at 9 because the expected mode is 0, which a variable initialised to zero would match
  // without being written.
  LONG mode = 9;
  ASSERT_EQ(c->GetAudioMode(&mode), S_OK);
  EXPECT_EQ(mode, 0) << "full duplex, as configured";

  // Back on, the report comes in the language chosen.
  ASSERT_EQ(c->put_ReportError(VARIANT_TRUE), S_OK);
  // Clears the configuration URL so that the next starts fail again, since a failed start is what
  // yields a report to read.
  ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_AudioConfigURL, L""), S_FALSE);
  struct {
    const wchar_t* code;
    LANGID table;
  } languages[] = {{L"GER", 7}, {L"eng", 1033}, {L"JPN", 1041}};
  for (const auto& l : languages) {
    ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_Language, l.code), S_OK);
    // Reports pile up from one language to the next, so the count before the start is also the
    // index of the report that the start adds.
    const size_t before = listener.Reports().size();
    EXPECT_EQ(c->AudioReceiveStart(), S_FALSE);
    ASSERT_TRUE(WaitFor([&] { return listener.Reports().size() > before; }, 3000));
    const auto report = listener.Reports()[before];
    EXPECT_EQ(report.first, kConnectionLost);
    EXPECT_EQ(report.second, Messages().at(l.table).at(120)) << l.code;
  }
}

// Play starts each channel whose side is not muted; the microphone is muted by default.
TEST_F(AudioHandlerTest, PlayStartsTheChannelsThatAreNotMuted) {
  struct Case {
    VARIANT_BOOL speakersMuted;
    VARIANT_BOOL microphoneMuted;  // 1: left at the default
  } cases[] = {{VARIANT_FALSE, 1}, {VARIANT_TRUE, 1}, {VARIANT_FALSE, VARIANT_FALSE}, {VARIANT_TRUE, VARIANT_FALSE}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("speakers muted ") + std::to_string(k.speakersMuted) + ", microphone muted " +
                 std::to_string(k.microphoneMuted));
    // Requested searches all requests the server has recorded, so those of the previous case must
    // be gone before this one is judged.
    ASSERT_TRUE(server_->Reset());
    Listener listener;
    {
      ComPtr<IAudioHandler> c = NewControl(&listener);
      PointAtCamera(c.Get(), MulawStream(20, 0));
      ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
      ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_AudioTransmitURL, server_->Url("/post")), S_OK);
      ASSERT_EQ(c->put_AudioReceiveMute(k.speakersMuted), S_OK);
      if (k.microphoneMuted != 1) {
        ASSERT_EQ(c->put_AudioTransmitMute(k.microphoneMuted), S_OK);
      }
      // Put after the mutes and the other URLs, because this is the step that fetches.
      ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_AudioConfigURL, server_->Url("/cfg")), S_FALSE)
          << "the first answer is a change";
      EXPECT_EQ(c->Play(), S_OK);
      const bool wantReceive = k.speakersMuted == VARIANT_FALSE, wantTransmit = k.microphoneMuted == VARIANT_FALSE;
      // An unwanted request counts as satisfied from the outset, so this waits for the wanted
      // ones. With both sides muted it returns at once.
      EXPECT_TRUE(WaitFor([&] {
        return Requested(server_, "GET /audio") == wantReceive && Requested(server_, "POST /post") == wantTransmit;
      }, 3000));
      // Gives an unwanted request time to turn up before both channels are checked again.
      WaitFor([] { return false; }, 200);
      EXPECT_EQ(Requested(server_, "GET /audio"), wantReceive);
      EXPECT_EQ(Requested(server_, "POST /post"), wantTransmit);
    }
    EXPECT_EQ(listener.refs, 1);
  }
}

// Points `module`'s import of `function` from `dll` at `replacement`, and answers what it pointed
// at before (none when the module does not import it).
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  // The handle of a loaded module is its base address, and the offsets in its headers count from
  // there.
  BYTE* base = reinterpret_cast<BYTE*>(module);
  const IMAGE_NT_HEADERS* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The descriptors end with a zeroed entry instead of a count, hence the test on Name.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
    // Compared without regard to case, because an import table may spell a DLL's name either way.
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    // Two parallel arrays: the loader overwrites the FirstThunk entries with function addresses,
    // while OriginalFirstThunk still leads to the names. Both advance together, so the slot
    // belonging to a matched name is at the same position.
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name, and its value must not be followed as an offset to one.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD protection = 0;
      // The import table may be read-only once the module is loaded, and writing to it then would
      // fault.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      // Restores the old protection. VirtualProtect fails without a place for the previous value,
      // so the same variable is passed again.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return previous;
    }
  }
  return nullptr;
}

// Takes the place of waveOutReset in the import slot, so its signature and calling convention have
// to match that function exactly.
MMRESULT WINAPI RefusingReset(HWAVEOUT) { return MMSYSERR_ERROR; }

// A speaker that cannot be closed is a failed stop, whether the stream still runs or has ended (its
// end already closed the channel, not the device); once the device answers again, the next stop
// closes it.
TEST_F(AudioHandlerTest, AudioReceiveStopFailsWhileTheSpeakerCannotBeClosed) {
  struct Case {
    const char* name;
    bool multipart;
    // 300 parts run for 9 seconds, far beyond the short pause before the stop, while 10 parts are
    // over after 300 ms.
    int parts;  // of 30 ms
    bool ended;
  } cases[] = {
      {"multipart, streaming", true, 300, false},
      {"single-part, streaming", false, 300, false},
      {"multipart, ended", true, 10, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(server_->Reset());
    Listener listener;
    ComPtr<IAudioHandler> c = NewControl(&listener);
    std::vector<std::string> config = kMulawConfig;
    // Switches the HttpMessageType entry so that it agrees with the kind of stream routed below.
    config[3] = std::string("root.Audio.A0.HttpMessageType=") + (k.multipart ? "multipart" : "singlepart");
    ASSERT_TRUE(server_->Route("/cfg", {ConfigList(config)}));
    const std::vector<std::string> samples(k.parts, std::string(240, '\x40'));
    ASSERT_TRUE(server_->Route("/audio", {k.multipart ? MulawStream(k.parts, 0) : SinglepartAudio("audio/basic", samples, 30)}));
    ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_AudioReceiveURL, server_->Url("/audio")), S_OK);
    ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_AudioConfigURL, server_->Url("/cfg")), S_FALSE);
    ASSERT_EQ(c->AudioReceiveStart(), S_OK);
    // The ended case has to see the report first, otherwise the stop could meet a stream that is
    // still running.
    if (k.ended)
      ASSERT_TRUE(WaitFor([&] { return listener.Count(kStreamEnded) == 1; }, 10000));
    else
      WaitFor([] { return false; }, 300);  // parts flow
    const HMODULE module = GetModuleHandleW(SonvelDllPath().c_str());
    void* reset = PatchImport(module, "winmm.dll", "waveOutReset", reinterpret_cast<void*>(&RefusingReset));
    // Null would mean that nothing was patched, and the stop below would then say nothing about a
    // refusing device.
    ASSERT_NE(reset, nullptr);
    const HRESULT refused = c->AudioReceiveStop();
    // The real function goes back before anything is checked, because the slot belongs to the
    // whole process and the second stop needs a device that answers.
    PatchImport(module, "winmm.dll", "waveOutReset", reset);
    EXPECT_EQ(refused, E_FAIL);
    EXPECT_EQ(c->AudioReceiveStop(), S_OK);
  }
}

// AbortOperation with no configuration request under way has nothing to abort; an update always
// fetches, and a configuration that could not be fetched is reported.
TEST_F(AudioHandlerTest, AbortWithoutARequestAndUpdateOfTheConfiguration) {
  Listener listener;
  ComPtr<IAudioHandler> c = NewControl(&listener);
  EXPECT_EQ(c->AbortOperation(), E_FAIL);
  EXPECT_EQ(c->UpdateServerConfiguration(), E_FAIL) << "no configuration URL";
  EXPECT_TRUE(WaitFor([&] { return listener.Count(kConnectionLost) == 1; }, 3000));

  ASSERT_TRUE(server_->Route("/cfg", {ConfigList(kMulawConfig)}));
  // This put makes the first request and the update below the second, which gives the count of 2.
  ASSERT_EQ(Put(c.Get(), &IAudioHandler::put_AudioConfigURL, server_->Url("/cfg")), S_FALSE);
  EXPECT_EQ(c->UpdateServerConfiguration(), S_OK);
  EXPECT_EQ(server_->Requests().size(), 2u) << "audio is enabled, and the update fetched all the same";
  // The update returned after its fetch had finished, so there is again nothing to abort.
  EXPECT_EQ(c->AbortOperation(), E_FAIL) << "the fetch is over";
}

// A host's own stop is no failed stream, and the last release returns in bounded time, with no report
// and no thread of the control left running after it, whether the camera streams or stalls.
TEST_F(AudioHandlerTest, StopAndReleaseAreQuietAndBoundedWhileTheCameraStreamsOrStalls) {
  struct Case {
    const char* name;
    int parts;
    // A stall of 30 seconds is far longer than the 5 second bound below, so a stop or release that
    // waited for the camera to speak again would be caught.
    int stallMs;
    bool stopFirst;
  } cases[] = {
      {"stop while parts arrive", 300, 0, true},
      {"release while parts arrive", 300, 0, false},
      {"stop while the camera stalls", 5, 30000, true},
      {"release while the camera stalls", 5, 30000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(server_->Reset());
    Listener listener;
    ComPtr<IAudioHandler> c = NewControl(&listener);
    PointAtCamera(c.Get(), MulawStream(k.parts, k.stallMs));
    Put(c.Get(), &IAudioHandler::put_AudioConfigURL, server_->Url("/cfg"));
    ASSERT_EQ(c->Play(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Requested(server_, "GET /audio"); }, 3000));
    // Five parts take 150 ms, so a stalling camera has fallen silent by the end of this pause,
    // while 300 parts are still arriving.
    WaitFor([] { return false; }, 500);  // parts flow, or the camera has gone quiet

    if (k.stopFirst) {
      const DWORD start = GetTickCount();
      EXPECT_EQ(c->AudioReceiveStop(), S_OK);
      EXPECT_LT(GetTickCount() - start, 5000u);
      // Leaves time for a report caused by the stop to arrive while the listener is still
      // attached; the counts at the end would include it.
      WaitFor([] { return false; }, 300);
    }
    const DWORD start = GetTickCount();
    // Drops the last reference, so the control's whole shutdown happens inside this call and is
    // what gets timed.
    c.Reset();
    EXPECT_LT(GetTickCount() - start, 5000u) << "the release waits for a stalled camera no longer than the bound";
    EXPECT_EQ(listener.refs, 1) << "the release lets go of the listener";
    // Taken after the release, so any growth during the next half second comes from something that
    // outlived the control.
    const size_t reports = listener.Reports().size();
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(listener.Reports().size(), reports) << "nothing reports after the release";
    EXPECT_EQ(listener.Count(kStreamEnded), 0) << "a stop the host asked for is no end of the stream";
    EXPECT_EQ(listener.Count(kStreamStopped), 0);
    EXPECT_EQ(CanUnloadNow(), S_OK);
  }
}

// The console host of `./dev demo`, run as a user runs it: the password from the environment, every
// report printed with its code and text.
TEST_F(AudioHandlerTest, HostProgramListensAndPrintsEveryReportWithCodeAndText) {
  // Both routes demand this login, so the host has to present it for the configuration and again
  // for the stream.
  const ServerAuth login{"basic", "viewer", "s3cret pass"};
  ASSERT_TRUE(server_->Route("/cfg", {ConfigList(kMulawConfig)}, &login));
  ASSERT_TRUE(server_->Route("/audio", {MulawStream(20, 0)}, &login));
  // The host inherits this environment when it starts, so the variable must be set before
  // RunProgram.
  SetEnvironmentVariableW(L"SONVEL_PASSWORD", L"s3cret pass");
  std::string output;
  std::wstring host = L"Z:";  // the build tree's Unix path, as a Windows path
  // Widens one character at a time, which holds for a path in plain ASCII.
  for (const char* c = SONVEL_HOST_PATH; *c; ++c) host += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  // The program's path is quoted because it may contain spaces, which would otherwise split it
  // into several arguments.
  const DWORD code = RunProgram(L"\"" + host + L"\" --config-url " + server_->Url("/cfg") + L" --receive-url " +
                                    server_->Url("/audio") + L" --user viewer --seconds 1 --no-progress",
                                nullptr, &output);
  // Removed before any expectation can end the test, so that programs started later do not inherit
  // it.
  SetEnvironmentVariableW(L"SONVEL_PASSWORD", nullptr);
  EXPECT_EQ(code, 0u) << output;
  // Each text is looked for anywhere in the output, so their order and any lines in between do not
  // matter.
  for (const char* line : {"report 0x80040453 The audio mode has been reconfigured. Please restart.",
                           "host: configuration read, changed; audio mode 0 (full duplex), up to 1000 blocks queued",
                           "host: Play S_OK", "host: AudioReceiveStop S_OK", "host: 1 report(s): 0x80040453 x1"})
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  EXPECT_TRUE(Requested(server_, "GET /audio")) << "the stream was opened with the credentials";
}

}  // namespace
