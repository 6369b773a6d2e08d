// The registry-script registrar, applied under a private key of HKEY_CURRENT_USER.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Registrar.h"

namespace {

// Applies one registry script to a scratch key under HKEY_CURRENT_USER and reads the outcome back
// through the Win32 registry API instead of through the registrar. The fixture deletes the scratch
// tree before and after a test, so a test starts with no key at root_ and leaves none behind.
// Registration and removal take the same kScript, and the boolean argument picks the direction.
// The malformed scripts turn this round: there the scratch key must still be absent after the
// call.
const wchar_t kRoot[] = L"Software\\SonvelRegistrarTest";

bool KeyExists(const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A null name reads the key's default value, which is where the script's `= s '...'` after a key
// name ends up.
std::wstring ReadString(const std::wstring& path, const wchar_t* name) {
  wchar_t buffer[512] = {};
  // RegGetValueW counts in bytes, so this is 1024 for the 512 characters; a longer value fails the
  // call and reads as <missing>.
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return buffer;
}

DWORD ReadDword(const std::wstring& path, const wchar_t* name) {
  // The result of the read is not checked: a missing value leaves this start value in place, which
  // matches no number in the script.
  DWORD value = 0xDEADBEEF, size = sizeof(value);
  RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

// RegCreateKeyExW also creates missing parents, so a path several levels below the root takes one
// call. A failed assertion leaves this helper but not the test that called it.
void WriteForeignKey(const std::wstring& path) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The shape of a class's script, under the test's own root.
const wchar_t kScript[] = LR"(
HKCU
{
  NoRemove Software
  {
    NoRemove SonvelRegistrarTest
    {
      Sample.Thing.1 = s 'Thing Class'
      {
        CLSID = s '{3AE4A063-A3DA-461B-8ED9-3303AB417EA4}'
      }
      NoRemove Shared
      {
        ForceRemove {3AE4A063-A3DA-461B-8ED9-3303AB417EA4} = s 'It''s a thing'
        {
          val Merit = d '2097152'
          val Hex = d '0x600000'
          ForceRemove Programmable
          InprocServer32 = s '%MODULE%'
          {
            val ThreadingModel = s 'Both'
          }
        }
      }
    }
  }
}
)";

class RegistrarTest : public ::testing::Test {
 protected:
  // The result is ignored because a tree that is not there is the usual case.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }
  const std::wstring root_ = kRoot;
  const std::wstring classKey_ = root_ + L"\\Shared\\{3AE4A063-A3DA-461B-8ED9-3303AB417EA4}";
  RegistrarReplacements replacements_{{L"MODULE", L"C:\\dir\\Sonvel.dll"}};
};

TEST_F(RegistrarTest, RegisterWritesKeysValuesAndReplacements) {
  ASSERT_EQ(ApplyRegistryScript(kScript, true, replacements_), S_OK);
  EXPECT_EQ(ReadString(root_ + L"\\Sample.Thing.1", nullptr), L"Thing Class");
  EXPECT_EQ(ReadString(root_ + L"\\Sample.Thing.1\\CLSID", nullptr), L"{3AE4A063-A3DA-461B-8ED9-3303AB417EA4}");
  // The script doubles the quote inside a quoted string, and one quote is stored.
  EXPECT_EQ(ReadString(classKey_, nullptr), L"It's a thing");
  EXPECT_EQ(ReadDword(classKey_, L"Merit"), 2097152u);
  EXPECT_EQ(ReadDword(classKey_, L"Hex"), 0x600000u);
  EXPECT_TRUE(KeyExists(classKey_ + L"\\Programmable"));
  EXPECT_EQ(ReadString(classKey_ + L"\\InprocServer32", nullptr), L"C:\\dir\\Sonvel.dll");
  EXPECT_EQ(ReadString(classKey_ + L"\\InprocServer32", L"ThreadingModel"), L"Both");
}

TEST_F(RegistrarTest, ForceRemoveReplacesTheWholeKeyAtRegistration) {
  // Planted before registration, so it can disappear only if ForceRemove empties the existing key
  // first.
  WriteForeignKey(classKey_ + L"\\Stale");
  ASSERT_EQ(ApplyRegistryScript(kScript, true, replacements_), S_OK);
  EXPECT_FALSE(KeyExists(classKey_ + L"\\Stale"));
  ASSERT_EQ(ApplyRegistryScript(kScript, true, replacements_), S_OK) << "registering twice";
  EXPECT_EQ(ReadDword(classKey_, L"Merit"), 2097152u);
}

TEST_F(RegistrarTest, UnregisterRemovesWhatItWroteAndKeepsNoRemoveAndForeignKeys) {
  ASSERT_EQ(ApplyRegistryScript(kScript, true, replacements_), S_OK);
  // One foreign key sits below a key the script may remove and the other below a NoRemove key,
  // which tests the two ways of surviving separately.
  WriteForeignKey(root_ + L"\\Sample.Thing.1\\SomeoneElse");
  WriteForeignKey(root_ + L"\\Shared\\OtherClass");
  ASSERT_EQ(ApplyRegistryScript(kScript, false, replacements_), S_OK);
  EXPECT_FALSE(KeyExists(classKey_));
  EXPECT_FALSE(KeyExists(root_ + L"\\Sample.Thing.1\\CLSID"));
  EXPECT_TRUE(KeyExists(root_ + L"\\Sample.Thing.1\\SomeoneElse")) << "a key holding foreign keys stays";
  EXPECT_TRUE(KeyExists(root_ + L"\\Shared\\OtherClass"));
  EXPECT_TRUE(KeyExists(root_ + L"\\Shared"));
  ASSERT_EQ(ApplyRegistryScript(kScript, false, replacements_), S_OK) << "unregistering what is gone";
}

TEST_F(RegistrarTest, MalformedScriptsAreRefusedBeforeTheRegistryIsTouched) {
  const wchar_t* scripts[] = {
      L"HKCU { NoRemove Software { SonvelRegistrarTest = s 'x' }",              // unclosed body
      L"HKXX { NoRemove Software { SonvelRegistrarTest = s 'x' } }",            // unknown root
      L"HKCU { NoRemove Software { SonvelRegistrarTest = q 'x' } }",            // unknown value kind
      L"HKCU { NoRemove Software { SonvelRegistrarTest = s 'x } }",             // unclosed quote
      L"HKCU { NoRemove Software { SonvelRegistrarTest { val N = d 'ten' } } }",  // not a number
      L"HKCU { NoRemove Software { SonvelRegistrarTest = s '%UNKNOWN%' } }",     // unknown replacement
      L"HKCU { NoRemove Software { SonvelRegistrarTest = s 'x' } } junk",       // trailing words
  };
  for (size_t i = 0; i < sizeof(scripts) / sizeof(scripts[0]); ++i) {
    EXPECT_EQ(ApplyRegistryScript(scripts[i], true, replacements_), E_INVALIDARG) << "script " << i;
    // The script with trailing words is complete up to its last word. A registrar that wrote while
    // it parsed would have created the key by then, so parsing has to finish before the first
    // write.
    EXPECT_FALSE(KeyExists(root_));
  }
}

}  // namespace
