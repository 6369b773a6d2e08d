// The media-type GUIDs that the media objects, the engine and the registration share.
#pragma once

#include <windows.h>
#include <objbase.h>

// The audio subtype of a wave format tag: {tag-0000-0010-8000-00AA00389B71}. A constant
// expression, so that tables of subtypes are complete before any code runs.
constexpr GUID AudioSubtypeFromTag(WORD formatTag) {
  return GUID{formatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

extern const GUID MEDIASUBTYPE_AacTag;        // tag 0x00FF
extern const GUID MEDIASUBTYPE_PcmTag;        // tag 0x0001
extern const GUID MEDIATYPE_AudioStream;      // "auds"
extern const GUID FORMATTYPE_WaveFormatEx;
// The component's own subtypes for its three decodable streams.
extern const GUID MEDIASUBTYPE_SonvelMulaw;   // {8380A900-69EF-4966-8972-F08913B46548}
extern const GUID MEDIASUBTYPE_SonvelG726_32; // {590614EA-EC33-4833-8469-4D350AA33BE9}
extern const GUID MEDIASUBTYPE_SonvelG726_24; // {042206CB-AB63-4FF0-ADB3-518F251FE023}
// Categories of the registrations.
extern const GUID CATEGORY_DmoAudioDecoder;   // {57F2DB8B-E6BB-4513-9D43-DCD2A6593125}
extern const GUID CATEGORY_DmoAudioEffect;    // {F3602B3F-0592-48DF-A4CD-674721E7EBEB}
extern const GUID CATEGORY_MftAudioDecoder;   // {9EA73FB4-EF7A-4559-8D5D-719D8F0426C7}
