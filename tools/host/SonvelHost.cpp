// A small console host of the audio control: it creates AudioHandler through COM as any host does,
// registers a listener, hands over the URLs and credentials, calls Play and listens for a few
// seconds, printing every report with its code and text. Run it against a real camera as well:
//
//   sonvel_host --config-url http://camera/axis-cgi/param.cgi?action=list&group=Audio
//               --receive-url http://camera/axis-cgi/audio/receive.cgi --user root --seconds 10
//
// The password may come from the environment (SONVEL_PASSWORD) instead of the command line; so may
// the user name (SONVEL_USER). Exit codes: 0 listened, 1 the configuration could not be read, 2 bad
// options, 3 the control could not be created.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "EventListener.h"
#include "Sonvel.h"

namespace {

// ---- Console output: UTF-16 to a console, UTF-8 to a pipe or file ----

CRITICAL_SECTION g_outputLock;
bool g_progressShown = false;

void WriteText(const std::wstring& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], n, nullptr, nullptr);
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Blanks over a progress line: plain spaces work on every console, escape sequences do not.
const std::wstring kBlankLine = L"\r" + std::wstring(72, L' ') + L"\r";

// One whole line; a progress line on screen is cleared first.
void PrintLine(const std::wstring& line) {
  EnterCriticalSection(&g_outputLock);
  WriteText((g_progressShown ? kBlankLine : L"") + line + L"\n");
  g_progressShown = false;
  LeaveCriticalSection(&g_outputLock);
}

void PrintProgress(const std::wstring& line) {
  EnterCriticalSection(&g_outputLock);
  WriteText(kBlankLine + line);
  g_progressShown = true;
  LeaveCriticalSection(&g_outputLock);
}

std::wstring Hex(HRESULT hr) {
  wchar_t buffer[16];
  swprintf(buffer, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return buffer;
}

// "S_OK", "S_FALSE" or the code.
std::wstring Result(HRESULT hr) {
  if (hr == S_OK) return L"S_OK";
  if (hr == S_FALSE) return L"S_FALSE";
  if (hr == E_NOTIMPL) return L"E_NOTIMPL";
  return Hex(hr);
}

// ---- The listener ----

// Receives the control's reports on whatever thread raised them.
class ReportListener final : public IZkEventListener {
 public:
  ReportListener() { InitializeCriticalSection(&lock_); }
  ~ReportListener() { DeleteCriticalSection(&lock_); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs_); }  // lives on the stack

  HRESULT STDMETHODCALLTYPE OnReport(LONG code, BSTR text) override {
    std::wstring message = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    // The texts carry CR LF between their sentences: one line per report here.
    for (wchar_t& c : message)
      if (c == L'\r' || c == L'\n') c = L' ';
    std::wstring::size_type at;
    while ((at = message.find(L"  ")) != std::wstring::npos) message.erase(at, 1);
    EnterCriticalSection(&lock_);
    ++counts_[code];
    LeaveCriticalSection(&lock_);
    PrintLine(L"report " + Hex(code) + L" " + message);
    return S_OK;
  }

  std::map<LONG, int> Counts() {
    EnterCriticalSection(&lock_);
    std::map<LONG, int> copy = counts_;
    LeaveCriticalSection(&lock_);
    return copy;
  }
  LONG References() const { return refs_; }

 private:
  volatile LONG refs_ = 1;
  CRITICAL_SECTION lock_;
  std::map<LONG, int> counts_;
};

// ---- Options ----

struct Options {
  std::wstring configUrl;
  std::wstring receiveUrl;
  std::wstring user;
  std::wstring password;
  std::wstring language;
  std::wstring transmitUrl;  // with it the microphone is unmuted, so Play transmits too
  std::wstring sendFile;     // a WAV file sent through the POST after Play
  std::wstring recordPath;   // a WAV file recording the received and transmitted sides
  LONG recordFlags = -1;     // -1: both sides that run, as PCM
  double seconds = 5;
  LONG buffer = 0;  // 0: leave the control's own
  bool hasBuffer = false;
  bool progress = true;
};

const wchar_t kUsage[] =
    L"usage: sonvel_host --config-url URL --receive-url URL [--user NAME] [--password PASSWORD]\n"
    L"                   [--seconds N] [--buffer N] [--language CODE] [--no-progress]\n"
    L"                   [--transmit URL] [--send-file WAV] [--record WAV] [--record-flags N]\n"
    L"  --transmit posts the microphone to URL; --send-file sends a WAV file (PCM, mono, 16 bits,\n"
    L"  8000 or 16000 Hz) there as well; --record writes what was received and sent to a WAV file.\n"
    L"  The user name and password may also come from SONVEL_USER and SONVEL_PASSWORD.\n";

