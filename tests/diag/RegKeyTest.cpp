// The key classes against the real registry, on a scratch key under HKEY_CURRENT_USER.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "RegKey.h"

namespace {

// The fixture writes known registry values through the raw Win32 API, and most tests then use
// RegKeyRead and RegKey on the same scratch key, checking handles, error codes and data. Raw calls
// stay separate from the classes, so one side can check the other. A counter redirects this
// program's import of the open function, which lets a test see how many attempts one OpenSubKey
// makes. The counter must be created after the keys whose opens should not count.
const char kScratch[] = "Software\\SonvelTest\\RegKey";

class RegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an interrupted run may have left behind. The result is ignored because the key
    // is normally absent here.
    RegDeleteTreeA(HKEY_CURRENT_USER, kScratch);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw_, nullptr),
              ERROR_SUCCESS);
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExA(raw_, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
    // Sizes are in bytes and include the terminator where one is stored: "plain" is 5 + 1 = 6,
    // while "Unterminated" stores only its 3 letters.
    Set("Plain", REG_SZ, "plain", 6);
    Set("Expand", REG_EXPAND_SZ, "%SystemRoot%\\x", 15);
    Set("Unterminated", REG_SZ, "abc", 3);
    const DWORD dword = 42;
    Set("Dword", REG_DWORD, &dword, 4);
    // The type is right but only two bytes are stored, so a reader has to check the length as well
    // as the type.
    Set("ShortDword", REG_DWORD, &dword, 2);
    // The reverse case: the length fits a DWORD exactly, so only the type can rule it out.
    Set("Binary4", REG_BINARY, "\1\2\3\4", 4);
    const unsigned long long qword = 0x0102030405060708ull;
    Set("Qword", REG_QWORD, &qword, 8);
  }
  void TearDown() override {
    RegCloseKey(raw_);
    RegDeleteTreeA(HKEY_CURRENT_USER, kScratch);
  }
  // ASSERT_EQ returns from the function it stands in, so this helper must return void, and a
  // failure here does not stop SetUp from storing the remaining values.
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(raw_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS) << name;
  }
  // The scratch key as the classes open it.
  RegKeyRead OpenScratch() {
    // Starts at a value that is not ERROR_SUCCESS, so the checks below also prove that the callee
    // wrote the code.
    LONG error = -1;
    RegKeyRead user(HKEY_CURRENT_USER);
    RegKeyRead copy(user, &error);
    EXPECT_EQ(error, ERROR_SUCCESS);
    // The returned key is used after user and copy are destroyed, so it must hold a handle of its
    // own.
    RegKeyRead key = copy.OpenSubKey(kScratch, &error);
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_NE(key.GetHandle(), nullptr);
    return key;
  }

  HKEY raw_ = nullptr;
};

// Counts the calls made through this program's import of RegOpenKeyExA (the key classes are linked
// into it), by pointing that import at a counting stand-in for the life of the object.
class RegOpenCounter {
 public:
  // The slot has to be found first, because Patch does nothing without one. Hooked() then tells a
  // test whether the counts mean anything.
  RegOpenCounter() { slot_ = FindImport("RegOpenKeyExA"); Patch(reinterpret_cast<void*>(&Counting)); }
  ~RegOpenCounter() { Patch(reinterpret_cast<void*>(original_)); }
  RegOpenCounter(const RegOpenCounter&) = delete;
  RegOpenCounter& operator=(const RegOpenCounter&) = delete;

  bool Hooked() const { return slot_ != nullptr; }
  int Calls() const { return calls_; }
  void Reset() { calls_ = 0; }

 private:
  using OpenFn = LONG(WINAPI*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);

  // An import slot holds a plain function address with no object behind it, so this function and
  // the state it uses are static. Signature and calling convention must match the real function.
  // Failed opens count too, since the count rises before the call is forwarded.
  static LONG WINAPI Counting(HKEY key, LPCSTR name, DWORD options, REGSAM access, PHKEY result) {
    ++calls_;
    return original_(key, name, options, access, result);
  }
  // Walks the executable's import table in memory and returns the address of the slot, not the
  // function address in it. Only names are compared, not the DLL they come from, and the first
  // match wins. Imports of other loaded modules are not searched.
  static void** FindImport(const char* function) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return nullptr;
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name; ++desc) {
      // The loader overwrites the FirstThunk entries with addresses, so the names can be read only
      // through this table. The two arrays run in parallel: name i belongs to slot i.
      if (!desc->OriginalFirstThunk) continue;
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        // An ordinal import holds a number instead of an offset to a name, and following it would
        // read an unrelated address.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
          return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
    return nullptr;
  }
  void Patch(void* target) {
    if (!slot_) return;
    DWORD old = 0;
    // Import slots are usually read-only once the program is loaded, so the page is made writable
    // just for the store.
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
    // Saved before the slot is overwritten, or Counting would have nothing to forward to. Saved
    // only once, so the restoring call in the destructor does not record Counting as the original.
    if (!original_) original_ = reinterpret_cast<OpenFn>(*slot_);
    *slot_ = target;
    VirtualProtect(slot_, sizeof *slot_, old, &old);
  }

  void** slot_ = nullptr;
  static inline OpenFn original_ = nullptr;
  // Shared by all counters and not cleared on construction; Reset starts a new count.
  static inline int calls_ = 0;
};

