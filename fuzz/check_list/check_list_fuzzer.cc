// Check lists on any bytes: the whole file is parsed for both section keys.
//
// Checked on every input: nothing crashes or reads past its buffers; every name in the maps
// passes the name rules (relative, no climbing, fits its field), every digest is 32
// lower-case hexadecimal digits, every refused entry has a name that is not blank, every VFS
// key is its package, ":::" and a safe path, every package of the VFS map is in the package
// map with the parse value, and sizes and numbers are not negative. A parse that hands its
// entries to a sink with room for some of them gives, sink and parser together, the entries
// of a parse without one, in the same order, and the same refusals. The same bytes read in
// blocks of a size the input chooses (the file check's way, CheckListBlocks) parse alike,
// and every byte reaches the block sink once, in order.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_component.h"
#include "framework/component_ids.h"
#include "framework/log_client.h"
#include "framework/registry.h"
#include "framework/string_helpers.h"
#include "framework/module_exports.h"
#include "framework/text_file.h"
#include "plat/module.h"
#include "plat/path.h"
#include "temp_client.h"
#include "update/check_list.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Takes log lines without a log component (creating one per line would load the factory).
class NullLog : public kdrm_test::FakeComponent<ILogService, CID_LOG> {
public:
    std::int32_t Write(std::int32_t, std::int32_t, const char16_t* text) override {
        Check(text != nullptr);
        return 1;
    }
};

struct Harness {
    ITextFile* file = nullptr;
    std::string hostPath;
    NullLog log;

    Harness() {
        static constexpr ComponentClass kClasses[] = {ComponentClassOf<CTextFile>(CID_TEXT_FILE)};
        ModuleProcessAttach(plat::GetModuleHandle(nullptr));
        RegisterComponentClasses(kClasses, 1);
        file = static_cast<ITextFile*>(CreateComponent(CID_TEXT_FILE, 0));
        Check(file != nullptr);
        ExchangeLogService(&log);
        // Drive F:, removed at exit (the harness itself lives on).
        static const kdrm_test::TempClientRoot root(u'F', "cl");
        Check(root.ok());
        hostPath = root.Host("check.lst");
    }

