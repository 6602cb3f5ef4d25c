// Command lines on any text: the framework's word splitting, option scanning and builder,
// and the launcher's command line read into the application's records.
//
// Checked on every input: nothing crashes or reads past its buffers; the words agree with
// the platform's splitter wherever their rules agree, and survive the platform's quoting;
// the option scan ends and only returns letters of its option string, with arguments that
// are its words; the records keep every length within its field, every text terminated, and
// no login when the login is not usable; the key, ticket and signature never reach the log.
//
// Input: one byte of choices, then the command line (UTF-8, or UTF-16LE units when bit 6 is
// set). Bit 0: the program-name flag. Bits 1-2: the option string. Bits 3-5: the
// configured extra letter ([launcher] launcherparam).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_services.h"
#include "app/launch_cmdline.h"
#include "framework/option_parser.h"
#include "plat/clock.h"
#include "plat/cmdline.h"
#include "plat/codepage.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

using Words = std::vector<std::u16string>;

constexpr const char16_t* kOptionStrings[] = {kLauncherOptions, u"ab:c", u":x:", nullptr};
constexpr const char16_t* kLauncherParams[] = {u"", u"x:", u"q", u"z", u"k:", u":", u"-", u"g"};

std::vector<std::u16string> g_logLines;

void KeepLogLine(std::int32_t, const char16_t* text) { g_logLines.emplace_back(text); }

const char16_t* g_launcherParam = u"";

int ReadConfig(const char16_t* section, const char16_t* key, char16_t* out, int count,
               const char16_t* defaultValue) {
    const std::u16string_view s(section), k(key);
    const std::u16string value =
        s == u"launcher" && k == u"launcherparam" ? g_launcherParam : defaultValue;
    if (static_cast<int>(value.size()) >= count) return 0;
    std::copy(value.begin(), value.end(), out);
    out[value.size()] = u'\0';
    return 1;
}

bool TerminatedWithin(const char16_t* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] == u'\0') return true;
    }
    return false;
}

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

bool IsHexText(const std::u16string& text) {
    for (char16_t c : text) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                         (c >= u'A' && c <= u'F');
        if (!hex) return false;
    }
    return !text.empty();
}

Words SplitWords(const std::u16string& line, std::int32_t programNameFlag) {
    CCmdLine parser(line.c_str(), nullptr, programNameFlag);
    Words words;
    Check(parser.GetWordCount() >= 0);
    for (std::int32_t i = 0; i < parser.GetWordCount(); ++i) {
        const char16_t* word = parser.GetWord(i);
        Check(word != nullptr);
        words.emplace_back(word);
        Check(words.back().size() <= line.size());
    }
    Check(parser.GetWord(parser.GetWordCount()) == nullptr);
    return words;
}

void CheckSplitting(const std::u16string& line, std::int32_t programNameFlag) {
    const Words words = SplitWords(line, programNameFlag);
    if (programNameFlag == 0) return;
    // The platform keeps a quoted part open after two quotes; elsewhere the rules agree.
    if (line.find(u"\"\"") == std::u16string::npos) {
        Check(words == plat::SplitCommandLine(line));
    }
    // Whatever the platform's quoting makes of the words splits back into them.
    if (!words.empty()) Check(SplitWords(plat::JoinCommandLine(words), 1) == words);

    // The builder joins names with single blanks.
    CCmdLine builder;
    std::u16string joined;
    for (const std::u16string& word : words) {
        builder.AddParam(word.c_str(), nullptr);
        if (&word != &words.front()) joined += u' ';
        joined += word;
    }
    if (words.empty()) {
        Check(builder.GetCmdLine() == nullptr);
    } else {
        Check(builder.GetCmdLine() != nullptr && joined == builder.GetCmdLine());
    }
}

