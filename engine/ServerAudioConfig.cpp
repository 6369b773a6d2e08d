/*
 * Turns a server's name=value text into a ServerAudioConfig and gives the byte sizes that follow
 * from it. ParseConfigLines picks the name form from the first line, sends each value to a small
 * decoder and holds per-source settings apart until one source can be chosen. FinishConfig has to
 * follow it, because the G.726 variant and the usable encoder bit depend on the final bit rate and
 * decoder mask. The functions keep no state between calls, and an unknown encoding or duplex name
 * leaves its target as it was.
 */
#include "engine/ServerAudioConfig.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, so each byte goes through unsigned
  // char first; bytes above 127 are negative where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A name of the form <prefix><number>.<word>: the number as the server writes it (white space and
// a sign allowed, digits required) and a word of 1 to 127 characters without white space.
bool SplitIndexedName(const std::string& name, const std::string& prefix, int32_t* number, std::string* word) {
  if (!StartsWithNoCase(name, prefix)) return false;
  // With the prefix root.AudioSource.A, the name root.AudioSource.A0.BitRate gives number 0 and
  // word BitRate.
  size_t at = prefix.size();
  while (at < name.size() && IsSpace(name[at])) ++at;
  size_t digitsStart = at;
  if (at < name.size() && (name[at] == '+' || name[at] == '-')) ++at;
  const size_t firstDigit = at;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
  if (at == firstDigit || at >= name.size() || name[at] != '.') return false;
  *number = DecimalValue(name.substr(digitsStart, at - digitsStart));
  // Steps over the dot. What follows white space or the 127th character is dropped without failing
  // the name. *number is already written, so a false return below can still have changed it.
  size_t wordEnd = ++at;
  while (wordEnd < name.size() && !IsSpace(name[wordEnd]) && wordEnd - at < 127) ++wordEnd;
  if (wordEnd == at) return false;
  *word = name.substr(at, wordEnd - at);
  return true;
}

// Settings of one numbered audio source, held until all lines are read. The chosen entry
// overwrites the record as a whole, so a setting the server left out arrives there as the default
// given here.
struct SourceSettings {
  int32_t encodingType = kEncodingG726_32;
  uint32_t encoderBit = kEncoderUlaw;
  int32_t bitRate = 0;
  int32_t sampleRate = 0;
  bool audioSupport = true;
};

std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // CR and LF each end a piece, so a CRLF pair leaves an empty piece, which is dropped here.
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// The whole record is assigned and the two flags are put back, so a field added to the struct is
// copied without a change here.
void ServerAudioConfig::CopyFrom(const ServerAudioConfig& other) {
  const int32_t transmit = transmitMuted;
  const int32_t receive = receiveMuted;
  *this = other;
  transmitMuted = transmit;
  receiveMuted = receive;
}

// Unlike CopyFrom, this names each compared field: a new field does not count as a change until it
// is added here.
bool ServerAudioConfig::Differs(const ServerAudioConfig& o) const {
  return audioEnabled != o.audioEnabled || audioSource != o.audioSource || duplexMode != o.duplexMode ||
         maxClients != o.maxClients || encodingType != o.encodingType || bitRate != o.bitRate ||
         sampleRate != o.sampleRate || audioSupport != o.audioSupport || httpMessageType != o.httpMessageType ||
         decoderFormats != o.decoderFormats || encoderBit != o.encoderBit;
}

void ServerParameterNames::Build(bool oldForm, const std::string& s) {
  if (oldForm) {
    enabled = "root.Audio." + s + ".Enabled";
    duplexMode = "root.Audio.DuplexMode";
    maxClients = "root.Audio.MaxListeners";
    connectedClients = "root.Audio.ConnectedClients";
    connectedPostClients = "root.Audio.ConnectedPostClients";
    encoding = "root.AudioSource.A0.AudioEncoding";
    bitRate = "root.AudioSource.A0.BitRate";
    sampleRate = "root.AudioSource.A0.SampleRate";
    audioSupport = "root.AudioSource.A0.AudioSupport";
    httpMessageType = "root.Audio." + s + ".HttpMessageType";
    source = "root.Audio." + s + ".Source";
  } else {
    enabled = "root.Audiod.AudioEnabled";
    duplexMode = "root.Audiod.DuplexMode";
    maxClients = "root.Audiod.MaxNumberOfClients";
    connectedClients = "root.Audiod.ConnectedClients";
    connectedPostClients = "root.Audiod.ConnectedPostClients";
    encoding = "root.Audiod.AudioEncoding";
    bitRate.clear();
    sampleRate.clear();
    httpMessageType = "root.Audiod.HttpMessageType";
    source.clear();
  }
}

