// Localised strings: the component's string tables in ten languages, chosen by a language id, with
// the platform's own choice of language as the fallback.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "StringUtil.h"

// <windows.h> maps LoadString to LoadStringA; Rc has a member of that name and means no system call.
#undef LoadString

class Rc {
 public:
  Rc();
  Rc(const Rc&) = delete;
  Rc& operator=(const Rc&) = delete;
  virtual ~Rc();

  // A module whose tables take precedence (none, or the component's own module, means the own
  // tables chosen by the language id). SetLanguage(0, nullptr) returns to the initial state.
  void SetLanguage(LANGID languageId, HMODULE module);
  LANGID GetLanguageId() const { return languageId_.load(); }

  // The text of the id, possibly empty.
  std::wstring LoadString(UINT id) const;
  // The text of the id with the parameters of string 1 substituted: what reports show.
  std::wstring Format(UINT id) const;
  ParameterList LoadDefaultParameters() const;
  std::wstring LoadStringWithParameters(UINT id, const ParameterList& parameters) const;

 private:
  // Written on the host's thread, read on every thread that raises a report.
  std::atomic<LANGID> languageId_;
  std::atomic<HMODULE> module_;
};

// The language id of a code such as "GER", "jpn" or "POR-BR"; 0 for any code it does not know.
LANGID LanguageCodeToLangId(const std::wstring& code);

// The module that holds this code (and so the component's string tables).
HMODULE OwnModule();

// The text of the id in that language's table of the module (own module when none), or nothing when
// the table or the entry is missing. A language id without a table of its own but with a regional
// table of the same language (English 9 -> 1033, Portuguese 22 -> 1046) uses that table; any other
// language id without a table finds nothing here.
std::optional<std::wstring> LoadStringByLanguage(HMODULE module, UINT id, LANGID languageId);

// The platform's plain string load, in the language it chooses for the module, at most 2047
// characters. Returns false (and an empty text) when the id has no text.
bool LoadModuleString(HMODULE module, UINT id, std::wstring* text);
