// Registry keys that own their handle: RegKeyRead reads, RegKey also opens for writing and writes.
#pragma once

#include <windows.h>

class RegKeyException {
 public:
  explicit RegKeyException(LONG code) : code_(code) {}
  RegKeyException(const RegKeyException&) = default;
  virtual ~RegKeyException() = default;
  LONG GetCode() const { return code_; }

 private:
  LONG code_;
};

class RegKeyRead {
 public:
  RegKeyRead() = default;
  explicit RegKeyRead(HKEY handle) : handle_(handle) {}
  // Opens a second handle to other's key with read access; the platform's result goes to *error.
  RegKeyRead(const RegKeyRead& other, LONG* error);
  RegKeyRead(RegKeyRead&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  RegKeyRead& operator=(RegKeyRead&& other) noexcept;
  RegKeyRead(const RegKeyRead&) = delete;
  RegKeyRead& operator=(const RegKeyRead&) = delete;
  virtual ~RegKeyRead();

  HKEY GetHandle() const { return handle_; }
  // Read access, retried a few times on ERROR_INVALID_HANDLE and ERROR_INSUFFICIENT_BUFFER.
  RegKeyRead OpenSubKey(const char* name, LONG* error) const;
  bool HasSubKey(const char* name, LONG* error) const;
  // REG_SZ or REG_EXPAND_SZ, unexpanded; *size is the buffer's bytes in and the bytes stored out.
  LONG ReadString(const char* valueName, char* buffer, DWORD* size) const;
  LONG ReadDWORD(const char* valueName, DWORD* value) const;

 protected:
  HKEY handle_ = nullptr;
};

class RegKey : public RegKeyRead {
 public:
  RegKey() = default;
  explicit RegKey(HKEY handle) : RegKeyRead(handle) {}
  // Opens a second handle to other's key with full access; throws RegKeyException on failure.
  RegKey(const RegKeyRead& other);
  RegKey(const RegKey& other);
  RegKey(RegKey&& other) noexcept = default;
  RegKey& operator=(RegKey&& other) noexcept = default;
  ~RegKey() override;

  RegKey OpenSubKeyForWrite(const char* name, LONG* error) const;
  LONG WriteDWORD(const char* valueName, DWORD value) const;

  static RegKey ClassesRoot;
  static RegKey CurrentConfig;
  static RegKey CurrentUser;
  static RegKey LocalMachine;
  static RegKey Users;
};
