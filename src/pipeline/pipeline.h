#pragma once
// The live pipeline: which texts to translate, the scene and its batches,
// and the overlay's view.
#include "pipeline/filter.h"
#include "pipeline/live.h"
#include "pipeline/view.h"
