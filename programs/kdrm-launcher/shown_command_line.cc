#include "shown_command_line.h"

#include <cstdint>
#include <vector>

#include "app/launch_cmdline.h"
#include "framework/log_client.h"
#include "framework/option_parser.h"
#include "plat/cmdline.h"

namespace launcher {
namespace {

enum class Shown { kPlain, kSecret };

bool IsSecretLetter(char16_t c) { return c == u's' || c == u'k' || c == u'j'; }

// The words of `commandLine` as the application's parser splits them (no program-name rule).
std::vector<std::u16string> ParserWords(const CCmdLine& cmd) {
    std::vector<std::u16string> words;
    for (std::int32_t i = 0; i < cmd.GetWordCount(); ++i) words.emplace_back(cmd.GetWord(i));
    return words;
}

// One parse of words[first..] with `options`; returns the index of the first word after a
// "--" that stopped it, or words.size().
std::size_t MarkArguments(const std::vector<std::u16string>& words, std::size_t first,
                          const std::u16string& options, std::vector<Shown>* shown) {
    std::u16string line;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (i > first) line += u' ';
        line += plat::QuoteArgument(words[i]);
    }
    CCmdLine cmd(line.c_str(), options.c_str(), 0);
    if (cmd.GetWordCount() != static_cast<std::int32_t>(words.size() - first)) {
        // Cannot happen for quoted words; should it, nothing of the rest is shown.
        for (std::size_t i = first; i < words.size(); ++i) (*shown)[i] = Shown::kSecret;
        return words.size();
    }
    for (std::int32_t letter = cmd.GetOpt(); letter != -1; letter = cmd.GetOpt()) {
        if (cmd.GetOptArg() == nullptr) continue;
        const std::size_t arg = first + static_cast<std::size_t>(cmd.GetNextIndex() - 1);
        // A proxy's password is masked in every word, the argument of "-p" included.
        if (IsSecretLetter(static_cast<char16_t>(letter))) (*shown)[arg] = Shown::kSecret;
    }
    return first + static_cast<std::size_t>(cmd.GetNextIndex());
}

void MarkAll(const std::vector<std::u16string>& words, const std::u16string& options,
             std::vector<Shown>* shown) {
    std::size_t next = 0;
    while (next < words.size()) next = MarkArguments(words, next, options, shown);
}

// A word with the text glued behind its "k", "s" or "j" masked, when that is the letter the
// parser stops at (the first letter of the word that takes an argument).
std::u16string MaskGluedSecret(const std::u16string& word, const std::u16string& options) {
    if (word.size() < 3 || word[0] != u'-' || word[1] == u'-') return word;
    for (std::size_t i = 1; i + 1 < word.size(); ++i) {
        const char16_t c = word[i];
        if (c == u':') return word;
        const std::size_t at = options.find(c);
        if (at == std::u16string::npos || at + 1 >= options.size() || options[at + 1] != u':') {
            continue;  // a letter unknown or without an argument: the parser goes on
        }
        if (!IsSecretLetter(c)) return word;
        return word.substr(0, i + 1) + MaskSecret(word.c_str() + i + 1);
    }
    return word;
}

// A login token the login window would decipher: the text after the last space of the
// command line, of which the whole hexadecimal pairs (16 bytes at least, the shortest that
// can decipher) are taken. Masks them in `word`, the last word the parser gave for it.
void MaskLoginToken(std::u16string_view commandLine, std::u16string* word) {
    constexpr std::size_t kShortestToken = 32;
    const std::size_t space = commandLine.rfind(u' ');
    if (space == std::u16string_view::npos) return;
    std::u16string_view tail = commandLine.substr(space + 1);
    const std::size_t digits = tail.size() / 2 * 2;
    if (digits < kShortestToken) return;
    for (char16_t c : tail.substr(0, digits)) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                         (c >= u'A' && c <= u'F');
        if (!hex) return;
    }
    // The word holds the tail without the quote that may close it.
    if (tail.back() == u'"') tail.remove_suffix(1);
    if (word->size() < tail.size() ||
        std::u16string_view(*word).substr(word->size() - tail.size()) != tail) {
        return;
    }
    word->replace(word->size() - tail.size(), digits, u"******");
}

}  // namespace

std::u16string LauncherOptionLetters(std::u16string_view launcherParam) {
    std::u16string options = kLauncherOptions;
    if (!launcherParam.empty() && options.find(launcherParam[0]) == std::u16string::npos) {
        options += launcherParam[0];
        if (launcherParam.size() > 1 && launcherParam[1] == u':') options += u':';
    }
    return options;
}

std::u16string MaskProxyPassword(std::u16string_view text) {
    const std::size_t scheme = text.find(u"://");
    if (scheme == std::u16string_view::npos) return std::u16string(text);
    const std::size_t at = text.rfind(u'@');
    const std::size_t colon = text.find(u':', scheme + 3);
    if (at == std::u16string_view::npos || at < scheme || colon >= at) {
        return std::u16string(text);
    }
    return std::u16string(text.substr(0, colon + 1)) + u"******" + std::u16string(text.substr(at));
}

std::u16string ShowableCommandLine(std::u16string_view commandLine, std::u16string_view options) {
    const std::u16string text(commandLine);
    const std::u16string letters(options);
    CCmdLine split(text.c_str(), letters.c_str(), 0);
    const std::vector<std::u16string> words = ParserWords(split);

    std::vector<Shown> shown(words.size(), Shown::kPlain);
    MarkAll(words, letters, &shown);
    if (letters != kLauncherOptions) MarkAll(words, kLauncherOptions, &shown);

    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (shown[i] == Shown::kSecret) {
            out.emplace_back(MaskSecret(words[i].c_str()));
        } else {
            std::u16string word = MaskGluedSecret(words[i], letters);
            if (word == words[i] && letters != kLauncherOptions) {
                word = MaskGluedSecret(words[i], kLauncherOptions);
            }
            out.push_back(MaskProxyPassword(word));
        }
    }
    // A login token, the last word the login window deciphers whatever option precedes it.
    if (!out.empty()) MaskLoginToken(text, &out.back());
    if (out.empty()) return {};
    std::u16string line = plat::QuoteProgramName(out[0]);
    for (std::size_t i = 1; i < out.size(); ++i) line += u' ' + plat::QuoteArgument(out[i]);
    return line;
}

}  // namespace launcher
