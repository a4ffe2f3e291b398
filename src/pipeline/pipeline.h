#pragma once
// The live pipeline: which texts to translate.
#include "pipeline/filter.h"
