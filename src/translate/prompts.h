#pragma once
// The built-in glossary of gaming terms, the merge with the user's own
// glossary, and the system prompts of the direct language-model backends.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace translate {

// Term → gloss, ordered by byte-wise comparison of the terms (capital
// letters before small ones); that order is the order written into requests.
using Glossary = std::map<std::string, std::string>;

// Terms are matched exactly, letter case included.
extern const std::array<std::pair<std::string_view, std::string_view>, 15> BUILTIN_GLOSSARY;

// The in-game prompt (live translation) and the reply-box prompt.
extern const std::string_view GAME_PROMPT;
extern const std::string_view REPLY_PROMPT;

// What each backend appends to the prompt.
extern const std::string_view GEMINI_PROMPT_SUFFIX;
extern const std::string_view GROQ_PROMPT_SUFFIX;

// Which prompt a backend uses: the reply box asks for short chat.
enum class Prompt { Game, Reply };

std::string_view prompt_text(Prompt prompt);

// The built-in rows with the user's entries laid over them: an entry whose
// term equals a built-in term byte for byte replaces its gloss, any other is
// added.
Glossary merged_glossary(Glossary user);

}  // namespace translate