    void Write(const std::uint8_t* data, size_t size) const {
        const int fd = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Check(fd >= 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            Check(n > 0);
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
};

Harness& GetHarness() {
    static Harness* harness = new Harness();
    return *harness;
}

bool Safe(const std::u16string& name) {
    return IsCheckListNameSafe(name.c_str(), nullptr) == 1 &&
           name.find(u'\0') == std::u16string::npos;
}

bool Digest(const std::u16string& md5) {
    if (md5.size() != static_cast<size_t>(kCheckListDigestLength)) return false;
    for (char16_t c : md5) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

void CheckMaps(const CParseList& parser, std::int32_t value) {
    CheckFileMap check;
    parser.GetCheckFileMap(&check);
    for (const auto& [path, md5] : check) Check(Safe(path) && Digest(md5));
    if (value == kCheckListStatusError) Check(check.empty());

    VFSFileMap vfs;
    VFSPackageMap packages;
    parser.GetVFSFileMap(&vfs, nullptr);
    for (const auto& [key, info] : vfs) {
        Check(Safe(info.package) && Digest(info.md5) && info.size >= 0);
        const std::u16string prefix = info.package + kVFSKeySeparator;
        Check(key.compare(0, prefix.size(), prefix) == 0);
        Check(Safe(key.substr(prefix.size())));
        packages[info.package] = -2;
    }
    parser.GetVFSFileMap(nullptr, &packages);
    for (const auto& [package, got] : packages) Check(got == value);

    // Refused entries are handed on under a name a caller can report: never a blank one.
    std::vector<std::u16string> refused;
    parser.GetRefusedEntries(&refused);
    Check(refused.size() <= static_cast<size_t>(parser.GetRefusedLineCount()));
    for (const std::u16string& name : refused) Check(IsBlankText(name.c_str()) == 0);

    ChunkFileMap chunks;
    parser.GetChunkFileMap(&chunks);
    for (const auto& [name, info] : chunks) {
        Check(Safe(name) && Safe(info.secondName) && Digest(info.md5));
        Check(info.first >= 0 && info.second >= 0 && info.reserved == 0);
    }
}

// Takes the first `room` entries, as copies.
class Sink final : public ICheckEntrySink {
public:
    explicit Sink(size_t room) : m_room(room) {}
    bool OnCheckEntry(std::u16string_view path, std::u16string_view md5,
                      std::int32_t size) override {
        Check(Safe(std::u16string(path)) && Digest(std::u16string(md5)));
        if (taken.size() >= m_room) return false;
        taken.push_back({std::u16string(path), std::u16string(md5), size});
        return true;
    }
    void OnRefusedEntry() override {}

    struct Taken {
        std::u16string path;
        std::u16string md5;
        std::int32_t size;
    };
    std::vector<Taken> taken;

private:
    size_t m_room;
};

std::u16string Line(std::u16string_view path, std::u16string_view md5, std::int32_t size) {
    const std::string number = std::to_string(size);
    std::u16string line(path);
    line += u'|';
    line += md5;
    line += u'|';
    line.append(number.begin(), number.end());
    return line;
}

// Every entry of the last parse in file order: the sink's, then the parser's own.
std::vector<std::u16string> Listed(CParseList& parser, const Sink* sink) {
    std::vector<std::u16string> out;
    if (sink != nullptr) {
        for (const Sink::Taken& t : sink->taken) out.push_back(Line(t.path, t.md5, t.size));
    }
    std::u16string text;
    std::vector<CParseList::ListedEntry> entries;
    parser.TakeListedEntries(&text, &entries);
    const std::u16string_view all = text;
    for (const CParseList::ListedEntry& e : entries) {
        out.push_back(Line(all.substr(e.at, e.length),
                           all.substr(e.at + e.length, kCheckListDigestLength), e.size));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    Harness& h = GetHarness();
    h.Write(data, size);
    CParseList parser(h.file);
    const std::int32_t value = size > 0 && (data[0] & 1) != 0 ? kCheckListStatusError : 1;
    const int result =
        parser.ParseCheckList(u"F:", u"check.lst", kCheckListSectionKey, value);
    Check(result == 0 || result == 1);
    CheckMaps(parser, value);
    Check(parser.ParseCheckList(u"F:", u"check.lst", kAutoCheckSectionKey, 0) >= 0);
    CheckMaps(parser, 0);

    // The same parse with a sink that has room for some entries.
    if (value != kCheckListStatusError) {
        Check(parser.ParseCheckList(u"F:", u"check.lst", kCheckListSectionKey, value) == result);
        std::vector<std::u16string> refusedAlone;
        parser.GetRefusedEntries(&refusedAlone);
        const std::vector<std::u16string> alone = Listed(parser, nullptr);
        Sink sink(size > 1 ? data[1] % 8 : 0);
        parser.SetEntrySink(&sink);
        Check(parser.ParseCheckList(u"F:", u"check.lst", kCheckListSectionKey, value) == result);
        parser.SetEntrySink(nullptr);
        std::vector<std::u16string> refused;
        parser.GetRefusedEntries(&refused);
        Check(refused == refusedAlone);
        Check(Listed(parser, &sink) == alone);

        const std::size_t block =
            size > 2 ? ((data[2] & 0x80) != 0 ? CheckListBlocks::kBlockBytes : 1 + data[2] % 64)
                     : 1;
        const std::size_t most = size > 3 ? 1 + data[3] % 97 : block;  // reads may come short
        std::size_t at = 0;
        std::string seen;
        CheckListBlocks blocks(
            [&](std::uint8_t* buffer, std::size_t capacity) -> std::int64_t {
                const std::size_t n = std::min({capacity, most, size - at});
                if (n > 0) std::memcpy(buffer, data + at, n);
                at += n;
                return static_cast<std::int64_t>(n);
            },
            [&](const std::uint8_t* bytes, std::size_t n) {
                seen.append(reinterpret_cast<const char*>(bytes), n);
                return true;
            },
            block);
        CParseList fromBlocks(nullptr);
        Check(fromBlocks.ParseCheckListLines(&blocks, kCheckListSectionKey, value) == result);
        std::vector<std::u16string> refusedInBlocks;
        fromBlocks.GetRefusedEntries(&refusedInBlocks);
        Check(refusedInBlocks == refusedAlone);
        Check(Listed(fromBlocks, nullptr) == alone);
        Check(blocks.Drain());
        Check(seen.size() == size && (size == 0 || std::memcmp(seen.data(), data, size) == 0));
    }
    return 0;
}
