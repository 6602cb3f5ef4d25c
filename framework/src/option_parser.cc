/*
 * Splits a command line into words, walks them as options, and separately builds a new command
 * line from name and value parameters. SplitCmdLine runs ParseArgs twice: once to count entries
 * and characters, and once to fill one malloc block that holds the pointer table followed by the
 * text. GetWord and GetOpt read that table. GetOpt keeps its place across calls in m_nNextIndex,
 * m_bInsideWord and m_nColumn. It sets m_pOptArg, and through ReportError it sets m_szError and
 * m_nErrorChar. AddParam appends words to m_pBuiltLine, which ReserveParam grows; both buffers are
 * wiped before they are released.
 */
#include "framework/option_parser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "framework/bounded_string.h"
#include "plat/text.h"
#include "plat/wipe.h"

namespace {

constexpr char16_t kBlank = u' ';
constexpr char16_t kTab = u'\t';
constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

inline bool IsSeparator(char16_t c) {
    return c == kBlank || c == kTab;
}

// Writes one character of a word when a buffer is given; counts it either way.
inline void Emit(char16_t** out, std::size_t* count, char16_t c) {
    if (*out != nullptr) *(*out)++ = c;
    ++*count;
}

}  // namespace

// With programNameFlag set, word 0 is the program name and GetOpt starts at word 1.
CCmdLine::CCmdLine(const char16_t* commandLine, const char16_t* optionString,
                   std::int32_t programNameFlag)
    : m_pszOptions(optionString) {
    SplitCmdLine(commandLine, programNameFlag);
    m_nNextIndex = programNameFlag != 0 ? 1 : 0;
}

CCmdLine::CCmdLine() = default;

CCmdLine::~CCmdLine() {
    FreeBuiltLine(m_pBuiltLine, m_nBuiltCapacity);
    FreeWordBlock();
}

// The words hold what the command line carried (keys, tickets): cleared before the block goes.
void CCmdLine::FreeWordBlock() {
    plat::Wipe(m_pWordBlock, m_nWordBlockSize);
    std::free(m_pWordBlock);
    m_pWordBlock = nullptr;
    m_nWordBlockSize = 0;
    // Clearing the table and the count makes GetWord and GetOpt see no words.
    m_ppWords = nullptr;
    m_nWordCount = 0;
}

// A built line is a child's command line, which may carry the same secrets.
void CCmdLine::FreeBuiltLine(char16_t* line, std::int32_t capacity) {
    if (line == nullptr) return;
    plat::Wipe(line, static_cast<std::size_t>(capacity) * sizeof(char16_t));
    delete[] line;
}

const char16_t* CCmdLine::GetWord(std::int32_t index) const {
    // Valid indices run from 0 to m_nWordCount - 1, so the null entry after the last word is never
    // returned.
    if (m_ppWords == nullptr || index < 0 || index >= m_nWordCount) return nullptr;
    return m_ppWords[index];
}

// With null table and chars this only counts; with buffers it stores each word's start in table
// and its characters in chars. entryCount includes the closing null entry and charCount includes
// each word's terminator, so the counting pass gives the sizes the filling pass needs.
void CCmdLine::ParseArgs(const char16_t* commandLine, std::int32_t programNameFlag,
                         char16_t** table, char16_t* chars, std::size_t* entryCount,
                         std::size_t* charCount) {
    *entryCount = 0;
    *charCount = 0;
    // A null command line is read as empty; with programNameFlag set, it still yields one empty
    // program name.
    const char16_t* p = commandLine != nullptr ? commandLine : u"";

    if (programNameFlag != 0) {
        // A program name is a file name: quotes only group, backslashes mean nothing.
        if (table != nullptr) *table++ = chars;
        ++*entryCount;
        bool quoted = false;
        // Example: "C:\Program Files\a.exe" -x gives the name C:\Program Files\a.exe, with the
        // quotes dropped and the blank inside them kept.
        while (*p != u'\0' && (quoted || !IsSeparator(*p))) {
            if (*p == kQuote) {
                quoted = !quoted;
            } else {
                Emit(&chars, charCount, *p);
            }
            ++p;
        }
        Emit(&chars, charCount, u'\0');
    }

    bool quoted = false;
    for (;;) {
        while (IsSeparator(*p)) ++p;
        if (*p == u'\0') break;

        if (table != nullptr) *table++ = chars;
        ++*entryCount;
        for (;;) {
            bool copy = true;
            std::size_t slashes = 0;
            while (*p == kBackslash) {
                ++p;
                ++slashes;
            }
            // Backslashes count only before a quote. 2n backslashes and a quote give n backslashes
            // and toggle quoting. 2n+1 give n backslashes and a literal quote, so three
            // backslashes and a quote give one backslash and a quote.
            if (*p == kQuote) {
                if (slashes % 2 == 0) {
                    if (quoted && p[1] == kQuote) {
                        ++p;  // "" inside quotes: one literal quote; the part still ends
                    } else {
                        copy = false;
                    }
                    quoted = !quoted;
                }
                slashes /= 2;
            }
            for (; slashes > 0; --slashes) Emit(&chars, charCount, kBackslash);
            // An unquoted blank or tab ends the word; inside quotes it is copied like any other
            // character.
            if (*p == u'\0' || (!quoted && IsSeparator(*p))) break;
            if (copy) Emit(&chars, charCount, *p);
            ++p;
        }
        Emit(&chars, charCount, u'\0');
    }

    // The table ends with a null entry, which is counted in entryCount.
    if (table != nullptr) *table = nullptr;
    ++*entryCount;
}

