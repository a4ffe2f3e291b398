#pragma once
// The helpers that every module uses.
#include "common/channel.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/image.h"
#include "common/json.h"
#include "common/process.h"
#include "common/result.h"
#include "common/similarity.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "common/uuid.h"
