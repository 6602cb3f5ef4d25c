// The handle's lifecycle, the version text and the error texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/wipe.h"
#include "vsig_internal.h"

namespace {

// Indexed by the low 16 bits of an error code minus 0x400, so the 21 entries cover 0x400 through
// 0x414.
const char* const kErrorTexts[] = {
    "No error",
    "Invalid paramter",
    "Out of memory",
    "Configuration error",
    "Signature timeout",
    "Can not decrypt login signature",
    "Can not acquire Vas-key when decrypting login signature",
    "Vas-key error when decrypting login signature",
    "Parameter error when decrypting login signature",
    "Unknow error when decrypting login signature",
    "Fail to authenticate KX number",
    "Login signature timeout with timeout-value in configure file",
    "Fail to authenticate client IP",
    "Fail to authenticate service ID",
    "Fail to authenticate client version",
    "Don't connection netbar server",
    "Can not decrypt netbar signature",
    "Pls invoke vsigapi_checkLogin firstly befor invoking vsigapi_get_status",
    "The vsigapi handler is illegal",
    "Fail to encrypt testing signature",
    "Configuration file no exist",
};

void FreeHandle(VsigHandle* h) {
    vsigapi_close_log(h);
    // The log is closed before the wipe, because the wipe also clears the stream pointer the close
    // needs.
    plat::Wipe(h, sizeof *h);  // the keys leave no copy in freed memory
    std::free(h);
}

}  // namespace

int vsigapi_init(VsigHandle** handle, const char* config_path) {
    if (handle == nullptr || config_path == nullptr) return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    *handle = nullptr;
    // The file is opened only to tell a missing configuration apart from a bad one, and it is
    // closed before loading.
    std::FILE* f = vsig_open_config(config_path);
    if (f == nullptr) return vsigapi_code(VSIGAPI_ERROR_CONFIG_NOT_EXIST);
    std::fclose(f);
    // calloc gives the zero-filled handle vsigapi_load_config expects.
    auto* h = static_cast<VsigHandle*>(std::calloc(1, sizeof(VsigHandle)));
    if (h == nullptr) return vsigapi_code(VSIGAPI_ERROR_NO_MEMORY);
    const int rc = vsigapi_load_config(h, config_path);
    // Any load failure is reported as the general configuration error, whatever code the load
    // returned.
    if (rc != 0) {
        FreeHandle(h);
        return vsigapi_code(VSIGAPI_ERROR_CONFIG);
    }
    *handle = h;
    return 0;
}

int vsigapi_destroy(VsigHandle** handle) {
    // A null handle, or one already destroyed and nulled, is a no-op returning 0; a handle without
    // the magic is left alone.
    if (handle == nullptr || *handle == nullptr) return 0;
    if ((*handle)->magic != kVsigMagic) return vsigapi_code(VSIGAPI_ERROR_ILLEGAL_HANDLE);
    FreeHandle(*handle);
    *handle = nullptr;
    return 0;
}

int vsigapi_reload(VsigHandle** handle, const char* config_path) {
    if (handle == nullptr || *handle == nullptr || config_path == nullptr)
        return vsigapi_code(VSIGAPI_ERROR_INVALID_PARAM);
    // The new handle is built first and the old one is destroyed only on success, so a failed
    // reload leaves the caller's handle in use.
    VsigHandle* fresh = nullptr;
    const int rc = vsigapi_init(&fresh, config_path);
    if (rc != 0) {
        VSIG_LOG(*handle, kVsigLogWarning, "Fail to reload %s", config_path);
        // vsigapi_init leaves fresh null on failure, so this destroy sees null and returns 0.
        vsigapi_destroy(&fresh);
        return rc;
    }
    vsigapi_destroy(handle);
    *handle = fresh;
    return 0;
}

const char* vsigapi_get_version(const VsigHandle* handle) {
    // Every call writes the same static buffer, so the returned text holds only until the next
    // call.
    static char version[192];
    if (handle == nullptr || handle->magic != kVsigMagic) return nullptr;
    if (handle->game_name[0] == '\0')
        std::snprintf(version, sizeof version, "vsigapi %s 0X%X signature format, build at %s-%s.",
                      "1.5", handle->protocol, "Feb 21 2012", "10:18:56");
    else
        std::snprintf(version, sizeof version,
                      "vsigapi %s 0X%X signature format, build at %s-%s for %s.", "1.5",
                      handle->protocol, "Feb 21 2012", "10:18:56", handle->game_name);
    return version;
}

const char* vsigapi_get_errstr(int code) {
    // Zero and all positive codes read "No error". For a negative code whose low 16 bits are
    // 0x403, the index is 3, "Configuration error".
    if (code >= 0) return kErrorTexts[0];
    const unsigned low = static_cast<unsigned>(code) & 0xFFFFu;
    if (low >= 0x400 && low <= 0x414) return kErrorTexts[low - 0x400];
    return "Unknow error";
}
