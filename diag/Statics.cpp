// The module's own static objects live in this one file, so that they are made in a fixed order at
// load (the log first, then the root keys) and destroyed in the reverse order at unload.
#include "Log.h"
#include "RegKey.h"

Log& Log::GetInstance() {
  // Made on first use as well, so that a static object elsewhere may log while it is being made.
  static Log instance;
  return instance;
}

namespace {
// Forces the log into existence before the root keys below.
Log& logMadeFirst = Log::GetInstance();
}  // namespace

RegKey RegKey::ClassesRoot(HKEY_CLASSES_ROOT);
RegKey RegKey::CurrentConfig(HKEY_CURRENT_CONFIG);
RegKey RegKey::CurrentUser(HKEY_CURRENT_USER);
RegKey RegKey::LocalMachine(HKEY_LOCAL_MACHINE);
RegKey RegKey::Users(HKEY_USERS);
