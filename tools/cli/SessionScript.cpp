#include "SessionScript.h"

#include <algorithm>
#include <cctype>

#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

constexpr std::string_view kKindWords[] = {"send",  "receive",  "byte",    "word",
                                           "block", "extended", "control", "ppb",
                                           "ppw",   "byte-pec", "word-pec"};

}  // namespace

std::optional<std::string> splitWords(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size())
                word += line[++i];
            else
                word += c;
            continue;
        }
        if (c == '#' && !inWord) break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'' || c == '"')
            quote = c;
        else if (c == '\\' && i + 1 < line.size())
            word += line[++i];
        else
            word += c;
    }
    if (quote != 0) return std::string("unclosed quote ") + quote;
    if (inWord) words.push_back(word);
    return std::nullopt;
}

std::vector<std::string> completions(const std::string& before, const std::string& word,
                                     const std::vector<std::string>& subcommands) {
    std::vector<std::string> words;
    splitWords(before, words);
    // The subcommand is the first word that is neither an option nor the
    // value of a global option that takes one.
    bool first = true;
    for (std::size_t i = 0; i < words.size() && first; ++i) {
        const std::string& w = words[i];
        if (w == "--pec" || w == "--adapter" || w == "--board")
            ++i;
        else if (w[0] != '-')
            first = false;
    }
    std::vector<std::string> found;
    if (first) {
        for (const std::string& s : subcommands) {
            if (startsWithNoCase(s, word)) found.push_back(s);
        }
        return found;
    }
    for (const pmbus::Command& c : pmbus::commands()) {
        if (startsWithNoCase(c.name, word)) found.emplace_back(c.name);
    }
    for (const std::string_view k : kKindWords) {
        if (startsWithNoCase(k, word)) found.emplace_back(k);
    }
    return found;
}

}  // namespace Korvane::Ravlon::cli
