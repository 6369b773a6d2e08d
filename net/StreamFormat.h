// Small parsers that turn what a camera sends (part headers, Content-Type values, AAC configuration,
// the server's encoder list) into numbers. They keep no state between calls and may run on any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The content code of a part or stream, from its Content-Type.
enum PartContentCode : LONG {
  PartContentNotRead = -1,
  PartContentOther = 0,
  PartContentJpeg = 1,
  PartContentText = 2,
  PartContentMulaw = 3,
  PartContentG726_32 = 4,
  PartContentG726_24 = 5,
  PartContentAac = 6,
};

// What the format announcement hands a receiver.
struct StreamFormat {
  LONG contentCode = PartContentOther;
  LONG sampleRate = 8000;
  LONG bits = 16;  // or the AAC "bitrate" parameter when there is one
  LONG sampleSize = 0;
};

// A Content-Length or AU size above this is refused: no camera sends audio parts of a megabyte, and
// a larger value can only be a broken or hostile server.
constexpr ULONG kMaxPartLength = 1024 * 1024;

// A Content-Length that is present but negative, without digits, or above kMaxPartLength.
constexpr HRESULT kBadContentLength = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// Content type of a part header (CR LF separated lines). S_OK with a code, E_FAIL without a
// Content-Type line, E_INVALIDARG without text.
HRESULT ReadContentType(const char* header, size_t length, LONG* code);
// Content-Length of a part header: S_OK, E_FAIL when there is no such line, kBadContentLength
// when the value is not a sane length, E_INVALIDARG without text.
HRESULT ReadContentLength(const char* header, size_t length, ULONG* contentLength);
// AU size of the 4-byte AU-header section that follows `length` header bytes; the caller
// guarantees that those 4 bytes are held.
HRESULT ReadAULength(const char* header, size_t length, ULONG* auSize);
// AU size from a 4-byte AU-header section (13 high bits of the second 16-bit word).
HRESULT ParseAULength(const BYTE* section, ULONG* auSize);

// The audio format of a multipart part header. S_OK with `format` filled (sampleSize is the given
// one unless an AAC bit rate replaces it); E_FAIL without a Content-Type line or for a type that is
// no audio (`code` then 0 when a line was found).
HRESULT ParsePartFormat(const char* header, size_t length, LONG sampleSize, StreamFormat* format);
// The audio format of a single-part response's Content-Type value. E_FAIL (code 0) for a type that
// is no audio.
HRESULT ParseStreamContentType(const char* value, LONG sampleSize, StreamFormat* format);

// Value of `key` in a ";"-separated parameter list: the text from one character after the key up to
// the next ";". False when the key does not occur.
bool GetFmtpValue(const std::string& text, const char* key, std::string* value);
// Sampling rate named by an AudioSpecificConfig in hexadecimal; 0 when invalid or reserved.
ULONG AACConfigToSampleRate(const char* hexText);
// AAC part size in bytes for a bit rate.
ULONG SampleSizeForBitrate(const ULONG* bitrate);
// Mask of encoder bits of a comma-separated encoder list.
ULONG ParseEncoderList(const std::string& text, ULONG* mask);
// The "audio" switch of an "&"-separated parameter list; `flag` is changed only by an audio entry.
bool ParseAudioParameter(const std::string& text, bool* flag);

bool HexDigitValue(const char** position, unsigned* value);
bool HexByteValue(const char** position, unsigned* value);

// Writes the system's message text for a system error code (or the number) as one log line.
void LogSystemError(const DWORD* code);

// Decimal value of a digits-only prefix after leading blanks; false when there are no digits, a
// sign, or the value does not fit 32 bits.
bool ParseDecimal(const char* text, ULONG* value);
