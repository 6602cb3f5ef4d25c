// Compiled once per case by the tests (see CMakeLists.txt): every case but "ok" must be
// refused by the compile-time check of the typed format front end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plat/format.h"

// Holds one group of Format calls per CASE_ macro, and the build defines one macro, so each case
// compiles on its own. CASE_ok covers the accepted forms: integer sizes, wide and narrow strings
// and characters, pointers, stars, an explicit count, a narrow buffer and a RuntimeFormat. Every
// other group makes a single mistake: a wrong argument type or count, a star that is not an int,
// %n, an unknown conversion or size, a format that ends inside a specification, a wchar_t string,
// or a plain pointer used as the format.
void Cases() {
    char16_t buf[64];
    char nbuf[64];
    (void)buf;
    (void)nbuf;
#if defined(CASE_ok)
    std::int64_t big = 1;
    std::uint64_t ubig = 2;
    std::size_t size = 3;
    std::u16string wide = u"w";
    std::string narrow = "n";
    const void* ptr = &big;
    plat::Format(buf, u"%d %u %x %I64d %I64u %lld %Iu %zu", 1, 2u, 3, big, ubig, big, size, size);
    plat::Format(buf, u"%s %ls %ws %S %hs %s %S", u"a", u"b", wide, "c", narrow, nullptr, "x");
    plat::Format(buf, u"%c %C %lc %hc %p %p %f %.*f %*d %%", u'a', 'b', u'c', 'd', ptr, nullptr,
                 1.5, 2, 2.5, 4, 5);
    plat::Format(buf, sizeof buf / sizeof buf[0], u"%hd %hhu %ld %I32d", 1, 2, 3, 4);
    plat::Format(nbuf, "%s %S %c %C %d", "n", u"w", 'c', u'w', 7);
    char16_t* runtime = buf;
    // RuntimeFormat defers the check to run time, so a non-literal format with any arguments
    // compiles. A bare pointer, as in CASE_runtime_pointer, does not.
    plat::Format(buf, plat::RuntimeFormat(runtime), 1, 2.0, "x");
#elif defined(CASE_int_for_string)
    plat::Format(buf, u"%s", 1);
#elif defined(CASE_narrow_for_wide_string)
    plat::Format(buf, u"%s", "narrow");
#elif defined(CASE_wide_for_narrow_string)
    plat::Format(buf, u"%S", u"wide");
#elif defined(CASE_int64_for_d)
    std::int64_t big = 1;
    plat::Format(buf, u"%d", big);
#elif defined(CASE_int_for_i64)
    plat::Format(buf, u"%I64d", 1);
#elif defined(CASE_size_t_for_u)
    std::size_t size = 3;
    plat::Format(buf, u"%u", size);
#elif defined(CASE_double_for_x)
    plat::Format(buf, u"%x", 1.0);
#elif defined(CASE_too_few)
    plat::Format(buf, u"%d %d", 1);
#elif defined(CASE_too_many)
    plat::Format(buf, u"%d", 1, 2);
#elif defined(CASE_star_not_int)
    // The star argument here is a double where an int is required.
    plat::Format(buf, u"%*d", 1.0, 2);
#elif defined(CASE_percent_n)
    int n = 0;
    plat::Format(buf, u"%n", &n);
#elif defined(CASE_bad_conversion)
    plat::Format(buf, u"%y", 1);
#elif defined(CASE_bad_size)
    plat::Format(buf, u"%hf", 1.0);
#elif defined(CASE_ends_inside)
    plat::Format(buf, u"abc %-5");
#elif defined(CASE_wchar_t_string)
    plat::Format(buf, u"%p", L"wide");
#elif defined(CASE_runtime_pointer)
    const char16_t* fmt = buf;
    plat::Format(buf, fmt, 1);
#elif defined(CASE_narrow_bad)
    plat::Format(nbuf, "%s", u"wide in a narrow %s");
#endif
}
