// The media-object result codes by the numbers this component's contract gives them. (mingw's
// headers give DMO_E_TYPE_NOT_ACCEPTED another number; callers of these objects test for these.)
#pragma once

#include <windows.h>

constexpr HRESULT kDmoInvalidStreamIndex = static_cast<HRESULT>(0x80040201);
constexpr HRESULT kDmoTypeNotAccepted = static_cast<HRESULT>(0x80040202);
constexpr HRESULT kDmoTypeNotSet = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kDmoNotAccepting = static_cast<HRESULT>(0x80040204);
constexpr HRESULT kDmoNoMoreItems = static_cast<HRESULT>(0x80040206);
