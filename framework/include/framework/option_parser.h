// CCmdLine: the framework's small command-line class, used two ways.
//
//  - Parser: splits one UTF-16 command line into words and hands out single-letter options
//    one at a time, like the classic getopt scanner. The option string names the accepted
//    letters; a letter followed by ":" takes the NEXT WORD as its argument (an argument glued
//    to the letter, as in "-q5", is never taken).
//  - Builder: joins (name, value) pairs into a command line for a child process, one blank
//    between neighbours. The caller supplies any quotes.
//
// Word splitting follows the C run time's rules for wide command lines (the older rule for
// two double quotes inside a quoted part):
//   - program-name word (only with the program-name flag): up to the first blank or tab
//     outside double quotes; every double quote toggles quoting and is dropped; backslashes
//     are literal;
//   - other words are separated by blanks and tabs outside double quotes;
//   - 2n backslashes before a double quote give n backslashes and the quote opens or closes
//     a quoted part; inside a quoted part a second double quote right behind the closing one
//     is copied as one literal quote, and the quoted part still ends;
//   - 2n+1 backslashes before a double quote give n backslashes and a literal quote;
//   - backslashes anywhere else are literal; an unclosed quoted part runs to the end.
// With the program-name flag, plat::SplitCommandLine gives the same words except for the
// two-quotes rule (there the quoted part goes on).
//
// The object owns all its memory, is not copyable, and is used by one thread. The words and
// the built line may carry secrets (keys, tickets): their memory is cleared before it is
// freed.
#pragma once

#include <cstddef>
#include <cstdint>

class CCmdLine {
public:
    // Parser. Keeps `optionString` (not copied: it must outlive the object; null means no
    // letters) and splits `commandLine` (null means empty). With `programNameFlag` non-zero
    // the first word is read by the program-name rule and scanning starts at word 1;
    // otherwise it starts at word 0. When memory runs out the parser has no words.
    CCmdLine(const char16_t* commandLine, const char16_t* optionString,
             std::int32_t programNameFlag);

    // Builder: nothing built yet.
    CCmdLine();

    ~CCmdLine();

    CCmdLine(const CCmdLine&) = delete;
    CCmdLine& operator=(const CCmdLine&) = delete;

    // The next option letter; -1 at the end of the words or at a word beginning with "--"
    // (that word is consumed); '?' for a word that does not begin with "-" (skipped, no error
    // text), for a lone "-" (consumed, no error text), and for an error, which sets the error
    // text and error character:
    //   ":" used as a letter                           ": in flags\n"
    //   a letter not in the option string              "option not found %c\n"
    //   a letter that takes an argument, in the last word   "no argument for option %c\n"
    // each after "Error in argument <word index>, TCHAR <position>: " (the leading "-" is
    // position 1). Letters of one word ("-ab") come one per call. Once at the end, -1 again
    // on every call.
    std::int32_t GetOpt();

    // The argument of the letter GetOpt returned last (points into this object's words), or
    // null when it took none.
    const char16_t* GetOptArg() const { return m_pOptArg; }

    // Appends `name` and then, when `value` is not null, `value` to the built line, each
    // after one blank (no blank before the very first). A null name adds nothing, not even
    // the value; an empty value still adds its blank. Nothing is added when memory runs out.
    void AddParam(const char16_t* name, const char16_t* value);

    // The built line, terminated; null when nothing was added.
    const char16_t* GetCmdLine() const { return m_pBuiltLine; }

    // The words found by splitting (null entry after the last), and their number.
    std::int32_t GetWordCount() const { return m_nWordCount; }
    const char16_t* GetWord(std::int32_t index) const;

    // The text and character of the last error; "" and 0 until one happens. A later
    // successful GetOpt leaves them as they were.
    const char16_t* GetErrorText() const { return m_szError; }
    std::int32_t GetErrorChar() const { return m_nErrorChar; }

    // The index of the word GetOpt examines next.
    std::int32_t GetNextIndex() const { return m_nNextIndex; }

private:
    static constexpr int kErrorTextCount = 100;

    // Splits `commandLine` into one block holding the word table and the words. 0, or -1
    // when the block cannot be allocated (no words then).
    std::int32_t SplitCmdLine(const char16_t* commandLine, std::int32_t programNameFlag);

    // One pass of the splitting rules. Counts the table entries (words + 1) and characters
    // (terminators included); fills `table` and `chars` when they are not null.
    static void ParseArgs(const char16_t* commandLine, std::int32_t programNameFlag,
                          char16_t** table, char16_t* chars, std::size_t* entryCount,
                          std::size_t* charCount);

    // Writes the error text for `kind` (1 ":", 2 unknown letter, 3 missing argument) about
    // the word `index` and its character at `column`; returns '?'.
    std::int32_t ReportError(std::int32_t index, std::int32_t column, std::int32_t kind);

    // Makes room for `needed` characters (terminator included) behind the built line and
    // returns where to write them, or null when memory runs out.
    char16_t* ReserveParam(std::int32_t needed);

    bool IsOptionLetter(char16_t c, bool* takesArgument) const;

    // Clear, then free, the word block (no words after it) / a built line of `capacity`.
    void FreeWordBlock();
    static void FreeBuiltLine(char16_t* line, std::int32_t capacity);

    std::int32_t m_nWordCount = 0;
    char16_t** m_ppWords = nullptr;
    const char16_t* m_pszOptions = nullptr;
    const char16_t* m_pOptArg = nullptr;
    std::int32_t m_nNextIndex = 0;
    std::int32_t m_nErrorChar = 0;
    std::int32_t m_nColumn = 0;
    std::int32_t m_bInsideWord = 0;
    char16_t m_szError[kErrorTextCount] = {};
    char16_t* m_pBuiltLine = nullptr;
    std::int32_t m_nBuiltCapacity = 0;
    void* m_pWordBlock = nullptr;
    std::size_t m_nWordBlockSize = 0;
};
