// Hands reports to the host's listener or, without one, shows them in a pop-up message box on a
// thread of its own.
#pragma once

#include <windows.h>

#include <string>

#include "EventListener.h"
#include "Rc.h"
#include "diag/Lock.h"

class EventBroker {
 public:
  // The string source is not owned and must outlive the broker.
  explicit EventBroker(const Rc* strings);
  EventBroker(const EventBroker&) = delete;
  EventBroker& operator=(const EventBroker&) = delete;
  virtual ~EventBroker();

  // Holds a counted reference on the new listener (nullptr clears it) and releases the one before.
  virtual HRESULT SetListener(IUnknown* listener);

  // Formats the message (id 0: empty text) and reports it.
  void ReportError(HRESULT code, UINT messageId, UINT captionId);
  void Report(HRESULT code, const std::wstring& text, UINT captionId);

  // The flags of every pop-up: OK, warning icon, system-modal, brought to the foreground.
  static constexpr UINT kPopupStyle = MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL | MB_SETFOREGROUND;

 private:
  // A counted reference of its own for the caller, so the host may replace the listener meanwhile.
  IZkEventListener* AcquireListener() const;
  void ShowPopup(const std::wstring& text, const std::wstring& caption);

  IZkEventListener* listener_ = nullptr;
  const Rc* strings_;
  mutable CriticalSection listenerLock_;
};