bool ParseConfigLines(const std::string& text, const std::string& audioSource, ServerParameterNames* names,
                      ServerAudioConfig* config, ConfigListsFound* lists) {
  const std::vector<std::string> lines = NonEmptyLines(text);
  // Only the first non-empty line decides, by a case-sensitive search; a root.Audiod name further
  // down does not switch the form. Empty text counts as the old form.
  const bool oldForm = lines.empty() || lines.front().find("root.Audiod") == std::string::npos;
  names->Build(oldForm, audioSource);
  *lists = ConfigListsFound{};

  std::map<int32_t, SourceSettings> sources;
  int32_t selected = -1;
  // An empty name (the new form has some) never matches a line: every line's name is compared.
  auto is = [](const std::string& name, const std::string& wanted) { return !wanted.empty() && EqualNoCase(name, wanted); };

  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    // Only the first equals sign separates, so a value such as a=1&b=2 stays whole.
    std::string value = line.substr(equals + 1);
    TrimSpaces(&name);
    TrimSpaces(&value);
    int32_t number = 0;
    std::string word;
    if (is(name, names->enabled)) {
      config->audioEnabled = value != "no";
    } else if (is(name, names->duplexMode)) {
      ParseDuplexMode(value, &config->duplexMode);
      // Neither value is in the duplex table, so the mode stays and only the switch changes. Lines
      // act in order: a later Enabled line sets the switch again.
      if (value == "off" || value == "no") config->audioEnabled = false;
    } else if (is(name, names->maxClients)) {
      config->maxClients = DecimalValue(value);
    } else if (is(name, names->connectedClients)) {
      config->connectedClients = DecimalValue(value);
    } else if (is(name, names->connectedPostClients)) {
      config->connectedPostClients = DecimalValue(value);
    } else if (SplitIndexedName(name, "root.AudioSource.A", &number, &word)) {
      // Creates the entry with defaults when its number is first seen, whatever the word is. This
      // branch precedes the plain encoding names, so old-form A0 settings land in the map, not
      // directly in the record.
      SourceSettings& source = sources[number];
      if (EqualNoCase(word, "AudioEncoding"))
        ParseEncoding(value, &source.encodingType, &source.encoderBit);
      else if (EqualNoCase(word, "BitRate"))
        source.bitRate = DecimalValue(value);
      else if (EqualNoCase(word, "SampleRate"))
        source.sampleRate = DecimalValue(value);
      else if (EqualNoCase(word, "AudioSupport"))
        source.audioSupport = value != "no";
    } else if (is(name, names->encoding)) {
      ParseEncoding(value, &config->encodingType, &config->encoderBit);
    } else if (is(name, names->bitRate)) {
      config->bitRate = DecimalValue(value);
    } else if (is(name, names->sampleRate)) {
      config->sampleRate = DecimalValue(value);
    } else if (is(name, names->audioSupport)) {
      config->audioSupport = value != "no";
    } else if (is(name, names->httpMessageType)) {
      if (value == "singlepart") config->httpMessageType = 0;
      else if (value == "multipart") config->httpMessageType = 1;
    } else if (is(name, names->source)) {
      selected = DecimalValue(value);
    } else if (SplitIndexedName(name, "root.StreamProfile.S", &number, &word)) {
      if (word == "Parameters") {
        lists->hasStreamParameters = true;
        lists->streamParameters = value;
      }
    } else if (EqualNoCase(name, "root.Properties.Audio.Decoder.Format")) {
      lists->hasDecoderFormats = true;
      lists->decoderFormats = value;
    }
  }

  if (!sources.empty()) {
    auto taken = sources.find(selected);
    // Without a usable Source line the lowest number wins, as the map is ordered: with sources 0
    // and 2 and Source 1, source 0 is taken.
    if (taken == sources.end()) taken = sources.begin();
    config->audioSource = taken->first;
    config->bitRate = taken->second.bitRate;
    config->sampleRate = taken->second.sampleRate;
    config->audioSupport = taken->second.audioSupport;
    config->encodingType = taken->second.encodingType;
    config->encoderBit = taken->second.encoderBit;
  }
  return oldForm;
}

