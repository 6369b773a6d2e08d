#include "engine/ServerAudioConfig.h"

void ServerAudioConfig::CopyFrom(const ServerAudioConfig& other) {
  const int32_t transmit = transmitMuted, receive = receiveMuted;
  *this = other;
  transmitMuted = transmit;
  receiveMuted = receive;
}
bool ServerAudioConfig::Differs(const ServerAudioConfig&) const { return false; }
void ServerParameterNames::Build(bool, const std::string&) {}
bool ParseConfigLines(const std::string&, const std::string&, ServerParameterNames*, ServerAudioConfig*,
                      ConfigListsFound*) { return true; }
void FinishConfig(bool, bool, bool, uint32_t, ServerAudioConfig*) {}
std::string AudioSourceOfUrl(const std::string&, bool* found) { *found = false; return "A0"; }
int32_t DecimalValue(const std::string&) { return 0; }
void ParseEncoding(const std::string&, int32_t*, uint32_t*) {}
void ParseDuplexMode(const std::string&, int32_t*) {}
void TrimSpaces(std::string*) {}
bool PartBytesOfEncoding(int32_t, uint32_t*) { return false; }
bool CaptureBytesOfEncoder(uint32_t, uint32_t*) { return false; }
