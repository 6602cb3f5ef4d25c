// The launcher's command line as the host may print it: the application reads the login key
// ("-k"), ticket ("-s"), web signature ("-j") and a proxy with its password ("-p") from it,
// and none of them may show.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// The option letters the application parses with: the launcher's letters and, as the
// application adds it, the extra letter that [launcher] "launcherparam" of the common
// configuration names ("x" or "x:"; empty for none).
std::u16string LauncherOptionLetters(std::u16string_view launcherParam);

// `text` with a proxy password masked: when it holds "://", what lies between the first ":"
// after it and the last "@" becomes "******". That covers the password the application reads
// (scheme "://" [domain "/"] [user [":" password] "@"] host [":" port]), a URL's own user
// information, and a password holding "/" or "@", which the application would read another
// way: a password never shows, though a text that holds none may lose more than one.
std::u16string MaskProxyPassword(std::u16string_view text);

// `commandLine` (the text the application parses, program name first) rebuilt with its
// secrets masked. The words, and which word is the argument of which letter, come from the
// option parser the application uses, run with `options` (LauncherOptionLetters) and with
// the launcher's own letters, so that a secret is masked however its option is written
// ("-k KEY", or "-xk KEY" and "-xp URL" with a letter x the application does not know):
//   - the argument of "-k", "-s" and "-j" becomes "******";
//   - every other word, the argument of "-p" included, goes through MaskProxyPassword;
//   - in a word beginning with one "-", text glued behind its first "k", "s" or "j" (never
//     taken as the argument, but meant as one) becomes "******".
// Words after a "--" (where the application stops reading) are masked the same way.
// A login token (the whole hexadecimal pairs after the last space, 32 digits or more, which
// the login window deciphers whatever precedes them) becomes "******" too.
std::u16string ShowableCommandLine(std::u16string_view commandLine, std::u16string_view options);

}  // namespace launcher