void FinishConfig(bool hasAudioSwitch, bool audioSwitch, bool hasDecoderMask, uint32_t decoderMask,
                  ServerAudioConfig* config) {
  if (hasAudioSwitch) config->audioEnabled = audioSwitch;
  config->decoderFormats = hasDecoderMask ? decoderMask : (kEncoderUlaw | kEncoderG726_24 | kEncoderG726_32);
  // Must precede the mask test below, since it can change the encoder bit. G726 at 24000 becomes
  // kEncodingG726_24; at 16000 the type stays unknown and PartBytesOfEncoding refuses it.
  if (config->encodingType == kEncodingG726Unknown && config->bitRate > 0) {
    if (config->bitRate == 32000) {
      config->encodingType = kEncodingG726_32;
      config->encoderBit = kEncoderG726_32;
    } else if (config->bitRate == 24000) {
      config->encodingType = kEncodingG726_24;
      config->encoderBit = kEncoderG726_24;
    }
  }
  // Bit 16 against the default mask 13 (1 + 4 + 8) shares nothing, so bit 1 is used. Bit 1 is also
  // the result when the mask is 0.
  if ((config->encoderBit & config->decoderFormats) == 0) config->encoderBit = kEncoderUlaw;
}

std::string AudioSourceOfUrl(const std::string& url, bool* found) {
  const size_t at = url.find("camera=");
  *found = at != std::string::npos;
  if (!*found) return "A0";
  const std::string rest = url.substr(at + 7);
  if (rest.find("quad") != std::string::npos) return "A4";
  // Widened before subtracting, because DecimalValue can return the smallest 32-bit value.
  // camera=3 gives A2; 0, a negative number or text without digits gives A0.
  const int64_t index = static_cast<int64_t>(DecimalValue(rest)) - 1;
  if (index < 0) return "A0";
  return "A" + std::to_string(index);
}

int32_t DecimalValue(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    // Clamping after each digit keeps long input from overflowing 64 bits. The limit is one above
    // INT32_MAX so that negatives can reach INT32_MIN: -9999999999 gives -2147483648, while
    // 9999999999 is cut to 2147483647 below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// Matches whole names without regard to case and leaves both outputs alone for an unknown one.
// G726 names no rate, so its type is provisional until FinishConfig has the bit rate.
void ParseEncoding(const std::string& name, int32_t* encodingType, uint32_t* encoderBit) {
  static const struct {
    const char* name;
    int32_t type;
    uint32_t bit;
  } kEncodings[] = {
      {"G711_ALAW", kEncodingAlaw, kEncoderAlaw},      {"G711", kEncodingUlaw, kEncoderUlaw16k},
      {"G726", kEncodingG726Unknown, kEncoderUlaw},    {"aac", kEncodingAac, kEncoderUlaw16k},
      {"G721", kEncodingG726_32, kEncoderG726_32},     {"G723", kEncodingG726_24, kEncoderG726_24},
  };
  for (const auto& e : kEncodings)
    if (EqualNoCase(name, e.name)) {
      *encodingType = e.type;
      *encoderBit = e.bit;
      return;
    }
}

void ParseDuplexMode(const std::string& name, int32_t* duplexMode) {
  static const struct {
    const char* name;
    int32_t mode;
  } kModes[] = {{"half", kDuplexHalf}, {"full", kDuplexFull}, {"get", kDuplexReceiveOnly}, {"post", kDuplexTransmitOnly}};
  for (const auto& m : kModes)
    if (EqualNoCase(name, m.name)) {
      *duplexMode = m.mode;
      return;
    }
}

void TrimSpaces(std::string* text) {
  size_t begin = 0;
  while (begin < text->size() && IsSpace((*text)[begin])) ++begin;
  // Stopping at begin makes text of nothing but white space come out empty.
  size_t end = text->size();
  while (end > begin && IsSpace((*text)[end - 1])) --end;
  *text = text->substr(begin, end - begin);
}

// The G.711 and G.726 sizes each hold 240 samples: 240 bytes at 8 bits, 120 at 4 bits, 90 at 3
// bits. For a type without a case, such as kEncodingG726Unknown, the output is not written.
bool PartBytesOfEncoding(int32_t encodingType, uint32_t* partBytes) {
  switch (encodingType) {
    case kEncodingUlaw:
    case kEncodingAlaw: *partBytes = 240; return true;
    case kEncodingG726_32: *partBytes = 120; return true;
    case kEncodingG726_24: *partBytes = 90; return true;
    case kEncodingAac: *partBytes = 256; return true;
    default: return false;
  }
}

// Expects a single bit: a mask of several, such as 13, matches no case and returns false.
bool CaptureBytesOfEncoder(uint32_t encoderBit, uint32_t* captureBytes) {
  switch (encoderBit) {
    case kEncoderUlaw:
    case kEncoderAlaw:
    case kEncoderG726_24:
    case kEncoderG726_32: *captureBytes = 480; return true;
    case kEncoderUlaw16k: *captureBytes = 960; return true;
    default: return false;
  }
}
