/*
 * Turns the text of stream and part headers into content codes, sample rates and expected part
 * sizes. ParsePartFormat looks for the type line inside a part header, while
 * ParseStreamContentType gets the bare value; for AAC both go on to ReadAacParameters, which picks
 * out "config" and "bitrate" and decodes them. Header functions taking a length search a copy of
 * that many bytes, so the header needs no terminator. Nothing is remembered between calls: results
 * go out through pointers, and the return value tells whether they can be used. Two list parsers
 * and an error logger complete the set.
 */
#include "net/StreamFormat.h"

#include <cstring>
#include <strings.h>

#include "diag/Log.h"
#include "diag/SystemError.h"

namespace {

// Start of the value of the first "Content-Type" (or "Content-type") line: after its colon and the
// blanks that follow; the value is cut at the next CR LF. Empty when there is no such line.
bool FindContentTypeValue(const std::string& copy, std::string* value) {
  // The first spelling is looked for in the whole text before the second is tried, so it wins even
  // when it stands later. Other spellings, such as all lower case, are not found.
  size_t at = copy.find("Content-Type");
  if (at == std::string::npos) at = copy.find("Content-type");
  if (at == std::string::npos) return false;
  size_t colon = copy.find(':', at);
  if (colon == std::string::npos) return false;
  size_t start = colon + 1;
  while (start < copy.size() && copy[start] == ' ') ++start;
  size_t end = copy.find("\r\n", start);
  *value = copy.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

struct TypeCode {
  const char* type;
  LONG code;
};

// Matches anywhere in the value, so parameters behind the type do no harm: "audio/mpeg4-generic;
// config=1210" still gives PartContentAac. If several types occur, the earlier table row wins, not
// the earlier position in the text.
LONG FirstMatch(const std::string& value, const TypeCode* table, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (value.find(table[i].type) != std::string::npos) return table[i].code;
  return PartContentOther;
}

// Rate and bit rate of an AAC Content-Type value; the sample size follows the bit rate.
void ReadAacParameters(const std::string& value, StreamFormat* format) {
  std::string config;
  if (GetFmtpValue(value, "config", &config)) format->sampleRate = static_cast<LONG>(AACConfigToSampleRate(config.c_str()));
  std::string bitrate;
  if (GetFmtpValue(value, "bitrate", &bitrate)) {
    ULONG rate = 0;
    // An unreadable rate, or one too large for a LONG, becomes 0, which gives bits 0 and a sample
    // size of 1024. Without any "bitrate" the caller's sample size stays.
    if (!ParseDecimal(bitrate.c_str(), &rate) || rate > 0x7FFFFFFF) rate = 0;
    format->bits = static_cast<LONG>(rate);
    format->sampleSize = static_cast<LONG>(SampleSizeForBitrate(&rate));
  }
}

std::string Copy(const char* text, size_t length) { return std::string(text, length); }

}  // namespace

// Reads the leading digits and ignores what follows them, so " 123;x" gives 123. On failure *value
// is left as it was.
bool ParseDecimal(const char* text, ULONG* value) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  unsigned long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + static_cast<unsigned>(*text - '0');
    // Tested after each digit: v is at most 32 bits wide before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<ULONG>(v);
  return true;
}

HRESULT ReadContentType(const char* header, size_t length, LONG* code) {
  if (!header || !code) return E_INVALIDARG;
  static const TypeCode kTypes[] = {
      {"image/jpeg", PartContentJpeg},       {"text/plain", PartContentText},
      {"audio/basic", PartContentMulaw},     {"audio/32KADPCM", PartContentG726_32},
      {"audio/G726-32", PartContentG726_32}, {"audio/G723", PartContentG726_24},
      {"audio/G726-24", PartContentG726_24}, {"audio/mpeg4-generic", PartContentAac},
  };
  std::string value;
  // A missing line is E_FAIL, but a type not in the table is still S_OK with PartContentOther.
  if (!FindContentTypeValue(Copy(header, length), &value)) return E_FAIL;
  *code = FirstMatch(value, kTypes, sizeof kTypes / sizeof kTypes[0]);
  return S_OK;
}

