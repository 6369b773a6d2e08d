/*
 * Cuts wide text into parts, reads name and value pairs from it and puts values in place of names;
 * separately, slices and compares byte strings. ParseParameterList splits twice with SplitString,
 * and its list has the form SubstituteParameters takes, which tries the pairs through ReplaceAll.
 * No state is kept between calls.
 */
#include "StringUtil.h"

#include <algorithm>

namespace {

int FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

}  // namespace

std::vector<std::wstring> SplitString(const std::wstring& text, const std::wstring& delimiters) {
  std::vector<std::wstring> parts;
  size_t pos = 0;
  while (true) {
    // Skipping the whole run of delimiters keeps empty parts out: "a;;b" gives "a" and "b".
    const size_t begin = text.find_first_not_of(delimiters, pos);
    if (begin == std::wstring::npos) break;
    const size_t end = text.find_first_of(delimiters, begin);
    parts.push_back(text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
    if (end == std::wstring::npos) break;
    pos = end;
  }
  return parts;
}

ParameterList ParseParameterList(const std::wstring& text) {
  ParameterList list;
  for (const std::wstring& piece : SplitString(text, L";")) {
    std::vector<std::wstring> pair = SplitString(piece, L"=");
    // A second '=' inside the value makes three parts, so "a=b=c" is dropped whole.
    if (pair.size() == 2 && !pair[0].empty()) list.emplace_back(std::move(pair[0]), std::move(pair[1]));
  }
  return list;
}

bool ReplaceAll(std::wstring& text, const std::wstring& name, const std::wstring& value) {
  if (text.empty() || name.empty()) return false;
  size_t pos = text.find(name);
  if (pos == std::wstring::npos) return false;
  std::wstring result;
  size_t done = 0;
  while (pos != std::wstring::npos) {
    result.append(text, done, pos - done);
    result += value;
    // The search resumes in the source text after the match, so a value containing the name cannot
    // loop: "aXb" with X to XX gives "aXXb".
    done = pos + name.size();
    pos = text.find(name, done);
  }
  result.append(text, done, std::wstring::npos);
  text.swap(result);
  return true;
}

void SubstituteParameters(std::wstring& text, const ParameterList& parameters) {
  if (text.empty()) return;
  for (const auto& [name, value] : parameters)
    if (ReplaceAll(text, name, value)) break;
}

std::string BstrLeft(const std::string& text, size_t n) { return text.substr(0, n); }

std::string BstrRight(const std::string& text, size_t n) {
  // The size test also keeps the unsigned subtraction from wrapping.
  return n >= text.size() ? text : text.substr(text.size() - n);
}

std::string BstrMid(const std::string& text, size_t start, size_t count) {
  // substr throws when start lies past the end, hence the test.
  return start >= text.size() ? std::string() : text.substr(start, count);
}

std::string BstrSpanIncluding(const std::string& text, const std::string& set) {
  // With no character outside the set the search gives npos, and min turns that into the full
  // length.
  return text.substr(0, std::min(text.find_first_not_of(set), text.size()));
}

std::string BstrSpanExcluding(const std::string& text, const std::string& set) {
  return text.substr(0, std::min(text.find_first_of(set), text.size()));
}

int BstrCompareNoCase(const std::string& text, const std::string& other) {
  const size_t n = std::min(text.size(), other.size());
  for (size_t i = 0; i < n; ++i) {
    // The unsigned cast orders bytes above 127 after ASCII.
    const int a = FoldAscii(static_cast<unsigned char>(text[i]));
    const int b = FoldAscii(static_cast<unsigned char>(other[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (text.size() == other.size()) return 0;
  // On an equal common part the shorter string sorts first: "ab" before "ABC".
  return text.size() < other.size() ? -1 : 1;
}
