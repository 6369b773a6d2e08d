// Registry keys that own their handle: RegKeyRead reads, RegKey also opens for writing and writes.
// Errors are the platform's registry codes (0 for success); only RegKey's copy constructors throw.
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
  // Takes over an open key or a predefined root; opens nothing.
  explicit RegKeyRead(HKEY handle) : handle_(handle) {}
  // Opens a second handle to other's key with read access; the platform's result goes to *error.
  // Copying an object from itself opens nothing and leaves *error alone.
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
  // On success the buffer always holds a terminated string (a terminator the stored data lacks is
  // added and counted); ERROR_MORE_DATA when the string and its terminator do not fit. A value of
  // another type gives ERROR_INVALID_DATATYPE and leaves its raw bytes in the buffer.
  LONG ReadString(const char* valueName, char* buffer, DWORD* size) const;
  // A REG_DWORD of exactly 4 bytes; *value is written only on success.
  LONG ReadDWORD(const char* valueName, DWORD* value) const;

 protected:
  void Close();

  HKEY handle_ = nullptr;
};

class RegKey : public RegKeyRead {
 public:
  RegKey() = default;
  explicit RegKey(HKEY handle) : RegKeyRead(handle) {}
  // Opens a second handle to other's key with full access; throws RegKeyException on failure.
  // Copying an object from itself opens nothing.
  RegKey(const RegKeyRead& other);
  RegKey(const RegKey& other);
  RegKey(RegKey&& other) noexcept = default;
  RegKey& operator=(RegKey&& other) noexcept = default;
  ~RegKey() override;

  // One attempt with full access; on failure the key holds no handle.
  RegKey OpenSubKeyForWrite(const char* name, LONG* error) const;
  LONG WriteDWORD(const char* valueName, DWORD value) const;

  // The predefined roots, made at load right after the process-wide log.
  static RegKey ClassesRoot;
  static RegKey CurrentConfig;
  static RegKey CurrentUser;
  static RegKey LocalMachine;
  static RegKey Users;
};
