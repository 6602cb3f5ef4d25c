// The web picture verification page's answer.
#include "login/new_pic_answer.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pic_answer_reader.h"
#include "plat/codepage.h"
#include "plat/debug.h"

namespace {

#ifdef KDRM_PIC_ANSWER_OBJECT
// The reader's object (it needs JsonCpp), carried here and loaded from a memory file at the
// first answer: nothing to install beside the library, and no start loads JsonCpp.
extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char kdrm_pic_answer_object[];
__attribute__((visibility("hidden"))) extern const unsigned char kdrm_pic_answer_object_end[];
}
__asm__(".pushsection .rodata\n"
        ".balign 64\n"
        ".globl kdrm_pic_answer_object\n"
        ".hidden kdrm_pic_answer_object\n"
        "kdrm_pic_answer_object:\n"
        ".incbin \"" KDRM_PIC_ANSWER_OBJECT "\"\n"
        ".globl kdrm_pic_answer_object_end\n"
        ".hidden kdrm_pic_answer_object_end\n"
        "kdrm_pic_answer_object_end:\n"
        ".popsection\n");

void* OpenReaderObject(std::string* why) {
    const int file = memfd_create("kdrm-pic-answer", MFD_CLOEXEC);
    if (file < 0) {
        *why = std::string("no memory file (") + std::strerror(errno) + ")";
        return nullptr;
    }
    const unsigned char* at = kdrm_pic_answer_object;
    while (at < kdrm_pic_answer_object_end) {
        const ssize_t wrote = write(file, at, static_cast<std::size_t>(kdrm_pic_answer_object_end - at));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            *why = std::string("the memory file takes no more (") + std::strerror(errno) + ")";
            close(file);
            return nullptr;
        }
        at += wrote;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", file);
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *why = std::string("cannot load it (") + (reason != nullptr ? reason : "?") + ")";
    }
    close(file);  // a loaded object keeps its mapping
    return handle;
}

PicAnswerReader LoadReader() {
    std::string why;
    void* handle = OpenReaderObject(&why);
    void* reader = handle != nullptr ? dlsym(handle, kPicAnswerReaderName) : nullptr;
    if (handle != nullptr && reader == nullptr) {
        why = "its object has no reader";
        dlclose(handle);
    }
    if (reader == nullptr) {
        plat::OutputDebugString(("picture answer: " + why + "\n").c_str());
        return nullptr;
    }
    return reinterpret_cast<PicAnswerReader>(reader);
}

// Loaded once, kept for the process's life.
PicAnswerReader Reader() {
    static const PicAnswerReader reader = LoadReader();
    return reader;
}
#else
// Built with the reader linked in (the fuzz target).
PicAnswerReader Reader() { return &KdrmReadPicAnswer; }
#endif

}  // namespace

std::int32_t ParseNewPicAnswer(std::u16string_view text, std::string* ticket,
                               std::string* randstr) {
    ticket->clear();
    randstr->clear();
    std::string utf8;
    if (text.size() < kNewPicAnswerBytes) {
        utf8 = plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or(std::string());
        if (utf8.size() >= kNewPicAnswerBytes) utf8.clear();
    }
    const PicAnswerReader reader = Reader();
    if (reader == nullptr) return kNewPicAnswerNotJson;
    const std::int32_t result = reader(utf8.data(), utf8.size(), ticket, randstr);
    if (result != kNewPicAnswerOk) {
        ticket->clear();
        randstr->clear();
    }
    return result;
}
