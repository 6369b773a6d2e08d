/*
 * Loads the DLL under test from its build path and checks that the four COM entry points resolve
 * by name.
 */
#include <windows.h>

#include <gtest/gtest.h>

TEST(SonvelDll, LoadsAndExportsTheFourEntryPoints) {
  HMODULE module = LoadLibraryA(SONVEL_DLL_PATH);
  ASSERT_NE(module, nullptr) << GetLastError();
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  FreeLibrary(module);
}