HRESULT ReadContentLength(const char* header, size_t length, ULONG* contentLength) {
  if (!header || !contentLength) return E_INVALIDARG;
  std::string copy = Copy(header, length);
  size_t at = copy.find("Content-Length");
  // E_FAIL says that no length was given, so a caller can tell it from kBadContentLength, a length
  // that was given but refused.
  if (at == std::string::npos) return E_FAIL;
  size_t colon = copy.find(':', at);
  if (colon == std::string::npos) return E_FAIL;
  ULONG value = 0;
  // Digits only: a sign, no digits or a value past the cap is a broken server, not a length.
  if (!ParseDecimal(copy.c_str() + colon + 1, &value) || value > kMaxPartLength) {
    SONVEL_LOG_ERROR("read content len", "refused Content-Length");
    return kBadContentLength;
  }
  *contentLength = value;
  return S_OK;
}

// The size is the upper 13 bits of bytes 2 and 3; the shift drops the low three. Bytes 0x0B 0xF8
// form 0x0BF8 = 3064, and 3064 >> 3 = 383. The caller must have four readable bytes at `section`.
HRESULT ParseAULength(const BYTE* section, ULONG* auSize) {
  if (!section || !auSize) return E_INVALIDARG;
  *auSize = (static_cast<ULONG>(section[2]) << 8 | section[3]) >> 3;
  return S_OK;
}

// The section begins right behind the header, so the buffer must hold at least four bytes beyond
// `length`.
HRESULT ReadAULength(const char* header, size_t length, ULONG* auSize) {
  if (!header || length == 0) return E_INVALIDARG;
  return ParseAULength(reinterpret_cast<const BYTE*>(header) + length, auSize);
}

HRESULT ParsePartFormat(const char* header, size_t length, LONG sampleSize, StreamFormat* format) {
  if (!header || !format) return E_INVALIDARG;
  static const TypeCode kAudio[] = {
      {"audio/basic", PartContentMulaw},     {"audio/32KADPCM", PartContentG726_32},
      {"audio/G723", PartContentG726_24},    {"audio/G726-32", PartContentG726_32},
      {"audio/G726-24", PartContentG726_24}, {"audio/mpeg4-generic", PartContentAac},
  };
  std::string value;
  // Up to here *format is untouched. An unknown type further down fails as well, but leaves it
  // reset, with PartContentOther and the caller's sample size.
  if (!FindContentTypeValue(Copy(header, length), &value)) return E_FAIL;
  *format = StreamFormat();
  format->sampleSize = sampleSize;
  format->contentCode = FirstMatch(value, kAudio, sizeof kAudio / sizeof kAudio[0]);
  if (format->contentCode == PartContentOther) return E_FAIL;
  if (format->contentCode == PartContentAac) ReadAacParameters(value, format);
  return S_OK;
}

HRESULT ParseStreamContentType(const char* text, LONG sampleSize, StreamFormat* format) {
  if (!text || !format) return E_INVALIDARG;
  while (*text == ' ') ++text;
  std::string value(text);
  size_t end = value.find("\r\n");
  if (end != std::string::npos) value.resize(end);
  *format = StreamFormat();
  // Stays in force only for AAC without a "bitrate"; the other known types set a fixed size below.
  format->sampleSize = sampleSize;
  auto has = [&](const char* t) { return value.find(t) != std::string::npos; };
  if (has("audio/basic")) {
    format->contentCode = PartContentMulaw;
    format->sampleSize = 240;
  } else if (has("audio/32KADPCM") || has("audio/G726-32")) {
    format->contentCode = PartContentG726_32;
    format->sampleSize = 120;
  } else if (has("audio/G723") || has("audio/G726-24")) {
    format->contentCode = PartContentG726_24;
    format->sampleSize = 90;
  } else if (has("audio/mpeg4-generic")) {
    format->contentCode = PartContentAac;
    ReadAacParameters(value, format);
  } else {
    return E_FAIL;
  }
  return S_OK;
}

