#include "EventBroker.h"

#include <memory>

#include "AudioStatus.h"
#include "Log.h"

namespace {

constexpr const char* kTag = "report error";

// The top-most window of this process that nobody owns: the box is shown over the host's window.
BOOL CALLBACK FindOwnerWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || GetParent(window) != nullptr) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

EventBroker::EventBroker(const Rc* strings) : strings_(strings) {
  InitializeCriticalSection(&listenerLock_);
}

EventBroker::~EventBroker() {
  if (listener_ != nullptr) listener_->Release();
  DeleteCriticalSection(&listenerLock_);
}

HRESULT EventBroker::SetListener(IUnknown* listener) {
  auto* next = static_cast<IZkEventListener*>(listener);
  if (next != nullptr) next->AddRef();
  EnterCriticalSection(&listenerLock_);
  IZkEventListener* previous = listener_;
  listener_ = next;
  LeaveCriticalSection(&listenerLock_);
  // Released outside the lock: the host's Release may call back into the control.
  if (previous != nullptr) previous->Release();
  return S_OK;
}

IZkEventListener* EventBroker::AcquireListener() const {
  EnterCriticalSection(&listenerLock_);
  IZkEventListener* listener = listener_;
  if (listener != nullptr) listener->AddRef();
  LeaveCriticalSection(&listenerLock_);
  return listener;
}

void EventBroker::ReportError(HRESULT code, UINT messageId, UINT captionId) {
  Report(code, strings_->Format(messageId), captionId);
}

void EventBroker::Report(HRESULT code, const std::wstring& text, UINT captionId) {
  if (IZkEventListener* listener = AcquireListener()) {
    if (!IsWithheldFromListener(code)) {
      BSTR message = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      try {
        const HRESULT hr = listener->OnReport(code, message);
        if (FAILED(hr)) SONVEL_LOG_ERROR(kTag, "fail reporting to listener, hr=%#x", static_cast<unsigned>(hr));
      } catch (...) {
        SONVEL_LOG_ERROR(kTag, "fail reporting to listener");
      }
      SysFreeString(message);
    }
    listener->Release();
    return;
  }
  ShowPopup(text, strings_->Format(captionId));
}

void EventBroker::ShowPopup(const std::wstring& text, const std::wstring& caption) {
  HWND owner = nullptr;
  EnumWindows(FindOwnerWindow, reinterpret_cast<LPARAM>(&owner));
  if (owner != nullptr) SetForegroundWindow(owner);

  auto params = std::make_unique<PopupParams>(PopupParams{owner, caption, text, nullptr});
  // The box outlives the control that raised it; the module must stay loaded until the thread ends.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&PopupThread),
                          &params->module))
    params->module = nullptr;
  HANDLE thread = CreateThread(nullptr, 0, PopupThread, params.get(), 0, nullptr);
  if (thread != nullptr) {
    params.release();
    CloseHandle(thread);
    return;
  }
  SONVEL_LOG_ERROR(kTag, "thread creation fail, e=%d", static_cast<int>(GetLastError()));
  MessageBoxW(owner, text.c_str(), caption.c_str(), kPopupStyle);
  if (params->module != nullptr) FreeLibrary(params->module);
}

DWORD WINAPI EventBroker::PopupThread(void* raw) {
  HMODULE module;
  {
    std::unique_ptr<PopupParams> params(static_cast<PopupParams*>(raw));
    MessageBoxW(params->owner, params->text.c_str(), params->caption.c_str(), kPopupStyle);
    module = params->module;
  }
  // Nothing of this module may run after its last reference goes: the system ends the thread.
  if (module != nullptr) FreeLibraryAndExitThread(module, 0);
  return 0;
}