std::int32_t CCmdLine::SplitCmdLine(const char16_t* commandLine, std::int32_t programNameFlag) {
    FreeWordBlock();

    std::size_t entries = 0;
    std::size_t chars = 0;
    ParseArgs(commandLine, programNameFlag, nullptr, nullptr, &entries, &chars);

    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // entries is at least 1, so entries - 1 is the word count that must fit int32. The other tests
    // keep the block size from overflowing size_t.
    if (entries - 1 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        entries > kMax / sizeof(char16_t*) || chars > kMax / sizeof(char16_t) ||
        entries * sizeof(char16_t*) > kMax - chars * sizeof(char16_t)) {
        return -1;
    }
    const std::size_t size = entries * sizeof(char16_t*) + chars * sizeof(char16_t);
    void* block = std::malloc(size);
    if (block == nullptr) return -1;

    auto** table = static_cast<char16_t**>(block);
    // The text starts right after the pointer table, so the pointers sit at the block's aligned
    // start.
    auto* text = reinterpret_cast<char16_t*>(table + entries);
    // The second pass stores the same counts as the first.
    ParseArgs(commandLine, programNameFlag, table, text, &entries, &chars);

    m_pWordBlock = block;
    m_nWordBlockSize = size;
    m_ppWords = table;
    // The closing null entry is not a word.
    m_nWordCount = static_cast<std::int32_t>(entries - 1);
    return 0;
}

// Looks c up in the option string, where a letter followed by ':' takes an argument. With "ab:",
// 'b' takes one and 'a' does not. ':' and the terminator are never options.
bool CCmdLine::IsOptionLetter(char16_t c, bool* takesArgument) const {
    *takesArgument = false;
    if (m_pszOptions == nullptr || c == u'\0' || c == u':') return false;
    for (const char16_t* o = m_pszOptions; *o != u'\0'; ++o) {
        if (*o == c) {
            *takesArgument = o[1] == u':';
            return true;
        }
    }
    return false;
}

// Returns the next option letter, or '?' for a skipped non-option word or an error, or -1 at the
// end or after a word starting with "--". Example, words -ab file with options "ab:": the first
// call returns 'a'. The second returns 'b' with m_pOptArg pointing to file.
std::int32_t CCmdLine::GetOpt() {
    m_pOptArg = nullptr;
    // Cleared first, so m_pOptArg is non-null only right after an option that took an argument.
    if (m_ppWords == nullptr || m_nNextIndex >= m_nWordCount) return -1;

    const char16_t* word = m_ppWords[m_nNextIndex];
    if (m_bInsideWord == 0) {
        // A word that is no option, or a lone "-": skipped without an error.
        if (word[0] != u'-' || word[1] == u'\0') {
            ++m_nNextIndex;
            return '?';
        }
        // Any word beginning with "--" ends option processing and is consumed.
        if (word[1] == u'-') {
            ++m_nNextIndex;
            return -1;
        }
        m_bInsideWord = 1;
        m_nColumn = 1;
    }

    // Taken before advance moves the position, so ReportError names the letter being examined.
    const std::int32_t index = m_nNextIndex;
    const std::int32_t column = m_nColumn;
    const char16_t c = word[column];

    // Moves on to the next letter of this word, or to the next word after its last one.
    auto advance = [&] {
        if (word[column + 1] == u'\0') {
            m_bInsideWord = 0;
            ++m_nNextIndex;
        } else {
            ++m_nColumn;
        }
    };

    if (c == u'\0') {  // cannot happen while the state is consistent; never read past it
        m_bInsideWord = 0;
        ++m_nNextIndex;
        return '?';
    }
    // A ':' can never be an option letter, so the rest of its word is skipped.
    if (c == u':') {
        m_bInsideWord = 0;
        ++m_nNextIndex;
        return ReportError(index, column, 1);
    }

    bool takesArgument = false;
    if (!IsOptionLetter(c, &takesArgument)) {
        advance();
        return ReportError(index, column, 2);
    }
    if (takesArgument) {
        // The argument is always the next word; letters after c in this word are dropped.
        m_bInsideWord = 0;
        ++m_nNextIndex;
        // With no word left, the error still names the option letter, and m_pOptArg stays null.
        if (m_nNextIndex >= m_nWordCount) return ReportError(index, column, 3);
        m_pOptArg = m_ppWords[m_nNextIndex];
        ++m_nNextIndex;
        return c;
    }
    advance();
    return c;
}

