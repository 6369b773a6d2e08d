#include "engine/JitterRules.h"

JitterSettings JitterSettingsFor(int32_t, bool) { return kInitialJitterSettings; }
