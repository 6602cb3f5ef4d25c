// The download engine module "VabelDE.dll": the download engine 1014 (IDownloadEngine with
// IEventSource as its second interface, both in update/download_engine.h), and the control
// interface that tests use to watch and steer it (export kEngineControlExport).
//
// ---- Contract of the engine ----------------------------------------------------------------
//
// Threads. Start, the commands and every other operation are called on the thread that
// created the engine (the UI thread); network and disk work run on one worker thread per run.
// Callbacks reach the advised IDownloadEngineEventSink on the UI thread only, through a
// message-only window served by that thread's message loop, in the order the worker produced
// them, and never from inside Start. Unadvise (of the last sink) and Release, also from inside
// a callback, cancel the worker and drop every queued callback at once; they never wait for
// the worker, which ends by itself (the module joins leftover workers when it is unloaded).
// A callback that runs a nested message loop holds the later callbacks until it returns, so
// that the order stays.
//
// Start(v1..v6, out). Reads "config\downloadengine.ini" in the client directory:
//   [server]   url=http://host:port/path/          where manifest.ini and the tree are served
//              task=<name>                         GetTaskName (default "kdrm-update")
//   [branches] list=100,101                        branches to update (default [client]
//                                                  mainbranch of config\commonconfig.cfg)
//   [folders]  branch<N>=<folder>                  default [branch<N>] path of the common
//                                                  configuration, default the client directory
//              gameroot=<folder>                   where the check list goes; default
//                                                  [checkclient] gamepath, else the client dir
//              backuppath=<folder>                 launcher files; default [client] backuppath,
//                                                  else "ClientBack"
//   [timeouts] connectms=5000  stallms=10000       connect bound; no byte for this long fails
//              minspeed=1024                       bytes a second: a transfer whose average
//              speedwindowms=30000                 over the last window stays below fails as
//                                                  a stall (a trickle); minspeed=0: no floor
//              retries=2                           extra fetches of a file failing its digest
//   [limits]   checklistkib=65536                  bound of the check list, whose size the
//                                                  manifest does not give (the manifest's own
//                                                  bound is 4 MiB; a file's is its size)
//              transfers=4                         transfers at once (1-32), over a pool of as
//                                                  many connections kept for later transfers
// Relative folders are taken against the client directory. Start refuses synchronously
// (returns 0, out->errorCode and out->branchId set, nothing queued, no thread) on: a missing
// file or server URL, a URL that is not plain http://host:port/, no branch, a folder that
// cannot be named, a run already going, or a failure the control asked for. Otherwise it
// returns 1 and the run goes on in the worker. The six values are logged and not used.
//
// A run, in callback order:
//   OnRecvConfigData(config, 1)  config position 13 hands out the manifest's information
//                                provider with a new reference (1003 check flags, 1009-1012
//                                list and repair-tool URL and MD5, 5, 6, 11); the receiver
//                                gives it back with IInfoProvider::Release
//   OnUpToDate, OnUpdateSuccess  every branch is at the server's version and every launcher
//                                file matches: the run ends
//   OnUpdateNeeded
//   (launcher files differ)      each changed launcher file is fetched into the backup folder
//                                under "<name>.part", checked against its MD5 and renamed;
//                                then OnNeedSelfUpdate and the run ends
//   OnUpdateText(text)           when the manifest has a pre-download text
//   (check list)                 fetched into the game root ("<name>.part", MD5, rename)
//   OnPreDownload(0)             then the worker waits for ContinueVersionDownload
//   OnQueryContinue              only for manifest kinds 2 and 9: waits for Command11
//                                (go on) or Command13 (the advised files are left out: the run
//                                ends with OnUpdateSuccess, nothing fetched). A Command13 after
//                                Command11, while the files come, ends the run as declined:
//                                every transfer stops at once, the ".part" files stay for the
//                                next run, OnDownloadEnd, OnUpdateSuccess; nothing moves in
//                                and the version stays. In phase 2 it is ignored.
//   OnDownloadStart
//   the files                    [limits] transfers at once, each a GET into "<file>.part"
//                                next to it, started in the manifest's order; an existing
//                                partial file is resumed with "Range: bytes=N-", its N bytes
//                                hashed first (a 200 answer truncates it and starts the
//                                digest again); the MD5 is taken as the bytes arrive, never by
//                                reading the file back. The complete file is checked against
//                                the manifest's size and MD5 (a server sending more than the
//                                size is cut off at the size: a wrong size), fetched again up
//                                to `retries` times, a wrong file's ".part" removed; a
//                                verified one stays ".part" until every file of the run is
//                                verified. The stall, speed-floor and size bounds hold per
//                                transfer from its own start (a transfer starts only when a
//                                place in the pool is free, so never waits for a connection).
//                                The first failure wins: the other transfers stop silently
//                                (no record or OnSpeedInfo of theirs follows; their ".part"
//                                files stay), then OnDownloadEnd and OnUpdateFail with that
//                                file's text, and GetFailureInfo describes that transfer.
//                                Cancel (Release, Unadvise) ends every transfer at once.
//   records                      OnVersionUpdateInfo (phase 1) is one stream for the run:
//                                about 4 a second and one at each file's start and end; the
//                                run's percent and speed (bytes of every transfer over the
//                                last second: 0 only when no transfer got a byte for a
//                                second; size in bytes at 1560 and KiB at 1564). The file a
//                                record names changes only when that file ends (then to the
//                                oldest transfer running), since the receiver starts a file's
//                                speeds again on a new name and counts a 0 as a stall.
//                                OnSpeedInfo(file, seconds) as each file ends, only between
//                                OnDownloadStart and the phase-2 records
//   (on disk)                    one syncfs per file system holding the phase's files (no
//                                fsync per file): nothing moves in before its bytes are on
//                                disk; a failed flush fails the run (kEngineErrorWrite or
//                                kEngineErrorNoSpace) before any move
//   phase 2                      each verified file is renamed to its name, with phase-2
//                                records; then each branch's version file "mmog_data.xml"
//                                (VersionData/Version before VersionDemoStr) is written to a
//                                temporary file and renamed, the previous one kept as
//                                "mmog_data.xml.backup"
//   OnDownloadEnd, OnUpdateSuccess(info, text)
// Every rename of a fetched file over an existing one gives the new file the old one's
// permission bits (a program stays runnable); a file with no predecessor is made 0644 less
// the umask.
// The launcher files and the check list keep the same rules: the launcher files come side by
// side and are flushed once before any is renamed; the check list is fsynced before its
// rename.
// A failure after OnDownloadStart sends OnDownloadEnd, then OnUpdateFail(info, code, text)
// with the file concerned as text ("data\a.pak"); earlier failures send OnUpdateFail alone.
// GetFailureInfo then describes the failed transfer: the URL, the file, "host:port", the local
// path, the HTTP status, the system error and whether it was a time-out. UpdateInfo lists the
// run's branches with their entry codes (kBranch* below, 0 when the branch is fine) and their
// versions after the run. The server's tree and manifest: src/manifest.h.
//
// SetProxy: type 3 HTTP, type 1 SOCKS5 (names resolved by the proxy), with user and password
// when given; type 0 or an empty host means none. Taken at the next Start.
// Command12(buffer, count): the run's version list, "<branch>:<local>-><server>;" per branch.
// GetStatusText: what the run does now; GetResultText: the summary of the last run.
#pragma once

