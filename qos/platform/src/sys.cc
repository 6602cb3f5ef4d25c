// System limits and the error tables.

#include "vos/sys.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vos/errno.h"
#include "vos_internal.h"

// Answers system queries from fixed tables and maps Windows error codes, HRESULTs and host errno
// values onto the layer's errno numbers. vos_sysconf and vos_pathconf index their tables from 1,
// so name 1 reads the first entry, and any name past the table's end gives EINVAL. The tty names
// cover only file descriptors 0, 1 and 2. vos_stack_size rounds a size up to a multiple of 4 after
// a bounds check.
long vos_sysconf(int name) {
    static constexpr long kValues[] = {65535, 64, 1000, -1, 0, 255, -1, 20, 3, 199009};
    if (name < 1 || name > 10) return vos_internal::Fail(vos_errno_values::kEinval);
    return kValues[name - 1];
}

long vos_pathconf(const char*, int name) {
    // The path is ignored; every path gets the same answers.
    static constexpr long kValues[] = {0, 1, 126, 126, 12, 0, 260, 512, -1};
    if (name < 1 || name > 9) return vos_internal::Fail(vos_errno_values::kEinval);
    return kValues[name - 1];
}

// The descriptor is ignored, exactly as the path is in vos_pathconf.
long vos_fpathconf(int, int name) { return vos_pathconf(nullptr, name); }

int vos_getpagesize() { return static_cast<int>(::sysconf(_SC_PAGESIZE)); }

const char* vos_ttyname(int fd) {
    if (fd == 0) return "CONIN$";
    if (fd == 1 || fd == 2) return "CONOUT$";
    vos_set_errno(vos_errno_values::kEnotty);
    return nullptr;
}

int vos_ttyname_r(int fd, char* buf, int length) {
    const char* name = vos_ttyname(fd);
    // Like the reentrant POSIX calls, this returns the error number itself rather than -1.
    if (name == nullptr) return vos_errno_values::kEnotty;
    // "CONIN$" has 6 characters, so the buffer length must be at least 7.
    if (buf == nullptr || length <= static_cast<int>(std::strlen(name))) {
        vos_set_errno(vos_errno_values::kErange);
        return vos_errno_values::kErange;
    }
    std::strcpy(buf, name);
    return 0;
}

int vos_platform_kind() { return 512; }

int vos_init() { return 0; }

int vos_cleanup() { return 0; }

int vos_errno_of_winerror(std::uint32_t code) {
    struct Row {
        int err;
        std::uint32_t codes[12];
    };
    // Each row: the errno and its Windows codes, ended by 0.
    static constexpr Row kRows[] = {
        {1, {82, 288}},
        {2, {2, 3, 123, 161}},
        {3, {1060}},
        {4, {104}},
        {5, {23, 110, 156, 205, 1117}},
        {6, {1006}},
        {9, {6}},
        {10, {128}},
        {11, {89, 164, 234, 2401, 2402, 2404}},
        {12, {8, 14, 111}},
        {13, {5, 32, 33}},
        {14, {487, 998, 1067}},
        {16, {129, 162, 170, 231, 535}},
        {17, {80, 183, 1073}},
        {18, {17}},
        {19, {15, 20, 1200}},
        {20, {267}},
        {22, {13, 53, 67, 87, 131, 206, 208, 209, 210, 230, 1008, 2202}},
        {23, {113}},
        {24, {4, 18}},
        {28, {39, 112, 1100, 1104, 1129}},
        {29, {1102, 1103}},
        {30, {19}},
        {32, {109, 232}},
        {36, {1131}},
        {39, {36}},
        {40, {50, 120}},
        {41, {145}},
        {56, {1}},
        {61, {38}},
        {64, {51}},
        {67, {2250}},
        {70, {233, 536}},
        {76, {52}},
        {123, {21}},
    };
    if (code == 0) return 0;
    for (const Row& r : kRows) {
        for (const std::uint32_t c : r.codes) {
            // Rows are zero-padded, so the first 0 ends a row's codes. For example, code 87
            // matches the row for 22.
            if (c == 0) break;
            if (c == code) return r.err;
        }
    }
    // An unknown code also gives 0, the same result as success.
    return 0;
}

int vos_errno_of_hresult(std::uint32_t hr) {
    switch (hr) {
        case 0: return 0;
        case 0x80070006u: return 9;
        case 0x8007000Eu: return 12;
        case 0x80070057u: return 22;
        case 0x80070005u: return 13;
        case 0x80004003u:
        case 0x80004004u: return 14;
        case 0x8000000Au: return 16;
        case 0x80004001u: return 40;
        case 0x80004002u: return 22;
        case 1u:
        case 0x80004005u:
        case 0x8000FFFFu: return 40;
        // Only the low 16 bits are looked up: 0x80070020 becomes 32, which maps to 13.
        default: return vos_errno_of_winerror(hr & 0xFFFFu);
    }
}

int vos_errno_of_native(int err) {
    switch (err) {
        case EDEADLK: return 36;
        case ENAMETOOLONG: return vos_errno_values::kEnametoolong;
        case ENOLCK: return 39;
        case ENOSYS: return vos_errno_values::kEnosys;
        case ENOTEMPTY: return 41;
        case EILSEQ: return 42;
        case ELOOP: return vos_errno_values::kEnosys;  // too many levels of links
        case EOPNOTSUPP: return vos_errno_values::kEopnotsupp;
        case ETIMEDOUT: return vos_errno_values::kEtimedout;
        default: return err;  // 1-34 are the same numbers in both
    }
}

long vos_stack_size(std::size_t size) {
    if (size > kVosStackMax) return vos_internal::Fail(vos_errno_values::kEnomem);
    // Rounds up to a multiple of 4: 13 becomes 16.
    return static_cast<long>((size + 3) & ~std::size_t{3});
}
