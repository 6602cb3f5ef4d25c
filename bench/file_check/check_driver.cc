// The file check as a launch does it, as one process: loads libkdrm.so from the client
// directory, makes its file check component (which loads the factory module VabFact.dll for
// the MD5 component and the configuration), checks the list's own digest and checks the
// files once, list parse included. Prints the broken path or "intact", then how many listed
// files the factory module's MD5 component hashed for it ("hashed N"; the list's own digest
// is no file hash of that component).
//
//   file_check_driver ROOT LIST_NAME LIST_MD5
//
// ROOT is the host folder of the game (the list lies in it); the client directory is
// ROOT/client (libkdrm.so, VabFact.dll, Vabel.ini, config/commonconfig.cfg).
#include <cstdio>
#include <string>

#include "framework/component_factory.h"
#include "framework/module_exports.h"
#include "plat/module.h"
#include "plat/path.h"
#include "update/check_client.h"
#include "vabfact/hash.h"

namespace {

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ROOT LIST_NAME LIST_MD5\n", argv[0]);
        return 2;
    }
    plat::SetDriveMapping(u'F', argv[1]);
    plat::SetExecutableDirectory(u"F:\\client");
    const plat::HMODULE library = plat::LoadLibrary(u"libkdrm.so");
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load libkdrm.so: %s\n", plat::LastModuleLoadMessage().c_str());
        return 1;
    }
    auto create = reinterpret_cast<PFN_CreateComponent>(
        plat::GetProcAddress(library, kExportNames[kOrdinalCreateComponent]));
    auto* check = create != nullptr ? reinterpret_cast<ICheckClient*>(create(CID_CHECK_CORE, 0))
                                    : nullptr;
    // The factory module is loaded by now (the check component made it): its count of file
    // hashes before the check.
    IVabFactHashControl* hashes = nullptr;
    if (const plat::HMODULE factory = plat::GetModuleHandle(u"VabFact.dll")) {
        if (auto control = reinterpret_cast<PFN_VabFactHashControl>(
                plat::GetProcAddress(factory, kVabFactHashControlExport))) {
            hashes = control();
        }
    }
    const long long before = hashes != nullptr ? hashes->GetFileHashCount() : 0;
    const std::u16string url = u"http://127.0.0.1/" + Wide(argv[2]);
    if (check == nullptr ||
        check->SetParams(1, url.c_str(), Wide(argv[3]).c_str(), u"http://127.0.0.1/repair.exe",
                         u"00000000000000000000000000000000") != 1 ||
        check->CheckAutoListFile() != 1) {
        std::fprintf(stderr, "the file check cannot be set up\n");
        return 1;
    }
    const char16_t* broken = check->Check(0);
    std::printf("%s\n", broken != nullptr ? Narrow(broken).c_str() : "intact");
    if (hashes != nullptr) std::printf("hashed %lld\n", hashes->GetFileHashCount() - before);
    return 0;
}
