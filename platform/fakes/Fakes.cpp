// Anchor for the fakes library; most fakes are header-only.
#include "platform/fakes/FakeClock.h"
#include "platform/fakes/RecordingLogger.h"
