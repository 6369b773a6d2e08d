// The server's audio configuration: the record the engine works with, the parameter names it looks
// for, and the parse of the name=value list a camera answers. Portable C++ (no platform headers), so
// the parse is also tested natively under the sanitizers.
#pragma once

#include <cstdint>
#include <string>

// Encoder bits: what the engine can transmit, and (as a mask) what the server can decode.
enum EncoderBit : uint32_t {
  kEncoderUlaw = 1,
  kEncoderAlaw = 2,
  kEncoderG726_24 = 4,
  kEncoderG726_32 = 8,
  kEncoderUlaw16k = 16,
};

// Encoding types of the server's stream.
enum EncodingType : int32_t {
  kEncodingUlaw = 0,
  kEncodingAlaw = 1,
  kEncodingG726_32 = 2,
  kEncodingG726_24 = 3,
  kEncodingAac = 6,
  kEncodingG726Unknown = 7,  // G.726 whose bit rate is not known yet
};

enum DuplexMode : int32_t {
  kDuplexFull = 0,
  kDuplexHalf = 1,
  kDuplexReceiveOnly = 2,
  kDuplexTransmitOnly = 3,
  kDuplexNotConfigured = 4,
};

struct ServerAudioConfig {
  bool audioEnabled = true;
  int32_t audioSource = 0;
  int32_t duplexMode = kDuplexNotConfigured;
  int32_t maxClients = 10;
  int32_t connectedClients = 0;
  int32_t connectedPostClients = 0;
  int32_t encodingType = kEncodingG726_32;
  int32_t bitRate = 0;
  int32_t sampleRate = 0;
  bool audioSupport = true;
  int32_t httpMessageType = 0;  // 0 single-part, 1 multipart
  int32_t transmitMuted = 1;
  int32_t receiveMuted = 0;
  uint32_t decoderFormats = kEncoderUlaw | kEncoderG726_24 | kEncoderG726_32;
  uint32_t encoderBit = kEncoderUlaw;

  // Every field but the two muted flags, which are the control's own settings.
  void CopyFrom(const ServerAudioConfig& other);
  // Whether any field differs, the connected-client counts and the muted flags not counted (they
  // change all the time and are no change of configuration).
  bool Differs(const ServerAudioConfig& other) const;
};

// The eleven names the parse looks for, in one of two forms (old, or new "root.Audiod").
struct ServerParameterNames {
  std::string enabled;
  std::string duplexMode;
  std::string maxClients;
  std::string connectedClients;
  std::string connectedPostClients;
  std::string encoding;
  std::string bitRate;
  std::string sampleRate;
  std::string audioSupport;
  std::string httpMessageType;
  std::string source;

  // Fills the names for `oldForm` and the audio source ("A0" to "A4"). The new form leaves the
  // audio support name as it was.
  void Build(bool oldForm, const std::string& audioSource);
};

// What one parse found beyond the record: the two lists that the transport's parsers read.
struct ConfigListsFound {
  bool hasStreamParameters = false;
  std::string streamParameters;  // value of root.StreamProfile.S<n>.Parameters (the last one)
  bool hasDecoderFormats = false;
  std::string decoderFormats;  // value of root.Properties.Audio.Decoder.Format (the last one)
};

// Reads `text` into `config` (fields the text does not name keep their values), rebuilding `names`
// for the form the text uses. Malformed text never fails: unknown lines are ignored. Returns whether
// the old form was found.
bool ParseConfigLines(const std::string& text, const std::string& audioSource, ServerParameterNames* names,
                      ServerAudioConfig* config, ConfigListsFound* lists);

// The last steps of a parse, once the lists are read: the audio switch of the stream parameters
// (when `hasAudioSwitch`), the decoder format mask (13 without a list), the G.726 bit rate, and the
// encoder bit the server can decode.
void FinishConfig(bool hasAudioSwitch, bool audioSwitch, bool hasDecoderMask, uint32_t decoderMask,
                  ServerAudioConfig* config);

// The audio source a configuration URL selects: "A0" unless it holds "camera=" (camera=N selects
// A(N-1), "quad" after it A4). `found` tells whether "camera=" was there.
std::string AudioSourceOfUrl(const std::string& url, bool* found);

// A decimal number as the server writes it: leading white space, an optional sign, digits; no
// digits read as 0; values beyond 32 bits saturate.
int32_t DecimalValue(const std::string& text);

// Steps of the parse.
void ParseEncoding(const std::string& name, int32_t* encodingType, uint32_t* encoderBit);
void ParseDuplexMode(const std::string& name, int32_t* duplexMode);
void TrimSpaces(std::string* text);

// The bytes of one received part and of one capture block for a configuration; false for an
// encoding or encoder bit the engine cannot handle.
bool PartBytesOfEncoding(int32_t encodingType, uint32_t* partBytes);
bool CaptureBytesOfEncoder(uint32_t encoderBit, uint32_t* captureBytes);
