// The words of a session line, and what a line so far may go on with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Korvane::Ravlon::cli {

// Splits a line as a shell does: blanks separate words; 'single' and
// "double" quotes and backslash keep blanks; '#' at the start of a word
// begins a comment. An error text for an unclosed quote.
std::optional<std::string> splitWords(const std::string& line, std::vector<std::string>& words);

// Completions of `word` after `before` (the line up to the word): a
// subcommand first, then PMBus command names (any case typed, given in the
// table's case) and kind aliases.
std::vector<std::string> completions(const std::string& before, const std::string& word,
                                     const std::vector<std::string>& subcommands);

}  // namespace Korvane::Ravlon::cli
