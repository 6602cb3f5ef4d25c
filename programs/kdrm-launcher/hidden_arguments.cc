#include "hidden_arguments.h"

#include <cstring>

#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/wipe.h"

namespace launcher {

std::vector<std::string> KeepAndHideArguments(int argc, char** argv) {
    std::vector<std::string> kept;
    std::vector<std::u16string> words;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        kept.emplace_back(argv[i]);
        words.push_back(plat::Utf8ToUtf16(argv[i], plat::ConvertMode::kSubstitute).value());
    }
    plat::SetCommandLine(plat::JoinCommandLine(words));
    for (std::u16string& word : words) plat::Wipe(word);
    // The strings lie one after another in the area the kernel reads; zeros between them
    // read as empty arguments, and the area keeps its final zero, so nothing else is shown.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        plat::Wipe(argv[i], std::strlen(argv[i]));
    }
    return kept;
}

}  // namespace launcher
