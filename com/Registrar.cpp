/*
 * Turns registry script text into a tree of keys and values, then walks that tree to write or
 * delete them. Parser reads front to back with one shared position, and ParseBody calls itself for
 * nested keys. ApplyRegistryScript hands the finished tree to RegisterKey or UnregisterKey, which
 * recurse with the opened key as the next parent. The first error that is not tolerated ends the
 * walk, and changes made before it stay.
 */
#include "Registrar.h"

#include <cwctype>
#include <memory>
#include <vector>

namespace {

// Plain keys are created, and deleted again if no sub key is left; NoRemove keys stay. ForceRemove
// deletes the whole tree in both directions and writes it anew when registering. Delete acts only
// when registering.
enum class KeyMode { Plain, NoRemove, ForceRemove, Delete };

struct ScriptValue {
  std::wstring name;  // empty: the key's default value
  DWORD type = REG_SZ;
  std::wstring text;
  DWORD number = 0;
  bool keep = false;  // NoRemove on a value
};

struct ScriptKey {
  std::wstring name;
  KeyMode mode = KeyMode::Plain;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> keys;
};

class Parser {
 public:
  Parser(const std::wstring& text, const RegistrarReplacements& replacements)
      : text_(text), replacements_(replacements) {}

  // Root keys, each with its body.
  bool ParseRoots(std::vector<std::pair<HKEY, ScriptKey>>* roots) {
    for (;;) {
      std::wstring word;
      // NextToken returns false both at the end and on an error, and failed_ tells them apart. An
      // empty script is therefore valid and has no roots.
      if (!NextToken(&word)) return !failed_;
      HKEY root = RootFromName(word);
      if (!root) return false;
      ScriptKey body;
      if (!ParseBody(&body)) return false;
      roots->emplace_back(root, std::move(body));
    }
  }

