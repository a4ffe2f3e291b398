#pragma once
// Recognised text records and the client of the recognition helper.
#include "ocr/client.h"
#include "ocr/line.h"
