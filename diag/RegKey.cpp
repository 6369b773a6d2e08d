#include "RegKey.h"

#include <cstring>

namespace {

void Store(LONG* error, LONG code) {
  if (error) *error = code;
}

}  // namespace

RegKeyRead::RegKeyRead(const RegKeyRead& other, LONG* error) {
  if (this == &other) return;
  HKEY handle = nullptr;
  // No sub key name: a new handle to the same key.
  LONG rc = RegOpenKeyExA(other.handle_, nullptr, 0, KEY_READ, &handle);
  Store(error, rc);
  if (rc == ERROR_SUCCESS) handle_ = handle;
}

RegKeyRead& RegKeyRead::operator=(RegKeyRead&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

RegKeyRead::~RegKeyRead() { Close(); }

void RegKeyRead::Close() {
  if (handle_) {
    RegCloseKey(handle_);
    handle_ = nullptr;
  }
}

RegKeyRead RegKeyRead::OpenSubKey(const char* name, LONG* error) const {
  // A key being created by another thread can briefly answer with these two codes; anything else,
  // a missing key among them, is final.
  DWORD wait = 0;
  HKEY handle = nullptr;
  LONG rc;
  do {
    handle = nullptr;
    rc = RegOpenKeyExA(handle_, name, 0, KEY_READ, &handle);
    Store(error, rc);
    Sleep(wait);
    wait += 10;
  } while ((rc == ERROR_INVALID_HANDLE || rc == ERROR_INSUFFICIENT_BUFFER) && wait < 50);
  return RegKeyRead(rc == ERROR_SUCCESS ? handle : nullptr);
}

bool RegKeyRead::HasSubKey(const char* name, LONG* error) const {
  HKEY handle = nullptr;
  LONG rc = RegOpenKeyExA(handle_, name, 0, KEY_READ, &handle);
  Store(error, rc);
  if (rc != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

LONG RegKeyRead::ReadString(const char* valueName, char* buffer, DWORD* size) const {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  const DWORD capacity = *size;
  DWORD type = REG_NONE;
  LONG rc = RegQueryValueExA(handle_, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATATYPE;
  // The registry stores whatever bytes the writer gave it: a string value need not end in a
  // terminator, so one is added here whenever the data lacks it.
  if (*size > 0 && buffer[*size - 1] == '\0') return ERROR_SUCCESS;
  if (*size >= capacity) return ERROR_MORE_DATA;
  buffer[(*size)++] = '\0';
  return ERROR_SUCCESS;
}

LONG RegKeyRead::ReadDWORD(const char* valueName, DWORD* value) const {
  if (!value) return ERROR_INVALID_PARAMETER;
  DWORD data = 0;
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  LONG rc = RegQueryValueExA(handle_, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  if (rc != ERROR_SUCCESS) return rc;
  // A REG_DWORD shorter than 4 bytes is no 32-bit value either.
  if (type != REG_DWORD || size != sizeof data) return ERROR_INVALID_DATATYPE;
  *value = data;
  return ERROR_SUCCESS;
}

RegKey::RegKey(const RegKeyRead& other) {
  if (this == &other) return;
  HKEY handle = nullptr;
  LONG rc = RegOpenKeyExA(other.GetHandle(), nullptr, 0, KEY_ALL_ACCESS, &handle);
  if (rc != ERROR_SUCCESS) throw RegKeyException(rc);
  handle_ = handle;
}

RegKey::RegKey(const RegKey& other) : RegKey(static_cast<const RegKeyRead&>(other)) {}

RegKey::~RegKey() = default;

RegKey RegKey::OpenSubKeyForWrite(const char* name, LONG* error) const {
  HKEY handle = nullptr;
  LONG rc = RegOpenKeyExA(handle_, name, 0, KEY_ALL_ACCESS, &handle);
  Store(error, rc);
  return RegKey(rc == ERROR_SUCCESS ? handle : nullptr);
}

LONG RegKey::WriteDWORD(const char* valueName, DWORD value) const {
  return RegSetValueExA(handle_, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value);
}
