#pragma once
// The translation backends: the Translator interface, the echo backend, the
// Gemini and Groq backends with their prompts and glossary, and the hedged
// race of the two.
#include "translate/gemini.h"
#include "translate/groq.h"
#include "translate/hedged.h"
#include "translate/prompts.h"
#include "translate/translator.h"
