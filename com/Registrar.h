// Applies a registry script: the small text language in which a class states the keys and values it
// registers.
//
//   HKCR
//   {
//     NoRemove CLSID                          kept at unregistration
//     {
//       ForceRemove {clsid} = s 'Name'        deleted with everything below it, then written
//       {
//         InprocServer32 = s '%MODULE%'       a key with its default value
//         {
//           val ThreadingModel = s 'Both'     a named value: s string, e expandable, d number
//         }
//       }
//     }
//   }
//
// Registration creates every key and value; unregistration deletes them again, leaving NoRemove
// keys (and keys that still hold something it did not write) in place. The script is parsed whole
// before the registry is touched, so a malformed script changes nothing.
#pragma once

#include <windows.h>

#include <map>
#include <string>

using RegistrarReplacements = std::map<std::wstring, std::wstring>;  // %NAME% -> text

// S_OK, a registry error as an HRESULT, or E_INVALIDARG for a malformed script or an unknown %NAME%.
HRESULT ApplyRegistryScript(const std::wstring& script, bool doRegister, const RegistrarReplacements& replacements);
