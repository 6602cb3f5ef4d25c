// The command line the launcher host prints: a secret is masked however its option is
// written, as the application's option parser would take it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "shown_command_line.h"

namespace {

std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value();
}

struct MaskCase {
    const char* what;
    std::vector<std::u16string> words;  // after the program name
    std::u16string shown;               // after the program name and its blank
    std::u16string launcherParam = u"";
};

constexpr char16_t kToken[] = u"04E728D7D140D34EA23884CF1D967136E7245CD8F60BC3D7890FCE0FC2AEDBC3";

TEST(ShownCommandLine, SecretsAreMaskedHoweverTheOptionIsWritten) {
    const std::vector<MaskCase> cases = {
        {"key, ticket and signature", {u"-q", u"4242", u"-k", u"00112233", u"-s", u"5eC1", u"-j",
                                       u"51c0"},
         u"-q 4242 -k ****** -s ****** -j ******"},
        {"other arguments stay", {u"-v", u"7.1 beta", u"-t", u"1700000000", u"-c", u"go"},
         u"-v \"7.1 beta\" -t 1700000000 -c go"},
        {"proxy with a domain", {u"-p", u"http://dom/user:Pa55@proxyhost:81"},
         u"-p http://dom/user:******@proxyhost:81"},
        {"proxy without a password", {u"-p", u"sock5://user@proxyhost:1080"},
         u"-p sock5://user@proxyhost:1080"},
        {"proxy letter behind an unknown one", {u"-xp", u"http://user:Pa55@proxyhost:81"},
         u"-xp http://user:******@proxyhost:81"},
        {"key letter behind an unknown one", {u"-xk", u"00112233"}, u"-xk ******"},
        {"proxy glued to its letter", {u"-phttp://user:Pa55@proxyhost"},
         u"-phttp://user:******@proxyhost"},
        {"key glued to its letter", {u"-q", u"1", u"-k00112233"}, u"-q 1 -k******"},
        {"glued key, the next word taken", {u"-k00112233", u"-q", u"1"}, u"-k****** ****** 1"},
        {"ticket glued behind an unknown letter", {u"-xs5eC1"}, u"-xs******"},
        {"glued text of another option", {u"-vks", u"1"}, u"-vks 1"},
        {"secure proxy glued to its letter", {u"-phttps://user:Pa55@proxyhost"},
         u"-phttps://user:******@proxyhost"},
        {"password holding a slash", {u"-p", u"http://user:Pa/55@proxyhost"},
         u"-p http://user:******@proxyhost"},
        {"password holding an at sign", {u"-p", u"http://user:Pa@55@proxyhost"},
         u"-p http://user:******@proxyhost"},
        {"proxy as another option's argument", {u"-qp", u"http://user:Pa55@proxyhost"},
         u"-qp http://user:******@proxyhost"},
        {"an option word as the argument", {u"-v", u"-k", u"-q", u"1"}, u"-v -k -q 1"},
        {"secrets after --", {u"--", u"-k", u"00112233", u"-p", u"http://u:Pa55@h"},
         u"-- -k ****** -p http://u:******@h"},
        {"quoted secret", {u"-s", u"5e C1\"x"}, u"-s ******"},
        {"empty secret", {u"-k", u""}, u"-k (empty)"},
        {"letter without its argument", {u"-q", u"1", u"-k"}, u"-q 1 -k"},
        {"configured letter that takes the next word", {u"-y", u"-k", u"00112233"},
         u"-y -k ******", u"y:"},
        {"configured letter without an argument", {u"-yk", u"00112233"}, u"-yk ******", u"y"},
        {"key glued behind a configured letter", {u"-yk00112233"}, u"-yk******", u"y:"},
        {"login token", {u"-q", u"1", kToken}, u"-q 1 ******"},
        {"login token alone", {kToken}, u"******"},
        {"login token as an option's argument", {u"-c", kToken}, u"-c ******"},
        {"login token with an odd digit", {std::u16string(kToken) + u"7"}, u"******7"},
        {"login token quoted with a word", {std::u16string(u"go ") + kToken},
         u"\"go ******\""},
        {"short hexadecimal word stays", {u"-v", u"0123456789abcdef"}, u"-v 0123456789abcdef"},
        {"long word that is no token", {u"-c", std::u16string(kToken) + u"x1"},
         u"-c " + std::u16string(kToken) + u"x1"},
    };
    const std::u16string program = u"Z:\\opt\\game client\\kdrm-launcher";
    for (const MaskCase& c : cases) {
        std::vector<std::u16string> words{program};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const std::u16string shown = launcher::ShowableCommandLine(
            plat::JoinCommandLine(words), launcher::LauncherOptionLetters(c.launcherParam));
        EXPECT_EQ(Utf8(shown), Utf8(plat::QuoteProgramName(program) + u" " + c.shown)) << c.what;
    }
}

TEST(ShownCommandLine, OptionLettersFollowTheApplication) {
    EXPECT_EQ(Utf8(launcher::LauncherOptionLetters(u"")), "v:q:k:s:j:t:p:c:g:");
    EXPECT_EQ(Utf8(launcher::LauncherOptionLetters(u"y")), "v:q:k:s:j:t:p:c:g:y");
    EXPECT_EQ(Utf8(launcher::LauncherOptionLetters(u"y:")), "v:q:k:s:j:t:p:c:g:y:");
    // A letter the launcher has already keeps its own form.
    EXPECT_EQ(Utf8(launcher::LauncherOptionLetters(u"q")), "v:q:k:s:j:t:p:c:g:");
}

TEST(ShownCommandLine, ProxyPasswordMasking) {
    const struct {
        std::u16string text;
        std::u16string shown;
    } cases[] = {
        {u"http://proxyhost:81", u"http://proxyhost:81"},
        {u"http://user@proxyhost:81", u"http://user@proxyhost:81"},
        {u"http://user:@proxyhost", u"http://user:******@proxyhost"},
        {u"HTTP://dom/user:pw@proxyhost", u"HTTP://dom/user:******@proxyhost"},
        {u"user:pw@proxyhost", u"user:pw@proxyhost"},
        {u"a@b http://proxyhost", u"a@b http://proxyhost"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(launcher::MaskProxyPassword(c.text)), Utf8(c.shown)) << Utf8(c.text);
    }
}

}  // namespace
