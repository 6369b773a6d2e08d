// The DirectX Media Object headers. mingw's dmort.h declares the media-type helpers of msdmo.dll
// without C linkage, so C++ code would look for mangled names: it is read here inside extern "C".
#pragma once

#include <windows.h>
#include <mediaobj.h>
extern "C" {
#include <dmort.h>
}
#include <dmo.h>
