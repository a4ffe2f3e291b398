#pragma once
// Recognised text records, and (later) the client of the recognition helper.
#include "ocr/line.h"
