// The client directory fixture with the file check core and the text file registered in this
// program's registry, as the check client and download tests create them.
#pragma once

#include <iterator>

#include "factory_fixture.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/text_file.h"
#include "plat/module.h"
#include "update/check_client.h"

namespace kdrm_test {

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