// Builds m_szError from a position prefix plus a message for the kind, showing the column
// one-based. Kind 2 for 'x' at word 1, column 1 reads "Error in argument 1, TCHAR 2: option not
// found x". Returns '?' so GetOpt can return it directly.
std::int32_t CCmdLine::ReportError(std::int32_t index, std::int32_t column, std::int32_t kind) {
    StringFormat(m_szError, kErrorTextCount, 1, u"Error in argument %d, TCHAR %d: ", index,
                 column + 1);

    const int letter = m_ppWords[index][column];
    char16_t scratch[kErrorTextCount] = {};
    switch (kind) {
        case 1:
            StringFormat(scratch, kErrorTextCount, 1, u": in flags\n");
            break;
        case 2:
            StringFormat(scratch, kErrorTextCount, 1, u"option not found %c\n", letter);
            break;
        case 3:
            StringFormat(scratch, kErrorTextCount, 1, u"no argument for option %c\n", letter);
            break;
        default:
            StringFormat(scratch, kErrorTextCount, 1, u"unknown\n");
            break;
    }
    StringCat(m_szError, kErrorTextCount, scratch);  // when it does not fit, the first part stays

    // The offending letter is kept for callers alongside the text.
    m_nErrorChar = letter;
    return '?';
}

// Makes room for needed characters after a separating blank and returns where they go. The first
// call returns the start of a new zero-filled buffer without a blank. Growth is by step, at least
// 20. Example: capacity 20 holding 10 characters with needed 15 gives 20 - 11 < 16, so the buffer
// grows to 40.
char16_t* CCmdLine::ReserveParam(std::int32_t needed) {
    const std::int32_t step = needed > 20 ? needed : 20;
    if (m_pBuiltLine == nullptr) {
        auto* line = new (std::nothrow) char16_t[static_cast<std::size_t>(step)]();
        if (line == nullptr) return nullptr;
        m_pBuiltLine = line;
        m_nBuiltCapacity = step;
        return line;
    }

    const auto length = static_cast<std::int32_t>(plat::StrLen(m_pBuiltLine));
    if (m_nBuiltCapacity - (length + 1) < needed + 1) {
        const std::int64_t capacity = std::int64_t{m_nBuiltCapacity} + step;
        // A capacity beyond the int32 range fails the reservation and leaves the line as it was.
        if (capacity > std::numeric_limits<std::int32_t>::max()) return nullptr;
        auto* line = new (std::nothrow) char16_t[static_cast<std::size_t>(capacity)]();
        if (line == nullptr) return nullptr;
        // Only the text and its terminator are copied; the new array's zero fill keeps everything
        // after it zero.
        std::memcpy(line, m_pBuiltLine, (static_cast<std::size_t>(length) + 1) * sizeof(char16_t));
        FreeBuiltLine(m_pBuiltLine, m_nBuiltCapacity);
        m_pBuiltLine = line;
        m_nBuiltCapacity = static_cast<std::int32_t>(capacity);
    }
    // Everything behind the terminator is still zero, so the line stays terminated.
    m_pBuiltLine[length] = kBlank;
    return m_pBuiltLine + length + 1;
}

// Appends name and then, when value is not null, value as blank-separated words. Text of a quarter
// of the int32 maximum or longer, or a failed reservation, ends the call, and a name already
// appended stays.
void CCmdLine::AddParam(const char16_t* name, const char16_t* value) {
    if (name == nullptr) return;
    constexpr std::size_t kLimit = std::numeric_limits<std::int32_t>::max() / 4;
    for (const char16_t* text : {name, value}) {
        if (text == nullptr) break;
        const std::size_t length = plat::StrLen(text);
        if (length >= kLimit) return;
        const auto needed = static_cast<std::int32_t>(length + 1);
        char16_t* at = ReserveParam(needed);
        if (at == nullptr) return;
        // The count is the room from at to the end of the buffer.
        StringCopy(at, static_cast<int>(m_pBuiltLine + m_nBuiltCapacity - at), text);
    }
}