std::wstring FromEnvironment(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

bool ParseOptions(Options* options, std::wstring* error) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  options->user = FromEnvironment(L"SONVEL_USER");
  options->password = FromEnvironment(L"SONVEL_PASSWORD");
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    std::wstring name = argv[i];
    if (name == L"--no-progress") {
      options->progress = false;
      continue;
    }
    if (name == L"--help" || name == L"-h") {
      *error = L"";
      ok = false;
      break;
    }
    if (i + 1 >= argc) {
      *error = L"missing value after " + name;
      ok = false;
      break;
    }
    std::wstring value = argv[++i];
    wchar_t* end = nullptr;
    if (name == L"--config-url") {
      options->configUrl = value;
    } else if (name == L"--receive-url") {
      options->receiveUrl = value;
    } else if (name == L"--user") {
      options->user = value;
    } else if (name == L"--password") {
      options->password = value;
    } else if (name == L"--language") {
      options->language = value;
    } else if (name == L"--transmit") {
      options->transmitUrl = value;
    } else if (name == L"--send-file") {
      options->sendFile = value;
    } else if (name == L"--record") {
      options->recordPath = value;
    } else if (name == L"--record-flags") {
      options->recordFlags = wcstol(value.c_str(), &end, 10);
      if (*end != 0 || options->recordFlags < 0 || options->recordFlags > 7) {
        *error = L"--record-flags wants 0 to 7 (1 received, 2 transmitted, 4 encoded)";
        ok = false;
      }
    } else if (name == L"--seconds") {
      options->seconds = wcstod(value.c_str(), &end);
      if (*end != 0 || options->seconds <= 0 || options->seconds > 86400) {
        *error = L"--seconds wants a number of seconds above 0";
        ok = false;
      }
    } else if (name == L"--buffer") {
      options->buffer = wcstol(value.c_str(), &end, 10);
      options->hasBuffer = true;
      if (*end != 0) {
        *error = L"--buffer wants a whole number";
        ok = false;
      }
    } else {
      *error = L"unknown option " + name;
      ok = false;
    }
  }
  LocalFree(argv);
  if (ok && (options->configUrl.empty() || options->receiveUrl.empty())) {
    *error = L"--config-url and --receive-url are needed";
    ok = false;
  }
  if (ok && !options->sendFile.empty() && options->transmitUrl.empty()) {
    *error = L"--send-file needs --transmit";
    ok = false;
  }
  return ok;
}

const wchar_t* ModeName(LONG mode) {
  switch (mode) {
    case 0: return L"full duplex";
    case 1: return L"half duplex";
    case 2: return L"receive only";
    case 3: return L"transmit only";
    default: return L"audio disabled or not configured";
  }
}

// A string property put; the host's copy is freed here.
HRESULT PutString(IAudioHandler* control, HRESULT (STDMETHODCALLTYPE IAudioHandler::*put)(BSTR),
                  const std::wstring& value) {
  BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  HRESULT hr = (control->*put)(text);
  SysFreeString(text);
  return hr;
}

