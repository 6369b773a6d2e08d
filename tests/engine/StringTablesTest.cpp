// The string tables of the built module against their source table, the language codes, and the
// choice of table that Rc makes for each language.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "MessageTable.h"
#include "Rc.h"

namespace {

const LANGID kLanguages[] = {4, 7, 10, 12, 16, 18, 25, 1033, 1041, 1046};

struct ModuleLanguages {
  std::set<WORD> found;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<ModuleLanguages*>(param)->found.insert(language);
  return TRUE;
}

class SonvelDllStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(SONVEL_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST(MessageSourceTable, HoldsTheSameTwentyThreeIdsInTenLanguages) {
  const MessageTable& table = Messages();
  ASSERT_EQ(table.size(), 10u);
  const std::set<UINT> ids = {101, 102, 103, 105, 107, 109, 111, 113, 115, 117, 118, 120,
                              121, 123, 124, 125, 126, 127, 128, 129, 130, 132, 134};
  for (LANGID language : kLanguages) {
    ASSERT_EQ(table.count(language), 1u) << language;
    std::set<UINT> got;
    for (const auto& entry : table.at(language)) got.insert(entry.first);
    EXPECT_EQ(got, ids) << language;
  }
  for (const auto& [id, text] : table.at(4)) EXPECT_EQ(text.rfind(L"\u6c49\u8bed ", 0), 0u) << id;
}

// Every id of every block the tables touch, in every language: the source text where the table has
// one, nothing where it has none, and no language the source does not name.
TEST_F(SonvelDllStrings, EveryStringOfEveryLanguageMatchesTheSourceTable) {
  const MessageTable& table = Messages();
  std::set<UINT> blocks;
  for (const auto& entry : table.at(1033)) blocks.insert(entry.first / 16 + 1);
  for (UINT block : blocks) {
    ModuleLanguages languages;
    EnumResourceLanguagesW(module_, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(block), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages.found, std::set<WORD>(std::begin(kLanguages), std::end(kLanguages))) << block;
    for (LANGID language : kLanguages) {
      const auto& texts = table.at(language);
      for (UINT id = (block - 1) * 16; id < block * 16; ++id) {
        std::optional<std::wstring> got = LoadStringByLanguage(module_, id, language);
        auto expected = texts.find(id);
        if (expected == texts.end()) {
          EXPECT_FALSE(got.has_value()) << "language " << language << " id " << id;
        } else {
          ASSERT_TRUE(got.has_value()) << "language " << language << " id " << id;
          EXPECT_EQ(*got, expected->second) << "language " << language << " id " << id;
        }
      }
    }
  }
}

TEST(LanguageCodeToLangId, MapsEveryCodeOfTheTable) {
  struct Case {
    const wchar_t* code;
    LANGID expected;
  };
  const Case cases[] = {
      {L"CHI", 4},     {L"ENG", 9},     {L"FRE", 12},    {L"GER", 7},     {L"ITA", 16},
      {L"JPN", 1041},  {L"POR", 22},    {L"SPA", 10},    {L"KOR", 18},    {L"RUS", 25},
      {L"SWE", 29},    {L"eng", 9},     {L"jPn", 1041},  {L"rus", 25},
      // Only "POR" takes a region, and only "BR" changes it.
      {L"POR-BR", 1046}, {L"por-br", 1046}, {L"Por-bR", 1046}, {L"POR-PT", 22}, {L"POR-B", 0},
      {L"GER-AT", 7},  {L"ger-xx", 7},  {L"JPN-BR", 1041},
      // A region needs its "-" as the fourth character of six.
      {L"POR_BR", 0},  {L"PORT-B", 0},  {L"POR-BRA", 0},
      // Unknown, empty, short and over-long codes.
      {L"", 0},        {L"EN", 0},      {L"ENGL", 0},    {L"ENGLI", 0},   {L"XYZ", 0},
      {L"XYZ-BR", 0},  {L"ENGLISH-US-LONG-CODE", 0},    {L"\u00e9NG", 0}, {L"EN\u0130", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageCodeToLangId(c.code), c.expected) << c.code;
}

// Rc in a module that carries the tables itself (this program links them in, like the DLL).
class RcLanguages : public ::testing::Test {
 protected:
  static std::wstring Plain(UINT id) {
    std::wstring text;
    LoadModuleString(OwnModule(), id, &text);
    return text;
  }
  Rc rc_;
};

TEST_F(RcLanguages, EachCodeGetsItsTableAndTheOthersThePlainLoad) {
  struct Case {
    const wchar_t* code;
    LANGID table;  // 0: the platform's plain load
  };
  const Case cases[] = {
      {L"CHI", 4},    {L"GER", 7},    {L"SPA", 10},      {L"FRE", 12},  {L"ITA", 16},
      {L"KOR", 18},   {L"RUS", 25},   {L"JPN", 1041},    {L"POR-BR", 1046},
      // Language ids without a table of their own: English and Portuguese use their regional table,
      // Swedish (no table at all) and unknown codes the plain load.
      {L"ENG", 1033}, {L"POR", 1046}, {L"SWE", 0},       {L"XYZ", 0},   {L"", 0},
  };
  for (const Case& c : cases) {
    rc_.SetLanguage(LanguageCodeToLangId(c.code), nullptr);
    for (UINT id : {101u, 118u, 125u, 134u}) {
      const std::wstring expected = c.table != 0 ? Messages().at(c.table).at(id) : Plain(id);
      EXPECT_EQ(rc_.LoadString(id), expected) << c.code << " id " << id;
      EXPECT_EQ(rc_.Format(id), expected) << c.code << " id " << id;
    }
  }
}

TEST_F(RcLanguages, PlainLoadFollowsTheUserInterfaceLanguage) {
  if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_ENGLISH) GTEST_SKIP() << "not an English system";
  EXPECT_EQ(Plain(118), Messages().at(1033).at(118));
  std::wstring text;
  EXPECT_FALSE(LoadModuleString(OwnModule(), 104, &text));
  EXPECT_TRUE(text.empty());
}

TEST_F(RcLanguages, MissingIdsGiveEmptyTextsInEveryLanguage) {
  for (LANGID language : {LANGID(0), LANGID(1041), LANGID(9), LANGID(29)}) {
    rc_.SetLanguage(language, nullptr);
    EXPECT_EQ(rc_.Format(0), L"") << language;
    EXPECT_EQ(rc_.LoadString(104), L"") << language;
    EXPECT_TRUE(rc_.LoadDefaultParameters().empty()) << language;
  }
}

TEST_F(RcLanguages, AModuleOfItsOwnIsLoadedPlainAndTheOwnModuleCountsAsNone) {
  HMODULE dll = LoadLibraryExA(SONVEL_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(dll, nullptr);
  std::wstring plainFromDll;
  ASSERT_TRUE(LoadModuleString(dll, 118, &plainFromDll));
  // A module set: its plain load wins over the language id.
  rc_.SetLanguage(1041, dll);
  EXPECT_EQ(rc_.LoadString(118), plainFromDll);
  // A text the module lacks falls back to the own module's plain load.
  EXPECT_EQ(rc_.LoadString(104), L"");
  // The own module is the same as none: the language id chooses again.
  rc_.SetLanguage(1041, OwnModule());
  EXPECT_EQ(rc_.LoadString(118), Messages().at(1041).at(118));
  rc_.SetLanguage(0, nullptr);
  EXPECT_EQ(rc_.GetLanguageId(), 0);
  EXPECT_EQ(rc_.LoadString(118), Plain(118));
  FreeLibrary(dll);
}

TEST_F(RcLanguages, ParametersAreSubstitutedIntoTheTextOfTheId) {
  rc_.SetLanguage(1033, nullptr);
  EXPECT_EQ(rc_.LoadStringWithParameters(125, {{L"Audio", L"Sound"}, {L"ZELK", L"never"}}),
            L"ZELK Sound Component");
  EXPECT_EQ(rc_.LoadStringWithParameters(104, {{L"Audio", L"Sound"}}), L"");
}

}  // namespace
