// Text helpers of the localised strings: named-parameter lists and their substitution, and the small
// slicing operations on the 8-bit form of the component's strings.
#pragma once

#include <string>
#include <utility>
#include <vector>

using ParameterList = std::vector<std::pair<std::wstring, std::wstring>>;

// The runs of non-delimiter characters of the text, in order; never an empty element.
std::vector<std::wstring> SplitString(const std::wstring& text, const std::wstring& delimiters);

// "name=value;name=value;...": pieces that are not exactly one non-empty name and one value are skipped.
ParameterList ParseParameterList(const std::wstring& text);

// Replaces every occurrence of name, left to right; inserted values are not searched again. False when
// the text is empty or the name does not occur.
bool ReplaceAll(std::wstring& text, const std::wstring& name, const std::wstring& value);

// Applies the pairs in order and stops after the first whose name occurred.
void SubstituteParameters(std::wstring& text, const ParameterList& parameters);

// Slices in characters; a count past the end gives what there is.
std::string BstrLeft(const std::string& text, size_t n);
std::string BstrRight(const std::string& text, size_t n);
std::string BstrMid(const std::string& text, size_t start, size_t count);
// The leading part made only of characters of the set / up to the first character of the set.
std::string BstrSpanIncluding(const std::string& text, const std::string& set);
std::string BstrSpanExcluding(const std::string& text, const std::string& set);
// Comparison without regard to (ASCII) case: 0 when equal, else the sign of the first difference.
int BstrCompareNoCase(const std::string& text, const std::string& other);