// Keeps the apartment's messages flowing while waiting.
void PumpFor(DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD passed = GetTickCount() - start;
    if (passed >= ms) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - passed, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

int Run(const Options& options) {
  IAudioHandler* control = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_AudioHandler, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioHandler,
                                reinterpret_cast<void**>(&control));
  if (FAILED(hr)) {
    PrintLine(L"host: cannot create Sonvel.AudioHandler (" + Hex(hr) + L")" +
              (hr == REGDB_E_CLASSNOTREG ? L": register it first with regsvr32 Sonvel.dll" : L""));
    return 3;
  }
  ReportListener listener;
  IZkEventNotifier* notifier = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IZkEventNotifier, reinterpret_cast<void**>(&notifier)))) {
    notifier->SetListener(&listener);
    notifier->Release();
  } else {
    PrintLine(L"host: the control takes no listener; its reports will be pop-ups");
  }

  if (!options.language.empty()) PutString(control, &IAudioHandler::put_Language, options.language);
  PutString(control, &IAudioHandler::put_Username, options.user);
  PutString(control, &IAudioHandler::put_Password, options.password);
  if (options.hasBuffer) control->SetAudioBufferSize(options.buffer);
  PutString(control, &IAudioHandler::put_AudioReceiveURL, options.receiveUrl);
  if (!options.transmitUrl.empty()) {
    PutString(control, &IAudioHandler::put_AudioTransmitURL, options.transmitUrl);
    control->put_AudioTransmitMute(VARIANT_FALSE);
  }
  // Setting the configuration URL reads the server's configuration at once.
  hr = PutString(control, &IAudioHandler::put_AudioConfigURL, options.configUrl);
  const bool configurationRead = SUCCEEDED(hr);
  LONG mode = 4, buffer = 0;
  control->GetAudioMode(&mode);
  control->GetAudioBufferSize(&buffer);
  // S_FALSE: the answer differed from what the control had (the first answer always does).
  const std::wstring read = hr == S_OK      ? L"read, unchanged"
                           : hr == S_FALSE ? L"read, changed"
                                           : L"not read (" + Hex(hr) + L")";
  PrintLine(L"host: configuration " + read + L"; audio mode " + std::to_wstring(mode) + L" (" + ModeName(mode) +
            L"), up to " + std::to_wstring(buffer) + L" blocks queued");

  if (!options.recordPath.empty()) {
    const LONG flags = options.recordFlags >= 0 ? options.recordFlags : (options.transmitUrl.empty() ? 1 : 3);
    BSTR path = SysAllocString(options.recordPath.c_str());
    BSTR none = SysAllocString(L"");
    hr = control->StartRecord(path, flags, none);
    SysFreeString(path);
    SysFreeString(none);
    PrintLine(L"host: StartRecord (flags " + std::to_wstring(flags) + L") " + Result(hr));
  }
  hr = control->Play();
  PrintLine(L"host: Play " + Result(hr));
  if (!options.sendFile.empty()) {
    BSTR path = SysAllocString(options.sendFile.c_str());
    hr = control->AudioTransmitFileStart(path, 0);
    SysFreeString(path);
    PrintLine(L"host: AudioTransmitFileStart " + Result(hr));
  }

  const DWORD total = static_cast<DWORD>(options.seconds * 1000);
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD passed = GetTickCount() - start;
    if (options.progress) {
      wchar_t line[128];
      int reports = 0;
      for (const auto& c : listener.Counts()) reports += c.second;
      swprintf(line, 128, L"  listening %5.1f s of %.1f s, %d report(s)", passed / 1000.0, options.seconds, reports);
      PrintProgress(line);
    }
    if (passed >= total) break;
    PumpFor(total - passed < 250 ? total - passed : 250);
  }

  if (!options.sendFile.empty()) PrintLine(L"host: AudioTransmitFileStop " + Result(control->AudioTransmitFileStop()));
  if (!options.transmitUrl.empty()) PrintLine(L"host: AudioTransmitStop " + Result(control->AudioTransmitStop()));
  if (!options.recordPath.empty()) PrintLine(L"host: StopRecord " + Result(control->StopRecord()));
  hr = control->AudioReceiveStop();
  PrintLine(L"host: AudioReceiveStop " + Result(hr));
  const DWORD releaseStart = GetTickCount();
  control->Release();
  const DWORD releaseMs = GetTickCount() - releaseStart;
  PrintLine(L"host: released in " + std::to_wstring(releaseMs) + L" ms, listener references left " +
            std::to_wstring(listener.References() - 1));

  std::wstring summary;
  int reports = 0;
  for (const auto& c : listener.Counts()) {
    summary += L" " + Hex(c.first) + L" x" + std::to_wstring(c.second);
    reports += c.second;
  }
  PrintLine(L"host: " + std::to_wstring(reports) + L" report(s)" + (summary.empty() ? L"" : L":" + summary));
  // A run that could not even read the camera's configuration is a failed run for a script.
  return configurationRead ? 0 : 1;
}

}  // namespace

int main() {
  InitializeCriticalSection(&g_outputLock);
  Options options;
  std::wstring error;
  if (!ParseOptions(&options, &error)) {
    if (!error.empty()) PrintLine(L"sonvel_host: " + error);
    WriteText(kUsage);
    return 2;
  }
  // The control is apartment-threaded: this thread is its apartment.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    PrintLine(L"host: COM could not be initialised");
    return 1;
  }
  int code = Run(options);
  CoUninitialize();
  return code;
}