// For "config=1210;bitrate=32000" and the key "config", the value starts at 0 + 6 + 1 = 7 and ends
// before the semicolon at 11, giving "1210". True only means that the key was found: the value may
// be empty, so callers must check it.
bool GetFmtpValue(const std::string& text, const char* key, std::string* value) {
  size_t at = text.find(key);
  if (at == std::string::npos) return false;
  // The character after the key (normally "=") is not examined; a key at the very end has no value.
  size_t start = at + std::strlen(key) + 1;
  if (start > text.size()) start = text.size();
  while (start < text.size() && text[start] == ';') ++start;
  size_t end = text.find(';', start);
  *value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

bool HexDigitValue(const char** position, unsigned* value) {
  char c = **position;
  unsigned v;
  if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
  else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
  else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
  else return false;
  *value = v;
  ++*position;
  return true;
}

bool HexByteValue(const char** position, unsigned* value) {
  // Works on a copy, so *position moves only when the whole byte could be read.
  const char* p = *position;
  unsigned high, low;
  if (!HexDigitValue(&p, &high)) return false;
  // An odd last digit counts as the high half of its byte: "121" is read as 0x12, 0x10.
  if (*p == '\0') {
    low = 0;
  } else if (!HexDigitValue(&p, &low)) {
    return false;
  }
  *value = high << 4 | low;
  *position = p;
  return true;
}

// Reads an AAC AudioSpecificConfig in hex: five bits of object type, then a four-bit index into
// kRates. "1210" gives bytes 0x12 and 0x10, the index (2 << 1) | 0 = 4 and so 44100. A result of 0
// means that no rate could be found.
ULONG AACConfigToSampleRate(const char* hexText) {
  static const ULONG kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  if (!hexText) return 0;
  BYTE bytes[5] = {};
  size_t count = 0;
  for (const char* p = hexText; *p;) {
    unsigned b;
    if (!HexByteValue(&p, &b)) return 0;
    // Bytes past the fifth are not stored, yet they are still checked: one bad digit anywhere
    // rejects the whole text.
    if (count < sizeof bytes) bytes[count] = static_cast<BYTE>(b);
    ++count;
  }
  if (count < 2) return 0;
  const unsigned index = static_cast<unsigned>((bytes[0] & 7) << 1) | static_cast<unsigned>(bytes[1] >> 7);
  if (index <= 12) return kRates[index];
  // Index 15 says that the rate itself follows in 24 bits. They begin one bit into bytes[1], as 7
  // + 8 + 8 + 1 bits, which is why five bytes are needed. Indexes 13 and 14 give 0.
  if (index == 15 && count >= 5)
    return static_cast<ULONG>(bytes[1] & 0x7F) << 17 | static_cast<ULONG>(bytes[2]) << 9 | static_cast<ULONG>(bytes[3]) << 1 |
           static_cast<ULONG>(bytes[4] >> 7);
  return 0;
}

// Only the exact rates listed have their own size; a null pointer, 0 or a value such as 16001 gets
// 1024.
ULONG SampleSizeForBitrate(const ULONG* bitrate) {
  switch (bitrate ? *bitrate : 0) {
    case 8000: return 128;
    case 11025: case 12000: return 180;
    case 16000: return 256;
    case 22050: case 24000: return 380;
    case 32000: return 512;
    default: return 1024;
  }
}

// Tokens must match as a whole, ignoring case, and unknown ones add nothing. G726 stands for the
// bits of both G721 and G723, so "g711,G726" gives 0x1 | 0xC = 0xD.
ULONG ParseEncoderList(const std::string& text, ULONG* mask) {
  static const struct { const char* token; ULONG bits; } kEncoders[] = {
      {"G711_ALAW", 0x2}, {"G711", 0x1}, {"ZELK-MULAW-128", 0x10},
      {"G726", 0xC},      {"G721", 0x8}, {"G723", 0x4},
  };
  ULONG bits = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    // Without this, npos + 1 would wrap to 0 and the loop would start over for ever. With it,
    // start ends at size + 1, which stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(start, end - start);
    for (const auto& e : kEncoders)
      if (strcasecmp(token.c_str(), e.token) == 0) bits |= e.bits;
    start = end + 1;
  }
  if (mask) *mask = bits;
  return bits;
}

// The flag's incoming value is the default when no "audio" is present. The last one wins, and
// whatever is not exactly "0" means true, even an empty value: "audio=0&audio=1" gives true.
bool ParseAudioParameter(const std::string& text, bool* flag) {
  bool value = flag ? *flag : false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(start, end - start);
    size_t eq = token.find('=');
    if (eq != std::string::npos && strcasecmp(token.substr(0, eq).c_str(), "audio") == 0)
      value = token.substr(eq + 1) != "0";
    start = end + 1;
  }
  if (flag) *flag = value;
  return value;
}

// A null pointer is logged as code 0; the bare number appears when the system has no text for the
// code.
void LogSystemError(const DWORD* code) {
  const DWORD error = code ? *code : 0;
  if (const std::optional<std::string> text = SystemMessage(error)) {
    SONVEL_LOG_INFO("", "Error: %s", text->c_str());
  } else {
    SONVEL_LOG_INFO("", "Error: %u", static_cast<unsigned>(error));
  }
}
