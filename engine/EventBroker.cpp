/*
 * Delivers a report along one of two paths, chosen by whether a listener is registered at that
 * moment. With one, the call runs on the reporting thread under a temporary reference, and what
 * the listener returns or throws is only logged. Without one, the text goes to a message box. The
 * listener lock covers just the pointer and its count, so a listener may call SetListener from
 * inside OnReport.
 */
#include "EventBroker.h"

#include "AudioStatus.h"
#include "diag/Log.h"
#include "diag/Thread.h"

namespace {

constexpr const char* kTag = "report error";

// The top-most window of this process that nobody owns: the box is shown over the host's window.
BOOL CALLBACK FindOwnerWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // FALSE from the callback ends the enumeration at the first match; with no match the caller's
  // handle stays null.
  if (process != GetCurrentProcessId() || GetParent(window) != nullptr) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

EventBroker::EventBroker(const Rc* strings) : strings_(strings) {}

EventBroker::~EventBroker() {
  if (listener_ != nullptr) listener_->Release();
}

HRESULT EventBroker::SetListener(IUnknown* listener) {
  auto* next = static_cast<IZkEventListener*>(listener);
  // Counted before the swap, so setting the same listener again cannot drop its last reference.
  if (next != nullptr) next->AddRef();
  IZkEventListener* previous;
  {
    Locked hold(listenerLock_);
    previous = listener_;
    listener_ = next;
  }
  // Released outside the lock: the host's Release may call back into the control.
  if (previous != nullptr) previous->Release();
  return S_OK;
}

IZkEventListener* EventBroker::AcquireListener() const {
  Locked hold(listenerLock_);
  IZkEventListener* listener = listener_;
  // Counted under the lock; otherwise SetListener could release the object between the read and
  // this AddRef.
  if (listener != nullptr) listener->AddRef();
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
    // A withheld code ends here too: with a listener set, no box appears.
    return;
  }
  ShowPopup(text, strings_->Format(captionId));
}

void EventBroker::ShowPopup(const std::wstring& text, const std::wstring& caption) {
  HWND owner = nullptr;
  EnumWindows(FindOwnerWindow, reinterpret_cast<LPARAM>(&owner));
  if (owner != nullptr) SetForegroundWindow(owner);

  // The box outlives the control that raised it: the thread keeps the module loaded until it ends.
  ThreadStart popup = StartModuleThread([owner, text, caption] {
    MessageBoxW(owner, text.c_str(), caption.c_str(), kPopupStyle);
    return DWORD{0};
  });
  if (popup) {
    CloseHandle(popup.handle);
    return;
  }
  SONVEL_LOG_ERROR(kTag, "thread creation fail, e=%d", static_cast<int>(popup.error));
  // Without a thread, the box blocks the reporting thread until it is dismissed.
  MessageBoxW(owner, text.c_str(), caption.c_str(), kPopupStyle);
}
