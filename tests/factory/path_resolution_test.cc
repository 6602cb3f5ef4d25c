// Where the framework ini leads: the ini file after its redirects and the factory module's
// path, for every rule of the ini, with the redirect loop stopped and pieces that do not fit
// giving no path at all.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "factory_fixture.h"
#include "framework/bounded_string.h"
#include "framework/factory_loader.h"

namespace {

struct ResolutionCase {
    // Used as the gtest parameter name, so it holds only letters, digits and underscores.
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // rel path below F:\, text
    const char16_t* registryPath;                             // as given to the loader
    std::u16string ini;  // expected ini after redirects; empty: no path
    std::u16string dll;  // expected factory module path; empty: no path
    std::vector<std::u16string> lines;  // expected debugger lines
};

// When a check fails, gtest prints the case by its name instead of its bytes.
void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds the long names for the 259- and 260-character limits.
std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Builds ini text with CRLF line ends; an empty piece leaves its section out, so Ini("", "x.dll")
// gives just "[361]\r\nDLL=x.dll\r\n".
std::string Ini(std::string_view redirect, std::string_view dll) {
    std::string text;
    if (!redirect.empty()) text += "[Redirect]\r\nPath=" + std::string(redirect) + "\r\n";
    if (!dll.empty()) text += "[361]\r\nDLL=" + std::string(dll) + "\r\n";
    return text;
}

// Vabel.ini, then F:\c\1.ini ... F:\c\<n>.ini, each redirecting to the next by its absolute
// path; the last names <n>.dll.
std::vector<std::pair<std::string, std::string>> AbsoluteChain(int n) {
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("client\\Vabel.ini", Ini("F:\\c\\1.ini", "0.dll"));
    for (int i = 1; i <= n; ++i) {
        // Only the last file gets an empty redirect, so its text has no [Redirect] section and the
        // chain ends there.
        const std::string next = i < n ? "F:\\c\\" + std::to_string(i + 1) + ".ini" : "";
        files.emplace_back("c\\" + std::to_string(i) + ".ini",
                           Ini(next, std::to_string(i) + ".dll"));
    }
    return files;
}

std::vector<ResolutionCase> Cases() {
    // Rules the table encodes: a missing ini still gives the ini path, with the ini's folder as
    // the dll path; DllPath applies unless NotUseDefaultDllPath is exactly 1 once its blanks are
    // trimmed; a relative DllPath or DLL is taken in the ini's folder; after a relative redirect
    // no further redirect is read; absolute redirects are followed again up to 8 times, after
    // which the last file read is used and a loop line is printed.
    std::vector<ResolutionCase> cases = {
        {"DefaultIniRelativeDll",
         {{"client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\VabFact.dll", {}},
        {"EmptyRegistryPathIsTheDefaultIni",
         {{"client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n"}},
         u"", u"F:\\client\\Vabel.ini", u"F:\\client\\VabFact.dll", {}},
        {"NotUseDefaultDllPathTakesTheIniFolder",
         {{"client\\Vabel.ini",
           "[361]\r\nDLL=bin\\VabFact.dll\r\nNotUseDefaultDllPath=1\r\n"
           "[DefaultValue]\r\nDllPath=D:\\Common\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\bin\\VabFact.dll", {}},
        {"FlagIsReadWithoutBlanks",
         {{"client\\Vabel.ini",
           "[361]\r\nDLL=VabFact.dll\r\nNotUseDefaultDllPath= \t1 \r\n"
           "[DefaultValue]\r\nDllPath=D:\\Common\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\VabFact.dll", {}},
        {"FlagOtherThanOneUsesDllPath",
         {{"client\\Vabel.ini",
           "[361]\r\nDLL=VabFact.dll\r\nNotUseDefaultDllPath=yes\r\n"
           "[DefaultValue]\r\nDllPath=D:\\Common\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"D:\\Common\\VabFact.dll", {}},
        {"AbsoluteDllPath",
         {{"client\\Vabel.ini",
           "[361]\r\nDLL=VabFact.dll\r\n[DefaultValue]\r\nDllPath=D:\\Common\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"D:\\Common\\VabFact.dll", {}},
        {"RelativeDllPathIsTakenInTheIniFolder",
         {{"client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[DefaultValue]\r\nDllPath=lib\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\lib\\VabFact.dll", {}},
        {"AbsoluteDllIsUsedAsItIs",
         {{"client\\Vabel.ini",
           "[361]\r\nDLL=E:\\fw\\VabFact.dll\r\n[DefaultValue]\r\nDllPath=lib\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"E:\\fw\\VabFact.dll", {}},
        {"DllAfterARootBackslashIsAbsolute",
         {{"client\\Vabel.ini", "[361]\r\nDLL=\\fw\\VabFact.dll\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"\\fw\\VabFact.dll", {}},
        {"DllIsUsedWithoutItsBlanks",
         {{"client\\Vabel.ini", "[361]\r\nDLL= \t VabFact.dll \t \r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\VabFact.dll", {}},
        {"NoIniGivesTheExecutableDirectoryItself",
         {},
         nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\", {}},
        {"RelativeRegistryPathIsTakenInTheExecutableDirectory",
         {{"client\\conf\\fw.ini", "[361]\r\nDLL=VabFact.dll\r\n"}},
         u"conf\\fw.ini", u"F:\\client\\conf\\fw.ini", u"F:\\client\\conf\\VabFact.dll", {}},
        {"AbsoluteRegistryPathIsUsedAsItIs",
         {{"elsewhere\\fw.ini", "[361]\r\nDLL=VabFact.dll\r\n"}},
         u"F:\\elsewhere\\fw.ini", u"F:\\elsewhere\\fw.ini", u"F:\\elsewhere\\VabFact.dll", {}},
        {"RelativeRedirectIsNotFollowedFurther",
         {{"client\\Vabel.ini", Ini("other.ini", "wrong.dll")},
          {"client\\other.ini", Ini("third.ini", "VabFact.dll")},
          {"client\\third.ini", Ini("", "third.dll")}},
         nullptr, u"F:\\client\\other.ini", u"F:\\client\\VabFact.dll", {}},
        {"RelativeRedirectIntoAFolder",
         {{"client\\Vabel.ini", Ini("conf\\other.ini", "wrong.dll")},
          {"client\\conf\\other.ini", Ini("", "VabFact.dll")}},
         nullptr, u"F:\\client\\conf\\other.ini", u"F:\\client\\conf\\VabFact.dll", {}},
        {"AbsoluteRedirectIsRedirectedAgain",
         {{"client\\Vabel.ini", Ini("F:\\a\\one.ini", "wrong.dll")},
          {"a\\one.ini", Ini("F:\\b\\two.ini", "one.dll")},
          {"b\\two.ini", Ini("", "VabFact.dll")}},
         nullptr, u"F:\\b\\two.ini", u"F:\\b\\VabFact.dll", {}},
        {"AbsoluteThenRelativeRedirect",
         {{"client\\Vabel.ini", Ini("F:\\a\\one.ini", "wrong.dll")},
          {"a\\one.ini", Ini("two.ini", "one.dll")},
          {"a\\two.ini", Ini("F:\\b\\ignored.ini", "VabFact.dll")}},
         nullptr, u"F:\\a\\two.ini", u"F:\\a\\VabFact.dll", {}},
        {"BlankRedirectMeansThisFile",
         {{"client\\Vabel.ini", "[Redirect]\r\nPath=  \t \r\n[361]\r\nDLL=VabFact.dll\r\n"}},
         nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\VabFact.dll", {}},
        {"RedirectToAMissingFile",
         {{"client\\Vabel.ini", Ini("F:\\missing\\x.ini", "VabFact.dll")}},
         nullptr, u"F:\\missing\\x.ini", u"F:\\missing\\", {}},
        {"RedirectLoopStopsAtTheLastFileRead",
         {{"client\\Vabel.ini", Ini("F:\\loop\\a.ini", "start.dll")},
          {"loop\\a.ini", Ini("F:\\loop\\b.ini", "a.dll")},
          {"loop\\b.ini", Ini("F:\\loop\\a.ini", "b.dll")}},
         nullptr, u"F:\\loop\\b.ini", u"F:\\loop\\b.dll",
         {u"[Vabel_Error] Redirect loop: stopped after 8 redirects at F:\\loop\\b.ini, which "
          u"redirects to F:\\loop\\a.ini\n"}},
        {"IniRedirectingToItself",
         {{"client\\Vabel.ini", Ini("F:\\client\\Vabel.ini", "VabFact.dll")}},
         nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\VabFact.dll",
         {u"[Vabel_Error] Redirect loop: stopped after 8 redirects at F:\\client\\Vabel.ini, "
          u"which redirects to F:\\client\\Vabel.ini\n"}},
        {"EightAbsoluteRedirectsAreFollowed", AbsoluteChain(8), nullptr, u"F:\\c\\8.ini",
         u"F:\\c\\8.dll", {}},
        {"NinthAbsoluteRedirectIsNot", AbsoluteChain(9), nullptr, u"F:\\c\\8.ini",
         u"F:\\c\\8.dll",
         {u"[Vabel_Error] Redirect loop: stopped after 8 redirects at F:\\c\\8.ini, which "
          u"redirects to F:\\c\\9.ini\n"}},
    };

    // Pieces that do not fit in 260 characters give no path, never a shorter one.
    const std::string abs259 = "E:\\" + Repeat('d', 252) + ".dll";  // 259 characters
    // "E:\" plus 253 letters plus ".dll" is 260 characters, one more than the 259 that fit, so the
    // return and the expected path are both empty.
    const std::string abs260 = "E:\\" + Repeat('d', 253) + ".dll";
    cases.push_back({"AbsoluteDllOf259CharactersFits",
                     {{"client\\Vabel.ini", Ini("", abs259)}},
                     nullptr, u"F:\\client\\Vabel.ini", U16(abs259), {}});
    cases.push_back({"AbsoluteDllOf260CharactersGivesNoPath",
                     {{"client\\Vabel.ini", Ini("", abs260)}},
                     nullptr, u"F:\\client\\Vabel.ini", u"", {}});
    // "F:\client\" is 10 characters.
    const std::string rel249 = Repeat('r', 245) + ".dll";
    // 246 letters plus ".dll" is 250; joined to the 10-character "F:\client\" the result is 260,
    // while rel249 gives 259 and fits.
    const std::string rel250 = Repeat('r', 246) + ".dll";
    cases.push_back({"SiblingPathOf259CharactersFits",
                     {{"client\\Vabel.ini", Ini("", rel249)}},
                     nullptr, u"F:\\client\\Vabel.ini", u"F:\\client\\" + U16(rel249), {}});
    cases.push_back({"SiblingPathOf260CharactersGivesNoPath",
                     {{"client\\Vabel.ini", Ini("", rel250)}},
                     nullptr, u"F:\\client\\Vabel.ini", u"", {}});
    // "D:\" plus 257 letters makes DllPath itself 260 characters, too long before any join.
    cases.push_back({"DllPathOf260CharactersGivesNoPath",
                     {{"client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[DefaultValue]\r\nDllPath=D:\\" +
                                                Repeat('p', 257) + "\r\n"}},
                     nullptr, u"F:\\client\\Vabel.ini", u"", {}});
    // "D:\" plus 245 letters is 248; adding "\" and the 11 characters of "VabFact.dll" gives 260,
    // so the join fails although each piece fits.
    cases.push_back({"JoinedDllPathThatDoesNotFitGivesNoPath",
                     {{"client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n[DefaultValue]\r\nDllPath=D:\\" +
                                                Repeat('p', 245) + "\r\n"}},
                     nullptr, u"F:\\client\\Vabel.ini", u"", {}});
    // "F:\" plus 253 letters plus ".ini" is 260, so the redirect target has no path and the ini
    // lookup itself returns 0, leaving both expectations empty.
    cases.push_back({"RedirectOf260CharactersGivesNoPath",
                     {{"client\\Vabel.ini", Ini("F:\\" + Repeat('i', 253) + ".ini", "VabFact.dll")}},
                     nullptr, u"", u"", {}});
    // 250 characters taken in "F:\client\" give 260, so the relative redirect fails the same way.
    cases.push_back({"RelativeRedirectThatDoesNotFitGivesNoPath",
                     {{"client\\Vabel.ini", Ini(Repeat('i', 246) + ".ini", "VabFact.dll")}},
                     nullptr, u"", u"", {}});
    return cases;
}

// The cases expect the executable directory to be F:\client\, where the default Vabel.ini and
// relative registry paths are looked for.
class Resolution : public ClientDirTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(Resolution, IniAndFactoryModulePath) {
    const ResolutionCase& c = GetParam();
    for (const auto& [rel, text] : c.files) Write(rel, text);

    // Prefilled with "old" so a failing lookup has to overwrite the buffer; an expected empty
    // string checks that it was emptied.
    char16_t ini[kFactoryPathCapacity] = u"old";
    const int iniFound = GetRegistryIniPath(c.registryPath, ini, kFactoryPathCapacity);
    EXPECT_EQ(iniFound, c.ini.empty() ? 0 : 1);
    EXPECT_EQ(Utf8(ini), Utf8(c.ini));
    // The factory module path is only asked for once an ini path was found; otherwise dll is not
    // checked.
    if (iniFound) {
        char16_t dll[kFactoryPathCapacity] = u"old";
        EXPECT_EQ(GetFactoryDllPath(ini, dll, kFactoryPathCapacity), c.dll.empty() ? 0 : 1);
        EXPECT_EQ(Utf8(dll), Utf8(c.dll));
    }
    // Compared exactly, so cases expecting no lines also check that nothing was printed.
    EXPECT_EQ(DebugLines(), c.lines);
}

// The table is built once at registration, and each case's name names its test.
INSTANTIATE_TEST_SUITE_P(Cases, Resolution, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ResolutionCase>& info) {
                             return info.param.name;
                         });

// The joining helpers on their own.
TEST(PathPieces, SiblingPath) {
    // A 16-unit buffer holds 15 characters and the terminator.
    char16_t out[16] = u"old";
    // The first path's folder up to and including its last separator, "C:\a\", is kept and the
    // name put after it.
    EXPECT_EQ(GetSiblingPath(u"C:\\a\\b.ini", u"x.dll", out, 16), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\a\\x.dll");
    EXPECT_EQ(GetSiblingPath(u"C:/a/b.ini", u"x.dll", out, 16), 1);  // only "/": its last one
    EXPECT_EQ(std::u16string(out), u"C:/a/x.dll");
    EXPECT_EQ(GetSiblingPath(u"C:\\a/b\\c.ini", u"x", out, 16), 1);  // "\" wins over a later "/"
    EXPECT_EQ(std::u16string(out), u"C:\\a/b\\x");
    // A backslash is put between the whole path and the name.
    EXPECT_EQ(GetSiblingPath(u"dir", u"x.dll", out, 16), 1);  // no separator: taken whole
    EXPECT_EQ(std::u16string(out), u"dir\\x.dll");

    // "C:\a\" (5) plus 11 letters is 16, leaving no room for the terminator, so 0 is returned and
    // out is emptied.
    EXPECT_EQ(GetSiblingPath(u"C:\\a\\b.ini", u"abcdefghijk", out, 16), 0);  // 16 characters
    EXPECT_EQ(std::u16string(out), u"");
    // 5 + 10 = 15 characters, the most a 16-unit buffer holds.
    EXPECT_EQ(GetSiblingPath(u"C:\\a\\b.ini", u"abcdefghij", out, 16), 1);  // 15 fit
    // The folder with its backslash is 17 characters before the name is even added.
    EXPECT_EQ(GetSiblingPath(u"0123456789abcdef\\b", u"x", out, 16), 0);  // the folder alone
    // A null path, name or output buffer returns 0.
    EXPECT_EQ(GetSiblingPath(nullptr, u"x", out, 16), 0);
    EXPECT_EQ(GetSiblingPath(u"a", nullptr, out, 16), 0);
    EXPECT_EQ(GetSiblingPath(u"a", u"x", nullptr, 16), 0);
}

// A 12-unit buffer holds at most 11 characters.
TEST(PathPieces, JoinDir) {
    char16_t out[12] = u"old";
    // Folder and name are joined with a backslash: 3 + 1 + 5 = 9 characters.
    EXPECT_EQ(JoinDir(u"lib", u"x.dll", out, 12), 1);
    EXPECT_EQ(std::u16string(out), u"lib\\x.dll");
    // A folder of only blanks counts as no folder, like the null one below.
    EXPECT_EQ(JoinDir(u" \t", u"x.dll", out, 12), 1);  // blank: the name alone
    EXPECT_EQ(std::u16string(out), u"x.dll");
    EXPECT_EQ(JoinDir(nullptr, u"x.dll", out, 12), 1);
    EXPECT_EQ(std::u16string(out), u"x.dll");
    EXPECT_EQ(JoinDir(u"library", u"x.dll", out, 12), 0);  // 13 characters: no path
    EXPECT_EQ(std::u16string(out), u"");
    // 4 + 1 + 5 = 10 characters, within the 11 allowed.
    EXPECT_EQ(JoinDir(u"libr", u"x.dll", out, 12), 1);  // 10 characters fit
    // A null name returns 0, unlike a null folder.
    EXPECT_EQ(JoinDir(u"lib", nullptr, out, 12), 0);
    // With capacity 0 nothing can be written, so 0 is returned.
    EXPECT_EQ(JoinDir(u"lib", u"x", out, 0), 0);
}

}  // namespace
