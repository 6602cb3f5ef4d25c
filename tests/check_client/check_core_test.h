// The client directory fixture with the file check core and the text file registered in this
// program's registry, as the check client and download tests create them.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

#include "factory_fixture.h"
#include "framework/component_impl.h"
#include "framework/file_hash.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/text_file.h"
#include "plat/module.h"
#include "update/check_client.h"

namespace kdrm_test {

// A digest as the check list writes it: lower-case hexadecimal.
inline std::string Hex(const std::uint8_t* digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < kFileHashDigestBytes; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

class CheckCoreTest : public ClientDirTest {
protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            static constexpr ComponentClass kClasses[] = {
                ComponentClass{CID_CHECK_CORE, &CreateCheckcore},
                ComponentClassOf<CTextFile>(CID_TEXT_FILE)};
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            RegisterComponentClasses(kClasses, std::size(kClasses));
            return true;
        }();
        (void)registered;
    }
};

}  // namespace kdrm_test