#include <cstdint>

// ---- failure codes: every code the engine reports, each reachable from a server fault ----
enum EngineError : std::int32_t {
    kEngineErrorConnection = 263,       // refused, reset or cut connection; a proxy failure
    kEngineErrorHttpStatus = 264,       // an answer of 400 or more (L holds it)
    kEngineErrorWrite = 262,            // a file could not be written
    kEngineErrorRename = 266,           // a verified file could not be moved in
    kEngineErrorNoSpace = 259,          // the disk is full
    kEngineErrorTimeout = 0x2C00015B,   // no connection, no byte for [timeouts] stallms, or
                                        // below minspeed over speedwindowms
    kEngineErrorDigest = 0x2C0001F3,    // size or MD5 differs from the manifest after retries
                                        // (also a check list past [limits] checklistkib)
    kEngineErrorManifest = 0x2C0001A6,  // the manifest cannot be read or is not valid
    kEngineErrorBranch = 0x2C0001C8,    // a branch failed before any transfer (entry codes)
    kEngineErrorSettings = 0x2C000155,  // Start: settings missing or unusable
    kEngineErrorFolder = 0x2C000157,    // Start: a folder cannot be named (branchId set)
    kEngineErrorBusy = 0x2C0001D1,      // Start: a run is going
};

// Entry codes of UpdateInfo, per branch.
enum EngineBranchError : std::int32_t {
    kBranchNotOnServer = 100,  // the manifest has no such branch
    kBranchFolder = 101,       // its folder cannot be made
    kBranchFetch = 102,        // a file could not be fetched
    kBranchDigest = 103,       // a file failed its digest
    kBranchWrite = 104,        // a file could not be written or moved in
    kBranchVersionFile = 105,  // its version file could not be written
    kBranchNoSpace = 106,      // the disk filled up
};