void CheckScanning(const std::u16string& line, const char16_t* options,
                   std::int32_t programNameFlag) {
    CCmdLine parser(line.c_str(), options, programNameFlag);
    const std::u16string letters = options != nullptr ? options : u"";
    const std::size_t bound = line.size() + static_cast<std::size_t>(parser.GetWordCount()) + 2;
    std::size_t calls = 0;
    for (;;) {
        Check(++calls <= bound);
        const std::int32_t result = parser.GetOpt();
        Check(TerminatedWithin(parser.GetErrorText(), 100));
        if (result == -1) break;
        const char16_t* arg = parser.GetOptArg();
        if (result == u'?') continue;
        Check(result > 0 && result <= 0xFFFF && result != u':');
        const std::size_t at = letters.find(static_cast<char16_t>(result));
        Check(at != std::u16string::npos);
        const bool takesArgument = at + 1 < letters.size() && letters[at + 1] == u':';
        if (!takesArgument) {
            Check(arg == nullptr);
            continue;
        }
        bool isWord = false;
        for (std::int32_t i = 0; i < parser.GetWordCount(); ++i) {
            if (arg == parser.GetWord(i)) isWord = true;
        }
        Check(isWord);
    }
    // A "--" ends the scan but leaves the later words to a next call; the end of the words
    // ends it for good.
    if (parser.GetNextIndex() >= parser.GetWordCount()) {
        Check(parser.GetOpt() == -1);
        Check(parser.GetOpt() == -1);
    }
}

void CheckLauncherLine(const std::u16string& line, const char16_t* launcherParam) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    g_launcherParam = launcherParam;
    g_logLines.clear();
    SetAppLogWriter(&KeepLogLine);
    SetCommonConfigReader(&ReadConfig);
    plat::SetCommandLine(line);

    CLaunchCommandLine records;
    const std::int32_t accepted = records.ParseCommandLine();
    Check(accepted == 0 || accepted == 1);
    Check(records.m_bLoginValid == 0 || records.m_bLoginValid == 1);

    const LoginInfo& login = records.m_loginInfo;
    Check(login.stLength <= sizeof login.st);
    Check(login.webSigLength <= sizeof login.webSig);
    if (records.m_bLoginValid == 0) {
        Check(login.uin == 0 && login.time == 0 && login.stLength == 0 && login.webSigLength == 0);
        Check(AllZero(login.stKey, sizeof login.stKey) && AllZero(login.st, sizeof login.st) &&
              AllZero(login.webSig, sizeof login.webSig));
    }
    Check(records.m_launchData.length >= 0 &&
          records.m_launchData.length <= static_cast<std::int32_t>(sizeof records.m_launchData.data));
    Check(TerminatedWithin(records.m_szVersion, kVersionTextCount));
    Check(TerminatedWithin(records.m_szCommand, kCommandTextCount));

    const ProxyConfig& proxy = records.m_proxyConfig;
    Check(proxy.count == kProxySlotCount);
    Check(proxy.selected >= 0 && proxy.selected < kProxySlotCount);
    const std::int32_t types[kProxySlotCount] = {kProxyNone, kProxySocks5, kProxyHttp};
    for (int i = 0; i < kProxySlotCount; ++i) {
        const ProxyInfo& p = proxy.proxies[i];
        Check(p.type == types[i]);
        Check(TerminatedWithin(p.host, kProxyHostCount) && TerminatedWithin(p.user, kProxyTextCount) &&
              TerminatedWithin(p.password, kProxyTextCount) &&
              TerminatedWithin(p.domain, kProxyTextCount));
    }

    // The values after "-k", "-s" and "-j" are secrets: no log line shows one (only long
    // hexadecimal values are looked for, so that no tag or time matches by chance).
    const Words words = plat::SplitCommandLine(line);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != u"-k" && words[i] != u"-s" && words[i] != u"-j") continue;
        const std::u16string& secret = words[i + 1];
        if (secret.size() < 8 || !IsHexText(secret)) continue;
        for (const std::u16string& logged : g_logLines) {
            Check(logged.find(secret) == std::u16string::npos);
        }
    }
    SetAppLogWriter(nullptr);
    SetCommonConfigReader(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) return 0;
    const std::uint8_t choices = data[0];
    ++data;
    --size;
    std::u16string line;
    if ((choices & 0x40) != 0) {
        for (std::size_t i = 0; i + 1 < size; i += 2) {
            line.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        }
    } else {
        const std::string_view bytes(reinterpret_cast<const char*>(data), size);
        line = plat::Utf8ToUtf16(bytes, plat::ConvertMode::kSubstitute).value_or(u"");
    }
    // The parsers take terminated texts.
    line = line.substr(0, line.find(u'\0'));

    const std::int32_t programNameFlag = choices & 1;
    const char16_t* options = kOptionStrings[(choices >> 1) & 3];
    CheckSplitting(line, programNameFlag);
    CheckScanning(line, options, programNameFlag);
    CheckLauncherLine(line, kLauncherParams[(choices >> 3) & 7]);
    return 0;
}
