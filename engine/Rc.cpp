/*
 * Looks up localised text by numeric id and fills in its parameters. A load tries the set module
 * first, or else the own tables in the set language, and falls back to the platform's own choice
 * when that gives no text. The language path reads the string-table resource directly, so the
 * platform cannot substitute another language there. The module and the language id are the only
 * state kept, both atomic; each load reads them afresh.
 */
#include "Rc.h"

namespace {

bool EqualsNoCase(const std::wstring& text, const wchar_t* other) {
  size_t i = 0;
  for (; i < text.size() && other[i] != L'\0'; ++i) {
    wchar_t a = text[i], b = other[i];
    if (a >= L'a' && a <= L'z') a = static_cast<wchar_t>(a - L'a' + L'A');
    if (b >= L'a' && b <= L'z') b = static_cast<wchar_t>(b - L'a' + L'A');
    if (a != b) return false;
  }
  // Both must end together, so "EN" does not match "ENG".
  return i == text.size() && other[i] == L'\0';
}

struct LanguageCode {
  const wchar_t* code;
  LANGID languageId;
};

// Compared in this order; "POR" with the region "BR" is Brazilian Portuguese.
const LanguageCode kLanguageCodes[] = {
    {L"CHI", 4},  {L"ENG", 9},     {L"FRE", 12}, {L"GER", 7},  {L"ITA", 16}, {L"JPN", 1041},
    {L"POR", 22}, {L"SPA", 10},    {L"KOR", 18}, {L"RUS", 25}, {L"SWE", 29},
};
constexpr LANGID kBrazilianPortuguese = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);

// The one regional table that stands in for a language id naming only the language. Fixed here rather
// than left to the platform's resource lookup, whose fallbacks differ between systems.
LANGID RegionalTableFor(LANGID languageId) {
  // An id that already names a region gets no substitute: 2057 (British English) never turns into
  // 1033.
  if (SUBLANGID(languageId) != SUBLANG_NEUTRAL) return 0;
  switch (PRIMARYLANGID(languageId)) {
    case LANG_ENGLISH:
      return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    case LANG_PORTUGUESE:
      return kBrazilianPortuguese;
    default:
      return 0;
  }
}

struct LanguageSearch {
  LANGID wanted;
  bool found;
};

BOOL CALLBACK MatchLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  auto* search = reinterpret_cast<LanguageSearch*>(param);
  // TRUE keeps the enumeration going and FALSE ends it at the match. The answer travels in the
  // struct behind param, as the enumeration's own result does not tell a match from a failure.
  if (language != search->wanted) return TRUE;
  search->found = true;
  return FALSE;
}

// Exactly this language, never one the platform would substitute.
bool BlockHasLanguage(HMODULE module, LPCWSTR block, LANGID languageId) {
  LanguageSearch search{languageId, false};
  EnumResourceLanguagesW(module, MAKEINTRESOURCEW(6) /* RT_STRING */, block, MatchLanguage,
                         reinterpret_cast<LONG_PTR>(&search));
  return search.found;
}

}  // namespace

Rc::Rc() : languageId_(0), module_(nullptr) {}

Rc::~Rc() = default;

void Rc::SetLanguage(LANGID languageId, HMODULE module) {
  // The own module is stored as null; otherwise LoadString would take the module path and ignore
  // the language id.
  module_.store(module == OwnModule() ? nullptr : module);
  languageId_.store(languageId);
}

std::wstring Rc::LoadString(UINT id) const {
  const HMODULE module = module_.load();
  const LANGID languageId = languageId_.load();
  std::wstring text;
  if (module != nullptr) {
    LoadModuleString(module, id, &text);
  } else if (languageId != 0) {
    if (std::optional<std::wstring> found = LoadStringByLanguage(nullptr, id, languageId)) text = *found;
  } else {
    LoadModuleString(OwnModule(), id, &text);
    // Returns here because the fallback below would only repeat this same load.
    return text;
  }
  if (text.empty()) LoadModuleString(OwnModule(), id, &text);
  return text;
}

std::wstring Rc::Format(UINT id) const {
  if (id == 0) return std::wstring();
  return LoadStringWithParameters(id, LoadDefaultParameters());
}

// Parsed anew on each call, so the parameters follow a change of language.
ParameterList Rc::LoadDefaultParameters() const { return ParseParameterList(LoadString(1)); }

std::wstring Rc::LoadStringWithParameters(UINT id, const ParameterList& parameters) const {
  std::wstring text = LoadString(id);
  SubstituteParameters(text, parameters);
  return text;
}

LANGID LanguageCodeToLangId(const std::wstring& code) {
  std::wstring language = code;
  std::wstring region;
  // Only three letters, a dash and two more characters pass as a regional code. A region matters
  // for "POR" alone: "ENG-GB" still gives 9.
  if (code.size() == 6 && code.find(L'-') == 3) {
    language = code.substr(0, 3);
    region = code.substr(4);
  } else if (code.size() != 3) {
    return 0;
  }
  for (const LanguageCode& entry : kLanguageCodes) {
    if (!EqualsNoCase(language, entry.code)) continue;
    if (entry.languageId == 22 && EqualsNoCase(region, L"BR")) return kBrazilianPortuguese;
    return entry.languageId;
  }
  return 0;
}

HMODULE OwnModule() {
  HMODULE module = nullptr;
  // Finds the module by an address inside it. The reference count stays as it was, so callers must
  // not free the handle.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

std::optional<std::wstring> LoadStringByLanguage(HMODULE module, UINT id, LANGID languageId) {
  if (module == nullptr) module = OwnModule();
  // Blocks are numbered from 1 and hold 16 ids each: id 100 is in block 7, entry 4.
  LPCWSTR block = MAKEINTRESOURCEW(id / 16 + 1);
  LANGID table = languageId;
  // The exact check comes first because FindResourceExW may itself fall back to another language.
  if (!BlockHasLanguage(module, block, table)) {
    table = RegionalTableFor(languageId);
    if (table == 0 || !BlockHasLanguage(module, block, table)) return std::nullopt;
  }
  HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(6) /* RT_STRING */, block, table);
  if (resource == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* words = static_cast<const WCHAR*>(loaded ? LockResource(loaded) : nullptr);
  if (words == nullptr) return std::nullopt;
  const size_t count = SizeofResource(module, resource) / sizeof(WCHAR);

  // Sixteen entries, each a length and that many code units; skip to entry id mod 16.
  size_t pos = 0;
  for (UINT entry = 0; entry < id % 16; ++entry) {
    if (pos >= count) return std::nullopt;
    // An empty entry still takes its length word: after lengths 3 and 0, entry 2 starts at
    // position 5.
    pos += 1 + words[pos];
  }
  if (pos >= count) return std::nullopt;
  const size_t length = words[pos];
  // pos is below count here, so the subtraction cannot wrap. With count 20 and pos 12, at most 7
  // units may follow.
  if (length == 0 || length > count - pos - 1) return std::nullopt;
  return std::wstring(words + pos + 1, length);
}

bool LoadModuleString(HMODULE module, UINT id, std::wstring* text) {
  WCHAR buffer[2048];
  // The size is passed in characters, not bytes, and includes the terminator.
  const int length = LoadStringW(module, id, buffer, static_cast<int>(sizeof buffer / sizeof buffer[0]));
  if (length <= 0) {
    text->clear();
    return false;
  }
  text->assign(buffer, static_cast<size_t>(length));
  return true;
}