// ---- the control --------------------------------------------------------------------------

enum EngineEvent : std::int32_t {
    kEngineCreated = 1,
    kEngineReleased = 2,
    kEngineCall = 3,      // an operation was called: slot = its position; a..c its numbers
    kEngineCallback = 4,  // a callback reached the sinks: slot = its sink position
    kEngineWorkerEnded = 5,
};

inline constexpr int kEngineTextCapacity = 260;

#pragma pack(push, 1)
struct EngineObservation {
    std::int32_t sequence;
    std::int32_t event;  // EngineEvent
    std::int32_t slot;
    std::int32_t a, b, c;
    std::uint64_t engine;
    char16_t text[kEngineTextCapacity];  // cut
};

// A callback to inject: queued behind what the worker sent, then fired like a real one.
// `record` is the UpdateInfo (slots 1, 2) or VersionUpdateInfo (slot 5); `text` the text
// argument; a, b, c the numbers in order. Slot 17's out points at a value the engine keeps;
// slot 20 passes the engine's configuration of its last manifest (null before one).
struct EngineInjection {
    std::int32_t slot;
    std::int32_t a, b, c;
    char16_t text[kEngineTextCapacity];
    std::int32_t recordSize;  // 0: a null record
    std::uint8_t record[11768];
};
#pragma pack(pop)

// In slot order; lives as long as the module. Safe from several threads.
struct IEngineControl {
    virtual std::int32_t GetObservationCount() = 0;
    virtual std::int32_t GetObservation(std::int32_t index, EngineObservation* out) = 0;
    virtual void ClearObservations() = 0;
    // The next `times` starts refuse with `code` for branch `branchId`.
    virtual void FailStarts(std::int32_t times, std::int32_t code, std::int32_t branchId) = 0;
    // Queues the callback on every live engine; the number of engines reached.
    virtual std::int32_t Inject(const EngineInjection* injection) = 0;
    virtual std::int32_t GetLiveEngineCount() = 0;
    // Worker threads not yet ended (cancelled ones included).
    virtual std::int32_t GetRunningWorkerCount() = 0;
    // Information providers not yet given back.
    virtual std::int32_t GetLiveProviderCount() = 0;

protected:
    ~IEngineControl() = default;
};

inline constexpr char kEngineControlExport[] = "EngineControl";
using PFN_EngineControl = IEngineControl* (*)();
