// kdrm-update-tree: builds the update server's served tree and its manifest from folders.
//
//   kdrm-update-tree --out <tree>
//       [--branch <id> <folder> <version> <name>] ...   one per branch
//       [--demo <id> <text>]                            display version of a branch
//       [--launcher <folder>] [--checklist <file>] [--repairtool <file>]
//       [--checkflags <n>] [--kind <n>] [--predownload <text>]
//
// Prints one line per branch and the manifest's path.
#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "update_tree.h"

namespace {

// Every argument error ends in this function, so a bad command line exits with status 2, apart
// from status 1 for a build that fails.
int Usage(const char* self) {
    fprintf(
        stderr,
        "usage: %s --out <tree> [--branch <id> <folder> <version> <name>]... [--demo <id> <text>]\n"
        "       [--launcher <folder>] [--checklist <file>] [--repairtool <file>]\n"
        "       [--checkflags <n>] [--kind <n>] [--predownload <text>]\n",
        self);
    return 2;
}

// Accepts only a whole decimal number in 0..0x7FFFFFFF and leaves *out untouched otherwise. For
// example, "12" gives 12, "12x" fails because end stops at 'x', "" fails because end equals text,
// and "-1" fails the range test. strtol also skips leading blanks and a '+' sign, so " 7" parses.
bool Number(const char* text, std::int32_t* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Negative values are refused, so --checkflags can never ask for the automatic -1; only
    // leaving the option out does that.
    if (end == text || *end != 0 || v < 0 || v > 0x7FFFFFFF) return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    update_tree::TreeSource source;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // True when at least n more arguments follow the current one. With argc 3 and i 1, need(1)
        // holds and need(2) does not. An option that lacks its values falls through to the final
        // else and prints the usage text.
        auto need = [&](int n) { return i + n < argc; };
        if (a == "--out" && need(1)) {
            out = argv[++i];
        } else if (a == "--branch" && need(4)) {
            update_tree::BranchSource b;
            // Branch ids must be positive: Number already refuses negatives, and 0 is refused
            // here.
            if (!Number(argv[i + 1], &b.id) || b.id == 0) return Usage(argv[0]);
            b.folder = argv[i + 2];
            b.version = argv[i + 3];
            b.name = argv[i + 4];
            i += 4;
            // A repeated id is pushed again; BuildTree then rebuilds the same branch<N> folder and
            // the later entry replaces the earlier one in the manifest.
            source.branches.push_back(b);
        } else if (a == "--demo" && need(2)) {
            std::int32_t id = 0;
            if (!Number(argv[i + 1], &id)) return Usage(argv[0]);
            // --demo only reaches branches given before it. An id with no such branch yet is
            // dropped without a word, and every earlier branch with that id gets the text.
            for (auto& b : source.branches) {
                if (b.id == id) b.demo = argv[i + 2];
            }
            i += 2;
        } else if (a == "--launcher" && need(1)) {
            source.launcherFolder = argv[++i];
        } else if (a == "--checklist" && need(1)) {
            source.checkList = argv[++i];
        } else if (a == "--repairtool" && need(1)) {
            source.repairTool = argv[++i];
        } else if (a == "--checkflags" && need(1)) {
            if (!Number(argv[++i], &source.checkFlags)) return Usage(argv[0]);
        } else if (a == "--kind" && need(1)) {
            if (!Number(argv[++i], &source.kind)) return Usage(argv[0]);
        } else if (a == "--predownload" && need(1)) {
            source.preDownload = argv[++i];
        } else {
            return Usage(argv[0]);
        }
    }
    // --out is the only required option; without it nothing is built.
    if (out.empty()) return Usage(argv[0]);
    dlengine::Manifest manifest;
    std::string error;
    if (!update_tree::BuildTree(source, out, &manifest, &error)) {
        fprintf(stderr, "kdrm-update-tree: %s\n", error.c_str());
        return 1;
    }
    // One line per manifest branch, in the order the manifest's branch map iterates, with the
    // total bytes summed in 64 bits over its files.
    for (const auto& [id, b] : manifest.branches) {
        std::uint64_t bytes = 0;
        for (const auto& f : b.files) bytes += f.size;
        printf("branch %d \"%s\" version %s: %zu files, %llu bytes\n", id, b.name.c_str(),
               b.version.c_str(), b.files.size(), static_cast<unsigned long long>(bytes));
    }
    // The launcher line is printed only when a launcher folder produced at least one file.
    if (!manifest.launcher.empty()) printf("launcher: %zu files\n", manifest.launcher.size());
    printf("manifest %s/manifest.ini\n", out.c_str());
    return 0;
}
