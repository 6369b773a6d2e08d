// The interface by which the host registers its listener for reports, and the listener's call as the
// component makes it. A header generated from the type library, when included first, takes precedence.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#ifndef __IZkEventNotifier_INTERFACE_DEFINED__
#define __IZkEventNotifier_INTERFACE_DEFINED__
// {C365F894-B856-4C80-9D90-3CEC6E742F33}
struct IZkEventNotifier : public IUnknown {
  // Sets, replaces or (with nullptr) clears the listener.
  virtual HRESULT STDMETHODCALLTYPE SetListener(IUnknown* listener) = 0;
};
__CRT_UUID_DECL(IZkEventNotifier, 0xC365F894, 0xB856, 0x4C80, 0x9D, 0x90, 0x3C, 0xEC, 0x6E, 0x74, 0x2F, 0x33)
#endif

// The host's listener object. Of its interface only the first method after IUnknown's is called:
// with the status code and the message text (valid for the call, owned by the component), directly
// on the thread that raised the report.
struct IZkEventListener : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnReport(LONG code, BSTR text) = 0;
};