 private:
  static HKEY RootFromName(const std::wstring& n) {
    if (n == L"HKCR" || n == L"HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
    if (n == L"HKCU" || n == L"HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    if (n == L"HKLM" || n == L"HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (n == L"HKU" || n == L"HKEY_USERS") return HKEY_USERS;
    if (n == L"HKCC" || n == L"HKEY_CURRENT_CONFIG") return HKEY_CURRENT_CONFIG;
    return nullptr;
  }

  // "{ entries }" into `key`.
  bool ParseBody(ScriptKey* key) {
    std::wstring t;
    if (!NextToken(&t) || t != L"{") return false;
    for (;;) {
      if (!NextToken(&t)) return false;
      if (t == L"}") return true;
      bool keep = false;
      KeyMode mode = KeyMode::Plain;
      // Keywords match by exact case, so noremove would be read as the name of a key.
      if (t == L"NoRemove") mode = KeyMode::NoRemove, keep = true;
      else if (t == L"ForceRemove") mode = KeyMode::ForceRemove;
      else if (t == L"Delete") mode = KeyMode::Delete;
      if (mode != KeyMode::Plain && !NextToken(&t)) return false;
      if (t == L"val") {
        ScriptValue v;
        v.keep = keep;
        if (!NextToken(&v.name) || !Expect(L"=") || !ParseValue(&v)) return false;
        key->values.push_back(std::move(v));
        continue;
      }
      if (t == L"{" || t == L"}" || t == L"=") return false;
      ScriptKey sub;
      sub.name = t;
      sub.mode = mode;
      // The value given here has an empty name, which makes it the key's default value.
      if (PeekIs(L'=')) {
        Expect(L"=");
        ScriptValue v;
        if (!ParseValue(&v)) return false;
        sub.values.push_back(std::move(v));
      }
      // The recursive call consumes everything up to its own closing brace, so this loop goes on
      // with the next sibling.
      if (PeekIs(L'{') && !ParseBody(&sub)) return false;
      key->keys.push_back(std::move(sub));
    }
  }

  // "s 'text'", "e 'text'" or "d 'number'".
  bool ParseValue(ScriptValue* v) {
    std::wstring kind, body;
    if (!NextToken(&kind)) return false;
    SkipSpace();
    // ReadQuoted skips one character without looking at it, so the position must be on the opening
    // quote.
    if (pos_ >= text_.size() || text_[pos_] != L'\'') return false;
    if (!ReadQuoted(&body) || !Substitute(&body)) return false;
    if (kind == L"s") {
      v->type = REG_SZ;
    } else if (kind == L"e") {
      v->type = REG_EXPAND_SZ;
    } else if (kind == L"d") {
      v->type = REG_DWORD;
      wchar_t* end = nullptr;
      // Base 0 takes the base from the prefix: '0x10' gives 16, '010' gives 8 and '10' gives 10.
      // Characters left over after the number make the script malformed.
      unsigned long n = wcstoul(body.c_str(), &end, 0);
      if (body.empty() || *end) return false;
      v->number = static_cast<DWORD>(n);
    } else {
      return false;
    }
    v->text = std::move(body);
    return true;
  }

  // Inserted text is not scanned again, so a percent sign in a module path is kept. In 'a%%b' the
  // marks at 1 and 2 enclose an empty name, which gives one percent sign, and the loop goes on at
  // 3.
  bool Substitute(std::wstring* s) {
    std::wstring out;
    for (size_t i = 0; i < s->size(); ++i) {
      if ((*s)[i] != L'%') {
        out += (*s)[i];
        continue;
      }
      size_t close = s->find(L'%', i + 1);
      if (close == std::wstring::npos) return Fail();
      std::wstring name = s->substr(i + 1, close - i - 1);
      if (name.empty()) {
        out += L'%';  // "%%"
      } else {
        auto it = replacements_.find(name);
        if (it == replacements_.end()) return Fail();
        out += it->second;
      }
      i = close;
    }
    *s = std::move(out);
    return true;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && std::iswspace(text_[pos_])) ++pos_;
  }
  bool PeekIs(wchar_t c) {
    SkipSpace();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool Expect(const wchar_t* want) {
    std::wstring t;
    return NextToken(&t) && t == want;
  }
  // A quoted text; '' stands for one quote.
  bool ReadQuoted(std::wstring* out) {
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) return Fail();
      wchar_t c = text_[pos_++];
      if (c == L'\'') {
        if (pos_ < text_.size() && text_[pos_] == L'\'') {
          out->push_back(L'\'');
          ++pos_;
          continue;
        }
        return true;
      }
      out->push_back(c);
    }
  }
  // The next word, quoted name or one of the marks { } =; false at the end or on an error.
  bool NextToken(std::wstring* out) {
    out->clear();
    SkipSpace();
    if (pos_ >= text_.size()) return false;
    wchar_t c = text_[pos_];
    if (c == L'{' || c == L'}' || c == L'=') {
      // A braced class id is a name, not a body: "{" followed directly by a hex digit.
      const size_t kGuidChars = 38;  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
      // The length test comes first, so the indexes after it stay inside the text. Counting from
      // the opening brace at 0, eight hex digits take 1 to 8, the first dash is at 9 and the
      // closing brace at 37.
      if (c == L'{' && pos_ + kGuidChars <= text_.size() && text_[pos_ + kGuidChars - 1] == L'}' &&
          std::iswxdigit(text_[pos_ + 1]) && text_[pos_ + 9] == L'-') {
        *out = text_.substr(pos_, kGuidChars);
        pos_ += kGuidChars;
        return true;
      }
      out->push_back(c);
      ++pos_;
      return true;
    }
    // Replacements apply to quoted text only; a bare word keeps its percent signs.
    if (c == L'\'') return ReadQuoted(out) && Substitute(out);
    while (pos_ < text_.size() && !std::iswspace(text_[pos_]) && text_[pos_] != L'{' && text_[pos_] != L'}' &&
           text_[pos_] != L'=')
      out->push_back(text_[pos_++]);
    return true;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }

