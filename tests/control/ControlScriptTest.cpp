// The control as a late-bound script sees it, through Wine's cscript: the defaults of a new control,
// the audio mode before any configuration, the Language property, the put-only ReportError, the
// members that answer E_NOTIMPL, and the stops of a transmit side that never started.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ControlTestSupport.h"

namespace {

// Each line names what was asked and what came back: a value, or the error's code in hex.
const char kScript[] =
    "var c = new ActiveXObject(\"Sonvel.AudioHandler\");\n"
    "function show(name, f) {\n"
    "  try { WScript.Echo(name + \" = [\" + f() + \"]\"); }\n"
    "  catch (e) { WScript.Echo(name + \" error \" + (e.number >>> 0).toString(16)); }\n"
    "}\n"
    "show(\"NetworkTimeout\", function () { return c.NetworkTimeout; });\n"
    "show(\"Popups\", function () { return c.Popups; });\n"
    "show(\"Language\", function () { return c.Language; });\n"
    "show(\"AudioReceiveMute\", function () { return c.AudioReceiveMute; });\n"
    "show(\"AudioTransmitMute\", function () { return c.AudioTransmitMute; });\n"
    "show(\"AudioTransmitVolume\", function () { return c.AudioTransmitVolume; });\n"
    "show(\"GetAudioMode\", function () { return c.GetAudioMode(); });\n"
    "show(\"GetAudioBufferSize\", function () { return c.GetAudioBufferSize(); });\n"
    "show(\"Username\", function () { return c.Username; });\n"
    "show(\"Password\", function () { return c.Password; });\n"
    "show(\"AudioConfigURL\", function () { return c.AudioConfigURL; });\n"
    "show(\"AudioReceiveURL\", function () { return c.AudioReceiveURL; });\n"
    // Language: a known code is kept as given, "eng" and the empty code are the platform's choice.
    "c.Language = \"ENG\"; show(\"Language ENG\", function () { return c.Language; });\n"
    "c.Language = \"\"; show(\"Language empty\", function () { return c.Language; });\n"
    "c.Language = \"por-br\"; show(\"Language por-br\", function () { return c.Language; });\n"
    "c.Language = \"xyz\"; show(\"Language xyz\", function () { return c.Language; });\n"
    "c.Language = \"eng\"; show(\"Language eng\", function () { return c.Language; });\n"
    // ReportError has a put and no get.
    "show(\"ReportError put\", function () { c.ReportError = false; c.ReportError = true; return \"done\"; });\n"
    "show(\"ReportError get\", function () { return c.ReportError; });\n"
    // Settings stored as given.
    "c.NetworkTimeout = -5; show(\"NetworkTimeout -5\", function () { return c.NetworkTimeout; });\n"
    "show(\"AudioTransmitVolume 101\", function () { c.AudioTransmitVolume = 101; return c.AudioTransmitVolume; });\n"
    "show(\"AudioTransmitVolume\", function () { return c.AudioTransmitVolume; });\n"
    "c.AudioReceiveURL = \"http://127.0.0.1:9/audio\";\n"
    "show(\"AudioReceiveURL set\", function () { return c.AudioReceiveURL; });\n"
    // Never built.
    "show(\"AudioDataTransmit\", function () { return c.AudioDataTransmit(0); });\n"
    "show(\"AudioTogglePushToTalk get\", function () { return c.AudioTogglePushToTalk; });\n"
    "show(\"AudioTogglePushToTalk put\", function () { c.AudioTogglePushToTalk = true; return \"done\"; });\n"
    "show(\"ForceAudioTransmitSetting\", function () { return c.ForceAudioTransmitSetting; });\n"
    "show(\"ForceAudioReceiveSetting\", function () { return c.ForceAudioReceiveSetting; });\n"
    "show(\"ForceAudioBufferLevelSetting\", function () { return c.ForceAudioBufferLevelSetting; });\n"
    // Stops with nothing started: nothing to do, and no failure.
    "show(\"AudioTransmitStop\", function () { return c.AudioTransmitStop(); });\n"
    "show(\"StopRecord\", function () { return c.StopRecord(); });\n"
    "show(\"AudioTransmitFileStop\", function () { return c.AudioTransmitFileStop(); });\n"
    "c = null;\n"
    "WScript.Quit(7);\n";

const char* const kExpected[] = {
    "NetworkTimeout = [15000]",
    "Popups = [3]",
    "Language = [eng]",
    "AudioReceiveMute = [false]",
    "AudioTransmitMute = [true]",
    "AudioTransmitVolume = [30]",
    "GetAudioMode = [4]",
    "GetAudioBufferSize = [1000]",
    "Username = []",
    "Password = []",
    "AudioConfigURL = []",
    "AudioReceiveURL = []",
    "Language ENG = [ENG]",
    "Language empty = [eng]",
    "Language por-br = [por-br]",
    "Language xyz = [xyz]",
    "Language eng = [eng]",
    "ReportError put = [done]",
    "ReportError get error 80020003",  // DISP_E_MEMBERNOTFOUND
    "NetworkTimeout -5 = [-5]",
    "AudioTransmitVolume 101 error 80070057",  // E_INVALIDARG, and the volume stays
    "AudioTransmitVolume = [30]",
    "AudioReceiveURL set = [http://127.0.0.1:9/audio]",
    "AudioDataTransmit error 80004001",
    "AudioTogglePushToTalk get error 80004001",
    "AudioTogglePushToTalk put error 80004001",
    "ForceAudioTransmitSetting error 80004001",
    "ForceAudioReceiveSetting error 80004001",
    "ForceAudioBufferLevelSetting error 80004001",
    "AudioTransmitStop = [undefined]",
    "StopRecord = [undefined]",
    "AudioTransmitFileStop = [undefined]",
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(ControlScript, DefaultsLanguageReportErrorAndTheMembersNotBuilt) {
  // Measured under Wine 8: in a process that has not initialised COM, starting regsvr32 from here
  // hangs in CreateProcess.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_EQ(Regsvr32(false), 0u);
  std::string output;
  const DWORD code = RunScript(kScript, L"control_script_test.js", &output);
  EXPECT_EQ(code, 7u) << output;  // a script error would end it with 0
  const std::vector<std::string> lines = Lines(output);
  const size_t expected = sizeof(kExpected) / sizeof(kExpected[0]);
  for (size_t i = 0; i < expected; ++i) {
    ASSERT_LT(i, lines.size()) << output;
    EXPECT_EQ(lines[i], kExpected[i]);
  }
  EXPECT_EQ(lines.size(), expected) << output;
  EXPECT_EQ(Regsvr32(true), 0u);
  CoUninitialize();
}

}  // namespace
