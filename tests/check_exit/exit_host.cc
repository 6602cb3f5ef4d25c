// A host of the file check that ends at a chosen stage of the check's set-up without
// releasing the component, as a host closed at any moment does:
//
//   check_exit_host ROOT LIST_NAME LIST_MD5 STAGE
//
// STAGE: "made" (the component made), "params" (SetParams), "autolist" (CheckAutoListFile:
// the list's digest, and its check begun), "checked" (Check(0) too). ROOT is the host folder
// of the game; the client directory is ROOT/client. Built twice: loading libkdrm.so from the
// client directory as the launcher does, and linked with it at start (KDRM_EXIT_HOST_LINKED).
// Exits 0 once the stage is done, 1 when the stage cannot be reached.
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/module_exports.h"
#include "plat/module.h"
#include "plat/path.h"
#include "update/check_client.h"

namespace {

std::u16string Wide(const char* text) {
    return std::u16string(text, text + std::strlen(text));
}

PFN_CreateComponent CreateEntry() {
#ifdef KDRM_EXIT_HOST_LINKED
    return &CreateComponent;
#else
    const plat::HMODULE library = plat::LoadLibrary(u"libkdrm.so");
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load libkdrm.so: %s\n", plat::LastModuleLoadMessage().c_str());
        return nullptr;
    }
    return reinterpret_cast<PFN_CreateComponent>(
        plat::GetProcAddress(library, kExportNames[kOrdinalCreateComponent]));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ROOT LIST_NAME LIST_MD5 made|params|autolist|checked\n",
                     argv[0]);
        return 2;
    }
    const std::string stage = argv[4];
    plat::SetDriveMapping(u'F', argv[1]);
    plat::SetExecutableDirectory(u"F:\\client");
    const PFN_CreateComponent create = CreateEntry();
    auto* check = create != nullptr ? reinterpret_cast<ICheckClient*>(create(CID_CHECK_CORE, 0))
                                    : nullptr;
    if (check == nullptr) {
        std::fprintf(stderr, "no file check component\n");
        return 1;
    }
    if (stage == "made") return 0;
    const std::u16string url = u"http://127.0.0.1/" + Wide(argv[2]);
    if (check->SetParams(1, url.c_str(), Wide(argv[3]).c_str(), u"http://127.0.0.1/repair.exe",
                         u"00000000000000000000000000000000") != 1) {
        std::fprintf(stderr, "SetParams refused\n");
        return 1;
    }
    if (stage == "params") return 0;
    if (check->CheckAutoListFile() != 1) {
        std::fprintf(stderr, "the list's digest differs\n");
        return 1;
    }
    if (stage == "autolist") return 0;
    check->Check(0);
    return stage == "checked" ? 0 : 2;
}
