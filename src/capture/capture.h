#pragma once
// Screen capture: sources, images and fingerprints over the platform's
// screen facility.
#include "capture/capturer.h"
#include "capture/source.h"
