// CMainFrameMedia: the main frame's movie and music. The main frame owns one, hands it its
// layout window, main window and settings store once its window exists, and calls it from
// Initialize (InitFlash, PlayFlash, StartMusicAtInit), from its music check boxes
// (OnMusicCheckChanged) and from Uninitialize (SaveMusicState, UnloadFlash).
//
// The movie: "flash.ocx" (app/flash_kit.h) plays the FLV of [flash] name (default
// "ui\res\flash.flv") in a windowless player over the main window; each frame is read into
// the frame buffer and shown in the picture "Container_Flash". The frame buffer (0x1400000
// bytes) is allocated at the first frame, and only the frame's width × height × 4 bytes are
// cleared before each read; a frame larger than the buffer is not read.
//
// The music: "sound.dll" (app/sound_manager.h) plays the tracks of [music] (count, name1 ...,
// Volume, PollType), all in order, or one per run in turn (PollType non-zero, the next one
// kept in the settings store). Whether music plays is kept in the settings store across runs:
// a checked music box holds movie and music stopped (from the start when the setting has the
// music off), and what the boxes show at exit is what is saved.
//
// UI thread only: the timer tick and the frame callback come through the message loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/flash_kit.h"
#include "app/sound_manager.h"
#include "app/ui_window.h"
#include "framework/component_holder.h"
#include "framework/component_timer.h"
#include "framework/config_access.h"
#include "framework/settings_store.h"
#include "plat/gdi.h"

inline constexpr std::size_t kFrameBufferSize = 0x1400000;  // 20,971,520 bytes
inline constexpr int kMoviePathCount = 520;
inline constexpr int kTrackPathBytes = 260;

class CMainFrameMedia : public CComponentHolder, public CTimerHelper<CMainFrameMedia> {
public:
    // Opens the "DISPLAY" and memory device contexts; volume 1.0.
    CMainFrameMedia();
    // Unloads the movie layer, releases the sound library, frees the buffer and the DCs.
    ~CMainFrameMedia() override;
    CMainFrameMedia(const CMainFrameMedia&) = delete;
    CMainFrameMedia& operator=(const CMainFrameMedia&) = delete;

    // What the main frame has once its window is built (each may be null / 0).
    void Attach(IUIWindow* layout, plat::HWND mainWindow, ISettingsStore* store);

    // ---- the movie ----------------------------------------------------------------------
    std::int32_t InitFlash();
    HFPC LoadOCXCode();
    std::int32_t PlayFlash();
    void StopFlash();
    // The first tick after PlayFlash.
    void OnFlashTimer(std::int32_t param);
    // The player's frame callback; `context` is the CMainFrameMedia.
    static void OnFlashFrame(std::int32_t host, plat::HBITMAP frame, void* context);
    // Uninitialize's part: unloads the movie layer and stops the timer.
    void UnloadFlash();

    // ---- the music ----------------------------------------------------------------------
    std::int32_t SelectTracks();
    std::int32_t LoadAllTracks();
    std::int32_t LoadRotatingTrack();
    std::int32_t LoadSoundLibrary();
    std::int32_t StartMusic(std::int32_t paused);
    void PauseMusic();
    void ResumeMusic();
    void ReleaseSound();
    // Initialize's part: with tracks and the library, starts the music, paused unless
    // `enabled`. 1 when it started.
    std::int32_t StartMusicAtInit(std::int32_t enabled);
    // Uninitialize's part: the music setting and, once the music played, the next track.
    void SaveMusicState();

    // A music check box changed to `checked`: stops or plays the movie and the music.
    // Returns media playing (the boxes show its inverse).
    std::int32_t OnMusicCheckChanged(bool checked);

    // ---- state, for the main frame and tests ---------------------------------------------
    std::int32_t MediaPlaying() const { return m_mediaPlaying; }
    std::int32_t FlashTimerRunning() const { return m_flashTimerRunning; }
    plat::HWND PlayerHostWindow() const { return m_hostWindow; }
    const char16_t* MoviePath() const { return m_moviePath; }
    HFPC FlashLibrary() const { return m_flashLib; }
    const std::uint8_t* FrameBuffer() const { return m_frameBuffer.get(); }
    std::int64_t FramesShown() const { return m_framesShown; }
    const std::vector<std::string>& Tracks() const { return m_tracks; }
    std::int32_t TrackCount() const { return static_cast<std::int32_t>(m_tracks.size()); }
    std::int32_t PlayHandle() const { return m_playHandle; }
    float Volume() const { return m_volume; }
    std::int32_t StartedAudible() const { return m_startedAudible; }
    std::int32_t NextTrackIndex() const { return m_nextTrackIndex; }
    ISoundManager* SoundManager() const { return m_soundManager; }

private:
    IUIControl* Control(const char16_t* name) const;
    void ReadFrame(plat::HBITMAP frame);
    bool TrackPath(int index, std::string* out);
    void ReadVolume();
    void FreeTracks();

    IUIWindow* m_layout = nullptr;
    plat::HWND m_mainWindow = 0;
    ISettingsStore* m_store = nullptr;
    CCommonConfigRef m_config;

    // Flash state.
    FlashKit m_kit;
    HFPC m_flashLib = nullptr;
    plat::HWND m_hostWindow = 0;
    char16_t m_moviePath[kMoviePathCount] = {};
    IUIPicture* m_flashContainer = nullptr;
    std::int32_t m_flashTimerRunning = 0;
    std::int32_t m_mediaPlaying = 0;
    // 1 while a checked music box holds the media stopped: from the start when the settings
    // have the music off, or from the player's check. Media playing follows it, so what the
    // player left is what is saved.
    std::int32_t m_heldByBox = 0;

    // Frames.
    std::unique_ptr<std::uint8_t[]> m_frameBuffer;
    plat::HDC m_displayDC = nullptr;
    plat::HDC m_memoryDC = nullptr;
    std::int64_t m_framesShown = 0;

    // Sound state.
    ISoundManager* m_soundManager = nullptr;
    plat::HMODULE m_soundLibrary = nullptr;
    std::vector<std::string> m_tracks;  // absolute, ANSI code page, under 260 bytes each

    // Music state.
    std::int32_t m_playHandle = 0;
    float m_volume = 1.0f;
    std::int32_t m_startedAudible = 0;
    std::int32_t m_nextTrackIndex = 0;
};