TEST_F(RegKeyTest, OpenSubKeyRetriesOnlyInvalidHandle) {
  RegKeyRead key = OpenScratch();
  RegOpenCounter opens;
  ASSERT_TRUE(opens.Hooked());
  LONG error = -1;
  RegKeyRead missing = key.OpenSubKey("Missing", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.GetHandle(), nullptr);
  EXPECT_EQ(opens.Calls(), 1);

  // Five attempts with 0+10+20+30+40 ms of sleep after them.
  opens.Reset();
  RegKeyRead none;
  // Timed with the performance counter: Wine's tick count moves in steps of about 16 ms.
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  RegKeyRead fromNothing = none.OpenSubKey("Child", &error);
  QueryPerformanceCounter(&end);
  // Multiplying first keeps the milliseconds in integer arithmetic: 1,000,000 ticks at 10,000,000
  // per second give 100, while dividing first would give 0. The sleeps add up to 100 ms, and the
  // bound leaves 10 ms of tolerance.
  EXPECT_GE((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart, 90);
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(fromNothing.GetHandle(), nullptr);
  EXPECT_EQ(opens.Calls(), 5);

  opens.Reset();
  RegKeyRead child = key.OpenSubKey("Child", &error);
  EXPECT_EQ(error, ERROR_SUCCESS);
  EXPECT_NE(child.GetHandle(), nullptr);
  EXPECT_EQ(opens.Calls(), 1);
  EXPECT_TRUE(key.HasSubKey("Child", &error));
  EXPECT_EQ(error, ERROR_SUCCESS);
  EXPECT_FALSE(key.HasSubKey("Missing", &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegKeyTest, ReadStringGivesTerminatedUnexpandedStrings) {
  struct Case {
    const char* value;
    DWORD bufferSize;
    LONG code;
    const char* text;  // expected contents on success
    DWORD size;
  };
  const Case cases[] = {
      {"Plain", 64, ERROR_SUCCESS, "plain", 6},
      {"Expand", 64, ERROR_SUCCESS, "%SystemRoot%\\x", 15},
      // Stored without a terminator. This registry adds one itself where there is room; others
      // hand the bytes over as stored, so the class adds it.
      {"Unterminated", 64, ERROR_SUCCESS, "abc", 4},
      {"Unterminated", 3, ERROR_MORE_DATA, nullptr, 0},  // no room left for the terminator
      {"Plain", 3, ERROR_MORE_DATA, nullptr, 0},
      {"Dword", 64, ERROR_INVALID_DATATYPE, nullptr, 0},
      {"Missing", 64, ERROR_FILE_NOT_FOUND, nullptr, 0},
  };
  RegKeyRead key = OpenScratch();
  for (const Case& c : cases) {
    // One byte more than the largest bufferSize, so buffer[c.bufferSize] exists in every case and
    // still holds 'x' unless the call wrote past its limit.
    char buffer[65];
    memset(buffer, 'x', sizeof buffer);
    // Carries the capacity in and the byte count with terminator out: "abc" comes back as 4.
    DWORD size = c.bufferSize;
    EXPECT_EQ(key.ReadString(c.value, buffer, &size), c.code) << c.value << " into " << c.bufferSize;
    if (c.text) {
      EXPECT_STREQ(buffer, c.text) << c.value;
      EXPECT_EQ(size, c.size) << c.value;
    }
    EXPECT_EQ(buffer[c.bufferSize], 'x') << c.value << ": wrote past the buffer";
  }
}

TEST_F(RegKeyTest, ReadDwordTakesOnlyFourByteDwords) {
  struct Case {
    const char* value;
    LONG code;
  };
  // Size is judged before type: the 8-byte Qword and 15-byte Expand do not fit in four bytes and
  // give ERROR_MORE_DATA, while the 3-byte Unterminated fits and fails on its type.
  const Case cases[] = {
      {"Dword", ERROR_SUCCESS},
      {"Binary4", ERROR_INVALID_DATATYPE},
      {"ShortDword", ERROR_INVALID_DATATYPE},
      {"Qword", ERROR_MORE_DATA},
      {"Expand", ERROR_MORE_DATA},
      {"Unterminated", ERROR_INVALID_DATATYPE},
      {"Missing", ERROR_FILE_NOT_FOUND},
  };
  RegKeyRead key = OpenScratch();
  for (const Case& c : cases) {
    // Differs from the stored 42, so a failed read that touched the output would show.
    DWORD value = 7;
    EXPECT_EQ(key.ReadDWORD(c.value, &value), c.code) << c.value;
    EXPECT_EQ(value, c.code == ERROR_SUCCESS ? 42u : 7u) << c.value;
  }
}

TEST_F(RegKeyTest, WriteDwordThroughKeyOpenedForWrite) {
  RegKey root(HKEY_CURRENT_USER);
  RegKey user(root);
  LONG error = -1;
  RegKey key = user.OpenSubKeyForWrite(kScratch, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  EXPECT_EQ(key.WriteDWORD("Merit", 0x600000), ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = sizeof value;
  // Read back through the fixture's raw handle, so the check does not rely on the classes' own
  // reading.
  EXPECT_EQ(RegQueryValueExA(raw_, "Merit", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(value, 0x600000u);

  // Opening for write does not create a missing key; the resulting object has no handle, and
  // writing through it returns an error instead of throwing.
  RegKey missing = user.OpenSubKeyForWrite("Software\\SonvelTest\\Missing", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.GetHandle(), nullptr);
  EXPECT_EQ(missing.WriteDWORD("Merit", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegKeyTest, CopiesOpenSecondHandles) {
  RegKeyRead key = OpenScratch();
  LONG error = -1;
  RegKeyRead readCopy(key, &error);
  EXPECT_EQ(error, ERROR_SUCCESS);
  ASSERT_NE(readCopy.GetHandle(), nullptr);
  EXPECT_NE(readCopy.GetHandle(), key.GetHandle());
  DWORD value = 0;
  EXPECT_EQ(readCopy.ReadDWORD("Dword", &value), ERROR_SUCCESS);

  // The source was opened for reading, yet the copy must accept a write, so it cannot simply share
  // the source's handle.
  RegKey writeCopy(key);
  ASSERT_NE(writeCopy.GetHandle(), nullptr);
  EXPECT_EQ(writeCopy.WriteDWORD("Written", 5), ERROR_SUCCESS);
  RegKey writeCopyOfWrite(writeCopy);
  EXPECT_NE(writeCopyOfWrite.GetHandle(), writeCopy.GetHandle());

  // A key without a handle cannot be copied: the read copy reports it, the write copy throws.
  RegKeyRead none;
  error = -1;
  RegKeyRead noneCopy(none, &error);
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(noneCopy.GetHandle(), nullptr);
  try {
    RegKey thrown(none);
    ADD_FAILURE() << "no exception";
  } catch (const RegKeyException& e) {
    EXPECT_EQ(e.GetCode(), ERROR_INVALID_HANDLE);
    RegKeyException copied(e);
    EXPECT_EQ(copied.GetCode(), ERROR_INVALID_HANDLE);
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Winit-self"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(RegKeyTest, CopyFromItselfOpensNothing) {
  // An arbitrary marker: finding it unchanged shows that a self-copy returns without reporting any
  // code.
  LONG error = 12345;
  // The constructor receives a reference to the object it is still building, so it has to
  // recognise itself before reading any member.
  RegKeyRead readSelf(readSelf, &error);
  EXPECT_EQ(error, 12345);
  EXPECT_EQ(readSelf.GetHandle(), nullptr);
  RegKey writeSelf(writeSelf);  // would throw had it tried to open the missing handle
  EXPECT_EQ(writeSelf.GetHandle(), nullptr);
}
#pragma GCC diagnostic pop

// Needs no scratch key: the predefined roots are constant handle values and can be compared
// directly.
TEST(RegKeyRoots, HoldThePredefinedHandles) {
  EXPECT_EQ(RegKey::ClassesRoot.GetHandle(), HKEY_CLASSES_ROOT);
  EXPECT_EQ(RegKey::CurrentConfig.GetHandle(), HKEY_CURRENT_CONFIG);
  EXPECT_EQ(RegKey::CurrentUser.GetHandle(), HKEY_CURRENT_USER);
  EXPECT_EQ(RegKey::LocalMachine.GetHandle(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegKey::Users.GetHandle(), HKEY_USERS);
}

}  // namespace
