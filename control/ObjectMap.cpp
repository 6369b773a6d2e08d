// The classes of Sonvel.dll. Adding a class is one row in SonvelObjectMap (with its registry
// script in Sonvel.rc); a media object adds its row to SonvelMediaObjects as well.
#include "SonvelClasses.h"

#include "CAudioDecoder.h"
#include "CAudioHandler.h"
#include "CAudioProcessor.h"
#include "MediaTypeGuids.h"
#include "ObjectRoot.h"
#include "resource.h"

const ObjectMapEntry SonvelObjectMap[] = {
    {&CLSID_AudioHandler, IDR_AUDIOHANDLER, &CreateComObject<CAudioHandler>},
    {&CLSID_AudioDecoder, IDR_AUDIODECODER, &CreateComObject<CAudioDecoder>},
    {&CLSID_AudioProcessor, IDR_AUDIOPROCESSOR, &CreateComObject<CAudioProcessor>},
};
const size_t SonvelObjectMapSize = sizeof(SonvelObjectMap) / sizeof(SonvelObjectMap[0]);

namespace {

const DMO_PARTIAL_MEDIATYPE kDecoderInputs[] = {
    {MEDIATYPE_AudioStream, AudioSubtypeFromTag(0x0007)}, {MEDIATYPE_AudioStream, AudioSubtypeFromTag(0x0014)},
    {MEDIATYPE_AudioStream, AudioSubtypeFromTag(0x0040)}, {MEDIATYPE_AudioStream, AudioSubtypeFromTag(0x01EF)},
    {MEDIATYPE_AudioStream, AudioSubtypeFromTag(0x02EF)}, {MEDIATYPE_AudioStream, AudioSubtypeFromTag(0x03EF)},
};
const DMO_PARTIAL_MEDIATYPE kPcm[] = {{MEDIATYPE_AudioStream, AudioSubtypeFromTag(0x0001)}};

}  // namespace

// A row is registered only while its class is in the object map.
const MediaObjectRegistration SonvelMediaObjects[] = {
    {&CLSID_AudioDecoder, L"ZELK Audio Decoder DMO Embedded", &CATEGORY_DmoAudioDecoder, &CATEGORY_MftAudioDecoder,
     kDecoderInputs, 6, kPcm, 1},
    {&CLSID_AudioProcessor, L"ZELK Audio Processor DMO Embedded", &CATEGORY_DmoAudioEffect, nullptr, kPcm, 1, kPcm, 1},
};
const size_t SonvelMediaObjectsSize = sizeof(SonvelMediaObjects) / sizeof(SonvelMediaObjects[0]);
