// A late-bound script creates the decoder by ProgID through Wine's cscript. The module never
// registers its type library, so the test does; unregistration then removes it again.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "ComPtr.h"
#include "ControlTestSupport.h"

namespace {

const char kScript[] =
    "var decoder = new ActiveXObject(\"Sonvel.AudioDecoder\");\n"
    "WScript.Echo(\"created \" + typeof decoder);\n"
    "try { decoder.NoSuchMember(); WScript.Echo(\"no error\"); }\n"
    "catch (e) { WScript.Echo(\"error \" + (e.number & 0xFFFF)); }\n"
    "WScript.Quit(7);\n";

bool TypeLibRegistered() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"TypeLib\\{BB136CE0-A4F7-41B0-9F74-82FA7E606E9E}", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

TEST(LateBound, ScriptCreatesTheDecoderAndItsDispatchRefusesUnknownNames) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_EQ(Regsvr32(false), 0u);
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadTypeLibEx(SonvelDllPath().c_str(), REGKIND_REGISTER, library.Receive()), S_OK);
  library.Reset();
  ASSERT_TRUE(TypeLibRegistered());

  std::string output;
  DWORD code = RunScript(kScript, L"late_bound_test.js", &output);
  EXPECT_EQ(code, 7u) << output;  // a script error would end it with 0
  EXPECT_NE(output.find("created object"), std::string::npos) << output;
  EXPECT_NE(output.find("error 438"), std::string::npos) << output;  // "Object doesn't support this property"

  ASSERT_EQ(Regsvr32(true), 0u);
  EXPECT_FALSE(TypeLibRegistered()) << "unregistration removes a registered type library too";
  CoUninitialize();
}

}  // namespace
