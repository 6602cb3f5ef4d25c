// The sound library "sound.dll", beside the executable: "CreateSoundManger" (spelled so) gives
// its one ISoundManager, "ReleaseSoundManager" frees it. The main frame calls the manager by
// position, so the declaration order is part of the binary contract; no virtual destructor.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kSoundLibraryFile[] = "sound.dll";
inline constexpr char kCreateSoundManagerExport[] = "CreateSoundManger";
inline constexpr char kReleaseSoundManagerExport[] = "ReleaseSoundManager";

#pragma pack(push, 1)
// What Play is asked to do, as the main frame fills it.
struct SoundPlayParams {
    std::int32_t reserved0;   // 0
    std::int32_t loops;       // -1: the track list repeats without end
    float speed;              // 1.0
    std::int32_t reserved12;  // 0
    std::uint8_t paused;      // 1: start paused
    std::uint8_t reserved17;  // 0
    std::uint8_t padding[2];
    std::int32_t reserved20[4];  // 0
    std::uint8_t unused[240];    // bytes 36 to 275, not set by the caller
    std::int32_t reserved276;    // 0
    std::int32_t priority;       // -8
};
#pragma pack(pop)
static_assert(sizeof(SoundPlayParams) == 284);
static_assert(offsetof(SoundPlayParams, paused) == 16);
static_assert(offsetof(SoundPlayParams, reserved276) == 276);

struct ISoundManager {
    // Slot 0: 1.
    virtual std::int32_t GetVersion() = 0;
    // Slot 1: 1 while the play `handle` runs (paused counts), else 0.
    virtual std::int32_t IsPlaying(std::int32_t handle) = 0;
    // Slot 2: pauses (paused 1) or resumes (0) a play. 1 when the play exists.
    virtual std::int32_t SetPaused(std::int32_t handle, std::int32_t paused) = 0;
    // Slot 3: 1 when the play is paused.
    virtual std::int32_t IsPaused(std::int32_t handle) = 0;
    // Slot 4: the play's volume, 0 .. 1 (others are refused). 1 when taken.
    virtual std::int32_t SetVolume(std::int32_t handle, float volume) = 0;
    // Slot 5: the play's volume, or -1 without such a play.
    virtual float GetVolume(std::int32_t handle) = 0;
    // Slot 6: the number of plays running.
    virtual std::int32_t PlayCount() = 0;
    // Slot 7: stops every play and closes the output; the manager may be used again.
    virtual void Destroy() = 0;
    // Slot 8: the index in its list of the track a play is on, or -1.
    virtual std::int32_t CurrentTrack(std::int32_t handle) = 0;
    // Slot 9: sets every play's volume; 1 when taken.
    virtual std::int32_t SetMasterVolume(float volume) = 0;
    // Slot 10: plays `count` tracks (paths in the ANSI code page, host or Windows form) in
    // order, from the first again after the last when params->loops is -1 (a null params
    // counts as {loops -1, not paused}). The play's handle (from 1), or 0 when no track
    // can be opened.
    virtual std::int32_t Play(const char** paths, std::int32_t count,
                              const SoundPlayParams* params) = 0;
    // Slot 11: skips to the next track of a play; 1 when done.
    virtual std::int32_t NextTrack(std::int32_t handle) = 0;
    // Slots 12, 13: reserved, 0.
    virtual std::int32_t Reserved12() = 0;
    virtual std::int32_t Reserved13() = 0;
    // Slot 14: stops the play `handle`; 1 when it existed.
    virtual std::int32_t Stop(std::int32_t handle) = 0;
};

using PFN_CreateSoundManger = ISoundManager* (*)();
using PFN_ReleaseSoundManager = void (*)();
