// The control interface of the movie layer "flash.ocx" (export kMovieControlExport), for tests
// and the demo. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MoviePlayerState {
    std::int32_t exists = 0;
    std::int32_t width = 0, height = 0;  // the frame size the player delivers
    std::int32_t playing = 0;
    std::int64_t framesDelivered = 0;
    std::u16string movie;                 // "FLVPlayer", "STOPFLV" or empty
    std::u16string flvPath;               // the variable FLVPath
    std::int32_t intervalMs = 0;          // the frame timer's period
    std::string reader;                   // FFmpeg's reader of the movie playing ("flv", "avi")
    std::int32_t probed = 0;              // 1: found by probing every reader (not an FLV file)
};

struct IMovieControl {
    // Slot 0. Every call so far, one line each ("CreateWindowlessPlayer 7 160x120",
    // "PutFlashVars 7 FLVPath=...", "PutMovieFromResource 7 FLVPlayer SWF 1", ...), UTF-8.
    virtual std::vector<std::string> Calls() = 0;
    // Slot 1. The state of the player on `host`.
    virtual MoviePlayerState Player(std::uint32_t host) = 0;
    // Slot 2. Forgets the calls.
    virtual void ClearCalls() = 0;

protected:
    ~IMovieControl() = default;
};

inline constexpr char kMovieControlExport[] = "MovieControl";
using PFN_MovieControl = IMovieControl* (*)();
