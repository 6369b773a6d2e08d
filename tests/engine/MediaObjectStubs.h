// The IMediaObject methods that the engine never calls, answered once for the tests' decoder
// stand-ins: each stand-in derives from this and writes only what the engine uses.
#pragma once

#include <windows.h>
#include <mediaobj.h>

class MediaObjectStubs : public IMediaObject {
 public:
  STDMETHODIMP GetInputStreamInfo(DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputStreamInfo(DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputSizeInfo(DWORD, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputSizeInfo(DWORD, DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
  STDMETHODIMP Flush() override { return S_OK; }
  STDMETHODIMP Discontinuity(DWORD) override { return S_OK; }
  STDMETHODIMP AllocateStreamingResources() override { return S_OK; }
  STDMETHODIMP FreeStreamingResources() override { return S_OK; }
  STDMETHODIMP GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Lock(LONG) override { return S_OK; }
};
