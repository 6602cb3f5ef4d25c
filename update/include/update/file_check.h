// The check of listed files against their MD5 digests, spread over worker threads.
//
// The result is exactly that of the plain walk in ascending order of the relative paths
// (code units): the first file whose digest differs from the expected one, where a missing
// file's digest is all zero (so a missing file is broken unless its expected digest is all
// zero) and a directory of the listed name counts as present (its hash fails: digest zero).
// The entries may come in any order, as the list gives them: of a path listed more than once
// the last entry counts. So the list needs no sort: the workers compare paths only with the
// first broken one found so far.
//
// How: each worker opens the list's folder once (a handle of its own: the platform's look-ups
// of one handle from several threads wait for one another) and looks each listed name up
// relative to it, in its exact spelling first (the components are searched without regard to
// case only when that names nothing). The calling thread takes the files the list gives as 4
// MiB or less in list order, so that an early missing or broken file is met at once; the other
// workers take the large ones, largest first by the size the list gives (so that none is left
// alone at the end), and then help with the others; the calling thread takes the large ones
// left when it runs out. One worker therefore checks the small files before the large ones. A
// worker's hash is also its presence check: the hasher's one open of the name (never waiting: a
// FIFO or device is refused, as a folder is) says whether it is there, so a missing or
// unreadable file hashes as zero without a look-up of its own. The smallest broken index found
// so far is shared: a worker skips a file after it and abandons one it is hashing when an
// earlier broken file turns up. A name that cannot be looked up below the folder (a ".." above
// it) is hashed by its whole path, as the plain walk does.
//
// FileCheckStream does the same check while the list is still read: the entries come one by
// one, the workers start with the first, and the calling thread joins them after the last.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/file_hash.h"

struct FileCheckEntry {
    // As listed; the text belongs to whoever made the entries and outlives the check.
    std::u16string_view relativePath;
    std::uint8_t expected[kFileHashDigestBytes] = {};
    // The size the list gives (-1: none). It only orders the work; the answer never depends
    // on it.
    std::int64_t listedSize = -1;
};

struct FileCheckResult {
    int brokenIndex = -1;  // index into the entries, -1 when every file is intact
    std::uint8_t digest[kFileHashDigestBytes] = {};  // the broken file's digest
    std::int64_t filesHashed = 0;  // hashes that ran to their end (failed ones included)
};

// The order in which the workers take the entries: the indexes of those listed above 4 MiB,
// largest first, then the others in list order. Made once for a list that is checked again.
std::vector<int> FileCheckOrder(const std::vector<FileCheckEntry>& entries);

// Checks entries (in any order) below folder ("folder\relative path"), with one
// worker per hasher; hashers[i] belongs to worker i and may be null (its files then hash as
// zero). A path that does not fit 520 characters counts as missing. `order` is
// FileCheckOrder(entries) (null: made here). Runs on the calling thread when there is one
// hasher; returns after every worker has ended. Nothing is allocated per file.
FileCheckResult CheckFilesInParallel(const std::u16string& folder,
                                     const std::vector<FileCheckEntry>& entries,
                                     const std::vector<IFileHash*>& hashers,
                                     const std::vector<int>* order = nullptr);

class FileCheckWork;

// The same check on entries handed in one by one while the list is still read, so that the
// hashing starts with the list's first entries instead of after its last. The workers but the
// calling thread start at once and wait for entries; one of them takes the small files in
// list order, the others the large ones as they come. The calling thread adds the entries,
// then joins the workers in Finish. The result is the same as CheckFilesInParallel's on the
// entries added, in that order.
class FileCheckStream {
public:
    // Room for `entries` entries whose paths take `units` code units in all, a terminator
    // after each included (Add refuses more); hashers as for CheckFilesInParallel, one worker
    // each (no more than `entries`). The hashers outlive the stream.
    FileCheckStream(const std::u16string& folder, const std::vector<IFileHash*>& hashers,
                    std::size_t entries, std::size_t units);
    // Stops and joins the workers when neither Finish nor Stop was called.
    ~FileCheckStream();
    FileCheckStream(const FileCheckStream&) = delete;
    FileCheckStream& operator=(const FileCheckStream&) = delete;

    // On the thread that made the stream; the path is copied. False when there is no room
    // left or the stream ended: the entry is not checked.
    bool Add(std::u16string_view path, const std::uint8_t* expected, std::int64_t listedSize);
    // No more entries: the calling thread helps until each is checked. Indexes in the result
    // are those of the entries in the order added.
    FileCheckResult Finish();
    // Ends the check without an answer: the workers give up what they are hashing.
    void Stop();
    // After Finish or Stop: hands over the entries added and the text their paths point into.
    void TakeEntries(std::u16string* text, std::vector<FileCheckEntry>* entries);

private:
    const std::u16string m_folder;
    const std::vector<IFileHash*> m_hashers;
    // Both made to their full size at the start: the workers read them while entries come.
    std::u16string m_text;
    std::vector<FileCheckEntry> m_entries;
    std::unique_ptr<FileCheckWork> m_work;
    std::vector<std::thread> m_threads;
    bool m_finished = false;
};

// The plain walk, for comparison: one file after the other with one hasher, for entries in
// ascending path order without a repeated path.
FileCheckResult CheckFilesInOrder(const std::u16string& folder,
                                  const std::vector<FileCheckEntry>& entries, IFileHash* hasher);

// The number of hash workers: `configured` when it is 1 to 64, else one per online CPU
// (at most 64).
int HashWorkerCount(int configured);
