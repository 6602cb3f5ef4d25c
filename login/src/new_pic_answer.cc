// The web picture verification page's answer.
#include "login/new_pic_answer.h"

#include <cstddef>

#include "pic_answer_object.h"
#include "pic_answer_reader.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/module.h"

namespace {

#ifdef KDRM_PIC_ANSWER_OBJECT
// The reader's object (it needs JsonCpp), carried inside the library and loaded from memory
// at the first answer: nothing to install beside the library, and no start loads JsonCpp.
PicAnswerReader LoadReader() {
    std::string why;
    const auto size = static_cast<std::size_t>(kdrm_pic_answer_object_end - kdrm_pic_answer_object);
    plat::HMODULE object = plat::LoadLibraryFromMemory(kdrm_pic_answer_object, size,
                                                       u"kdrm-pic-answer.so");
    plat::FARPROC reader =
        object != nullptr ? plat::GetProcAddress(object, kPicAnswerReaderName) : nullptr;
    if (object == nullptr) {
        why = "cannot load it (" + plat::LastModuleLoadMessage() + ")";
    } else if (reader == nullptr) {
        why = "its object has no reader";
        plat::FreeLibrary(object);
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
