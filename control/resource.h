// Resource ids of Sonvel.dll.
#pragma once

// Registry scripts (resource type REGISTRY).
#define IDR_AUDIOHANDLER 103
#define IDR_AUDIODECODER 124
#define IDR_AACDECODER 125
#define IDR_AUDIOPROCESSOR 133