  // Both references must outlive the parser, which copies neither.
  const std::wstring& text_;
  const RegistrarReplacements& replacements_;
  size_t pos_ = 0;
  // Set for an unclosed quote, an unclosed percent sign or an unknown replacement name.
  bool failed_ = false;
};

HRESULT FromWin32(LONG err) { return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err); }

HRESULT WriteValue(HKEY key, const ScriptValue& v) {
  const wchar_t* name = v.name.empty() ? nullptr : v.name.c_str();
  if (v.type == REG_DWORD)
    return FromWin32(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), sizeof(DWORD)));
  // The byte count includes the closing zero: 'ab' takes (2 + 1) * 2 = 6 bytes.
  return FromWin32(RegSetValueExW(key, name, 0, v.type, reinterpret_cast<const BYTE*>(v.text.c_str()),
                                  static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t))));
}

HRESULT RegisterKey(HKEY parent, const ScriptKey& k) {
  if (k.mode == KeyMode::Delete || k.mode == KeyMode::ForceRemove) {
    // Clearing the tree first keeps old entries from surviving beneath a ForceRemove key. A
    // missing key is normal on a first registration.
    LONG err = RegDeleteTreeW(parent, k.name.c_str());
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return FromWin32(err);
    if (k.mode == KeyMode::Delete) return S_OK;
  }
  HKEY key = nullptr;
  LONG err = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (err != ERROR_SUCCESS) return FromWin32(err);
  HRESULT hr = S_OK;
  // After a failure the remaining items are skipped without returning, so that the key is still
  // closed.
  for (const ScriptValue& v : k.values)
    if (SUCCEEDED(hr)) hr = WriteValue(key, v);
  for (const ScriptKey& sub : k.keys)
    if (SUCCEEDED(hr)) hr = RegisterKey(key, sub);
  RegCloseKey(key);
  return hr;
}

// What is already gone is no failure here.
HRESULT UnregisterKey(HKEY parent, const ScriptKey& k) {
  if (k.mode == KeyMode::Delete) return S_OK;
  if (k.mode == KeyMode::ForceRemove) {
    LONG err = RegDeleteTreeW(parent, k.name.c_str());
    return err == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(err);
  }
  HKEY key = nullptr;
  LONG err = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (err == ERROR_FILE_NOT_FOUND) return S_OK;
  if (err != ERROR_SUCCESS) return FromWin32(err);
  HRESULT hr = S_OK;
  // Sub keys go first because RegDeleteKeyW does not delete a key that has any. This also runs for
  // NoRemove keys, where only the key itself is spared.
  for (const ScriptKey& sub : k.keys)
    if (SUCCEEDED(hr)) hr = UnregisterKey(key, sub);
  for (const ScriptValue& v : k.values) {
    // The default value is not deleted on its own: it goes with its key and stays where the key
    // stays.
    if (v.name.empty() || v.keep || FAILED(hr)) continue;
    err = RegDeleteValueW(key, v.name.c_str());
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) hr = FromWin32(err);
  }
  RegCloseKey(key);
  if (SUCCEEDED(hr) && k.mode == KeyMode::Plain) {
    // A key that still holds sub keys of someone else stays.
    err = RegDeleteKeyW(parent, k.name.c_str());
    // ERROR_ACCESS_DENIED is the answer for a key that still has sub keys, which may also be the
    // script's own NoRemove keys.
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND && err != ERROR_ACCESS_DENIED) hr = FromWin32(err);
  }
  return hr;
}

}  // namespace

HRESULT ApplyRegistryScript(const std::wstring& script, bool doRegister, const RegistrarReplacements& replacements) {
  std::vector<std::pair<HKEY, ScriptKey>> roots;
  Parser parser(script, replacements);
  if (!parser.ParseRoots(&roots)) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (const auto& root : roots) {
    const ScriptKey& body = root.second;
    for (const ScriptKey& k : body.keys) {
      // The roots are predefined handles, so they are neither opened nor closed here.
      hr = doRegister ? RegisterKey(root.first, k) : UnregisterKey(root.first, k);
      if (FAILED(hr)) return hr;
    }
  }
  return hr;
}
