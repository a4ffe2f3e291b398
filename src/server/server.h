#pragma once
// The client of the product's translation service: account state, sign-in,
// credential, requests, and the service translator.
#include "server/client.h"
#include "server/codes.h"
#include "server/policy.h"
#include "server/session.h"
#include "server/translator.h"
