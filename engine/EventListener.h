// The host's listener for reports, as the component calls it. The host registers it through
// IZkEventNotifier::SetListener (declared in the header generated from the type library); of the
// listener's own interface only the first method after IUnknown's is called: with the status code
// and the message text (valid for the call, owned by the component), directly on the thread that
// raised the report.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

struct IZkEventListener : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnReport(LONG code, BSTR text) = 0;
};
