// kdrm-qos-host: a small host that runs the quality-of-service reporter on a client
// directory. The reporter reaches the factory module that the client's framework ini
// ("Vabel.ini") names, as every smart pointer does, for the configuration, the log and the
// XML document. The host then: Initialize; the slots its arguments set; prints every slot;
// StartReportSynchronize (the reports go to the server of [VQosCfg] dns and port); prints
// whether a client was made and how many reports were queued.
//
// Usage: kdrm-qos-host <client directory> [--int SLOT,INDEX,VALUE]... [--string SLOT,INDEX,TEXT]...
// Exit code: 0 when the reports were handed to a client, 1 when none could be made or the
// host could not run, 2 for a usage error.
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plat/codepage.h"
#include "plat/path.h"
#include "reporter/qos.h"

namespace {

struct SlotValue {
    bool isInt;
    int slot;
    int index;
    std::string value;
};

std::string U8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value();
}

// The whole text as a decimal number; false for an empty text or one with other characters.
bool ParseNumber(const std::string& text, int* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

// "SLOT,INDEX,VALUE": false when the numbers are missing or not numbers.
bool ParseSlotValue(const char* text, bool isInt, SlotValue* out) {
    const std::string s = text;
    const std::size_t a = s.find(',');
    const std::size_t b = a == std::string::npos ? a : s.find(',', a + 1);
    if (b == std::string::npos) return false;
    out->value = s.substr(b + 1);
    out->isInt = isInt;
    int number = 0;
    return ParseNumber(s.substr(0, a), &out->slot) &&
           ParseNumber(s.substr(a + 1, b - a - 1), &out->index) &&
           (!isInt || ParseNumber(out->value, &number));
}

void PrintSlots(qos_reporter::CQos& qos) {
    for (int slot = 0; slot < qos_reporter::kQosSlotCount; ++slot) {
        printf("slot %d:", slot);
        for (int i = 0; i < QOS_CS_ADINFO_MAX_INT; ++i) {
            std::int32_t value = 0;
            qos.GetInt(i, &value, slot);
            if (value != 0) printf(" int[%d]=%d", i, value);
        }
        printf("\n");
        for (int i = 0; i < QOS_CS_ADINFO_MAX_STR; ++i) {
            char16_t text[260] = {};
            qos.GetString(i, text, 260, slot);
            if (text[0] != 0) printf("  string[%d]=\"%s\"\n", i, U8(text).c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* clientDir = nullptr;
    std::vector<SlotValue> values;
    for (int i = 1; i < argc; ++i) {
        const bool isInt = std::strcmp(argv[i], "--int") == 0;
        if ((isInt || std::strcmp(argv[i], "--string") == 0) && i + 1 < argc) {
            SlotValue v;
            if (!ParseSlotValue(argv[++i], isInt, &v)) {
                clientDir = nullptr;
                break;
            }
            values.push_back(v);
        } else if (clientDir == nullptr && argv[i][0] != '-') {
            clientDir = argv[i];
        } else {
            clientDir = nullptr;
            break;
        }
    }
    if (clientDir == nullptr) {
        fprintf(stderr,
                "usage: %s <client directory> [--int SLOT,INDEX,VALUE]... "
                "[--string SLOT,INDEX,TEXT]...\n",
                argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::u16string dir;
    if (!plat::HostPathToWindows(clientDir, &dir) || !plat::SetExecutableDirectory(dir)) {
        fprintf(stderr, "kdrm-qos-host: %s is on no mapped drive\n", clientDir);
        return 1;
    }
    printf("client directory: %s\n", U8(dir).c_str());

    int code = 1;
    {
        auto qos = std::make_unique<qos_reporter::CQos>();
        const int initialized = qos->Initialize();
        printf("Initialize -> %d, GUID \"%s\"\n", initialized, U8(qos->GetGuid()).c_str());
        for (const SlotValue& v : values) {
            int result = 0;
            if (v.isInt) {
                result = qos->SetInt(v.index, std::atoi(v.value.c_str()), v.slot);
            } else {
                const std::u16string text =
                    plat::Utf8ToUtf16(v.value, plat::ConvertMode::kSubstitute).value();
                result = qos->SetString(v.index, text.c_str(), v.slot);
            }
            printf("set slot %d %s %d = \"%s\" -> %d\n", v.slot, v.isInt ? "int" : "string",
                   v.index, v.value.c_str(), result);
        }
        PrintSlots(*qos);
        printf("StartReportSynchronize ...\n");
        qos->StartReportSynchronize();
        printf("client %s, %d report(s) queued and sent\n",
               qos->handle() != nullptr ? "made" : "not made", qos->queueCount());
        code = qos->handle() != nullptr ? 0 : 1;
    }
    return code;
}
