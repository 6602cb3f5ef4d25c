// The main frame's movie and music.

#include "main_frame_media.h"

#include <cstdlib>
#include <new>
#include <cstring>
#include <string>

#include "framework/file_helpers.h"
#include "framework/string_helpers.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "plat/codepage.h"
#include "plat/module.h"
#include "plat/window.h"
#include "plat/window_geometry.h"

namespace {

constexpr char16_t kDefaultMovie[] = u"ui\\res\\flash.flv";
constexpr int kConfigTextCount = 260;
constexpr std::uint32_t kPlayerStyle = 0x80000;
constexpr std::uint32_t kFrontWindowFlags =
    plat::SWP_NOSIZE | plat::SWP_NOMOVE | plat::SWP_SHOWWINDOW;  // 0x43

}  // namespace

CMainFrameMedia::CMainFrameMedia() {
    // The memory DC is made compatible with the display DC, and ReadFrame uses it for every
    // GetDIBits call that copies a movie frame into the frame buffer.
    m_displayDC = plat::CreateDC(u"DISPLAY", nullptr, nullptr, nullptr);
    m_memoryDC = plat::CreateCompatibleDC(m_displayDC);
    m_volume = 1.0f;
}

// The movie layer and the timer go first, then the sound manager and its library, and the device
// contexts last. Each release step checks its own handle, so this runs safely after a partial
// InitFlash or a failed LoadSoundLibrary.
CMainFrameMedia::~CMainFrameMedia() {
    UnloadFlash();
    ReleaseTimers();
    ReleaseSound();
    if (m_memoryDC != nullptr) plat::DeleteDC(m_memoryDC);
    if (m_displayDC != nullptr) plat::DeleteDC(m_displayDC);
}

// Any of the three may be null or 0. Uninitialize calls this with all three empty so that nothing
// here keeps pointing into a layout that has been destroyed.
void CMainFrameMedia::Attach(IUIWindow* layout, plat::HWND mainWindow, ISettingsStore* store) {
    m_layout = layout;
    m_mainWindow = mainWindow;
    m_store = store;
}

IUIControl* CMainFrameMedia::Control(const char16_t* name) const {
    if (m_layout == nullptr) return nullptr;
    // A control id of 0 means the name is not in the layout, so the lookup returns null instead of
    // asking GetControl for id 0.
    const std::int32_t id = m_layout->GetControlIdByName(name, 0);
    return id != 0 ? m_layout->GetControl(id) : nullptr;
}

// ---- the movie ----------------------------------------------------------------------------

std::int32_t CMainFrameMedia::InitFlash() {
    char16_t name[kConfigTextCount] = {};
    GetCommonConfigString(u"flash", u"name", name, kConfigTextCount, u"");
    // An unset [flash] name falls back to the default movie. The copy includes the terminator, and
    // the default is far shorter than the 260-character buffer.
    if (name[0] == u'\0') std::memcpy(name, kDefaultMovie, sizeof kDefaultMovie);
    m_moviePath[0] = u'\0';
    ScalePath2AbsolutePath(name, m_moviePath, kMoviePathCount);
    // The function stops before the OCX is loaded when the path cannot be made absolute or the
    // file is missing. In that case m_hostWindow stays 0, and PlayFlash and StopFlash do nothing.
    if (m_moviePath[0] == u'\0' || !IsFileExist(m_moviePath, 0)) return 0;

    m_flashLib = LoadOCXCode();
    if (m_flashLib == nullptr) {
        LogError(u"[MainFrameUI][CMainFrameUI::InitFlash]Load OCX fail!");
        return 0;
    }
    m_flashContainer = UIControlCast<IUIPicture>(Control(u"Container_Flash"));
    if (m_flashContainer != nullptr) {
        plat::RECT r{};
        m_flashContainer->GetRect(&r, 0);
        plat::HWND player = 0;
        // The player is made the size of the picture's rect, with its origin at 0,0. Only when
        // this call returns non-zero does the main window become the player's host.
        if (m_kit.CreateWindowlessPlayer(m_flashLib, m_mainWindow, 1, kPlayerStyle,
                                         plat::RECT{0, 0, r.right - r.left, r.bottom - r.top},
                                         &CMainFrameMedia::OnFlashFrame, this, &player) != 0) {
            m_hostWindow = m_mainWindow;
        }
    }
    if (m_layout != nullptr && plat::IsWindow(m_hostWindow)) {
        IUIControl* front = Control(u"Dialog_Front");
        const plat::HWND frontWindow = front != nullptr ? front->GetWindowHandle() : 0;
        if (plat::IsWindow(frontWindow)) {
            // The front dialog's popup style is replaced by the child style, and the dialog is
            // reparented into the main window. SetWindowPos then places the host right after the
            // front dialog in Z order, without moving or resizing it.
            plat::LONG_PTR style = plat::GetWindowLongPtr(frontWindow, plat::GWL_STYLE);
            style = static_cast<plat::LONG_PTR>(
                (static_cast<std::uint32_t>(style) & ~plat::WS_POPUP) | plat::WS_CHILD);
            plat::SetWindowLongPtr(frontWindow, plat::GWL_STYLE, style);
            plat::SetParent(frontWindow, m_mainWindow);
            plat::SetWindowPos(m_hostWindow, frontWindow, 0, 0, 0, 0, kFrontWindowFlags);
        }
    }
    // A missing picture control, or a player that was not created, leaves m_hostWindow at 0, and
    // the function reports failure here.
    if (m_hostWindow == 0) return 0;
    LogInfo(u"[MainFrameUI][CMainFrameUI::InitFlash]Init flash suceess!");
    return 1;
}

HFPC CMainFrameMedia::LoadOCXCode() { return ::LoadOCXCode(&m_kit); }

std::int32_t CMainFrameMedia::PlayFlash() {
    // The call needs a host window and a PutFlashVars entry from the loaded kit. Without either,
    // the function returns 0 and starts no timer.
    if (!plat::IsWindow(m_hostWindow) || m_kit.PutFlashVars == nullptr) return 0;
    // The whole path: a cut one would name another movie.
    const std::u16string vars = u"FLVPath=" + std::u16string(m_moviePath);
    const std::int32_t varsResult = m_kit.PutFlashVars(m_hostWindow, vars.c_str());
    // The player is windowless and its host is the main window itself: its frames go into
    // the picture, so the window is neither shown here nor hidden by StopFlash (that would
    // show a frame built hidden, or make the whole launcher vanish when the music stops).
    if (varsResult != 0) {
        LogError(u"[MainFrameUI][CMainFrameUI::PlayFlash]FPC_PutFlashVars fail!");
        return 0;
    }
    const std::int32_t r = m_kit.PutMovieFromResource(m_hostWindow, nullptr, u"FLVPlayer", u"SWF");
    if (r == 0) {
        LogError(u"[MainFrameUI][CMainFrameUI::PlayFlash]FPCPutMovieFromResource %s Fail!", u"");
        return 0;
    }
    LogInfo(u"[MainFrameUI][CMainFrameUI::PlayFlash]FPCPutMovieFromResource %s Success!", u"");
    // The timer arms OnFlashTimer. That handler stops the timer on its first tick, so it fires
    // once per PlayFlash.
    StartTimer(100, 0, &CMainFrameMedia::OnFlashTimer);
    m_flashTimerRunning = 1;
    return r;
}

void CMainFrameMedia::OnFlashTimer(std::int32_t) {
    if (m_layout == nullptr) return;
    IUIControl* front = Control(u"Dialog_Front");
    // Media counts as playing from the first tick only while the front dialog window exists and no
    // checked music box holds it stopped. When the music is off at start (m_heldByBox 1), the
    // movie's tick leaves m_mediaPlaying at 0.
    if (front != nullptr && plat::IsWindow(front->GetWindowHandle()) && m_heldByBox == 0) {
        m_mediaPlaying = 1;
    }
    StopTimer();
    m_flashTimerRunning = 0;
}

void CMainFrameMedia::StopFlash() {
    if (plat::IsWindow(m_hostWindow) && m_kit.PutFlashVars != nullptr) {
        const std::u16string vars = u"FLVPath=" + std::u16string(m_moviePath);
        // The STOPFLV resource is loaded only when the vars were accepted, which PutFlashVars
        // reports by returning 0.
        if (m_kit.PutFlashVars(m_hostWindow, vars.c_str()) == 0) {
            m_kit.PutMovieFromResource(m_hostWindow, nullptr, u"STOPFLV", u"SWF");
        }
    }
    if (m_flashTimerRunning != 0) {
        StopTimer();
        m_flashTimerRunning = 0;
    }
    // Media playing is cleared even when no player exists, so the music boxes and the saved
    // setting see it as stopped.
    m_mediaPlaying = 0;
}

void CMainFrameMedia::OnFlashFrame(std::int32_t, plat::HBITMAP frame, void* context) {
    // `context` is the `this` that InitFlash passed to CreateWindowlessPlayer. A null context
    // drops the frame.
    if (context == nullptr) return;
    static_cast<CMainFrameMedia*>(context)->ReadFrame(frame);
}

void CMainFrameMedia::ReadFrame(plat::HBITMAP frame) {
    if (m_flashContainer == nullptr) return;
    plat::RECT r{};
    m_flashContainer->GetRect(&r, 0);
    const std::int64_t width = static_cast<std::int64_t>(r.right) - r.left;
    const std::int64_t height = static_cast<std::int64_t>(r.bottom) - r.top;
    // The size is computed in 64 bits so that the product cannot overflow. For example, a
    // 2560×2048 picture needs exactly 20,971,520 bytes and still fits, while a zero-sized or
    // larger picture is skipped without allocating.
    if (width <= 0 || height <= 0 || width * height * 4 > static_cast<std::int64_t>(kFrameBufferSize)) {
        return;
    }
    if (m_frameBuffer == nullptr) {
        m_frameBuffer.reset(new (std::nothrow) std::uint8_t[kFrameBufferSize]);
        if (m_frameBuffer == nullptr) return;
    }
    const std::size_t bytes = static_cast<std::size_t>(width * height * 4);
    // Only the current frame's bytes are cleared, for example 400×300×4 = 480,000 bytes, and not
    // the whole 20 MB buffer.
    std::memset(m_frameBuffer.get(), 0, bytes);
    plat::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(plat::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<std::int32_t>(width);
    // A negative height asks GDI for a top-down bitmap, so the first row in the buffer is the top
    // row of the picture.
    info.bmiHeader.biHeight = -static_cast<std::int32_t>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = plat::BI_RGB;
    plat::GetDIBits(m_memoryDC, frame, 0, static_cast<std::uint32_t>(height), m_frameBuffer.get(),
                    &info, plat::DIB_RGB_COLORS);
    // At 32 bits per pixel this is width × 4, rounded up to a 4-byte boundary. For example, width
    // 400 gives ((12800+31)/32)×4 = 1600.
    const std::int32_t stride = static_cast<std::int32_t>(((32 * width + 31) / 32) * 4);
    m_flashContainer->SetBitmap(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                reinterpret_cast<const std::uint32_t*>(m_frameBuffer.get()), stride);
    ++m_framesShown;
}

void CMainFrameMedia::UnloadFlash() {
    // Either handle is enough to unload, so a kit whose module loaded but whose player library did
    // not is still released.
    if (m_flashLib != nullptr || m_kit.module != nullptr) {
        UnloadOCXCode(&m_kit, m_flashLib);
        m_flashLib = nullptr;
    }
    if (m_flashTimerRunning != 0) {
        StopTimer();
        m_flashTimerRunning = 0;
    }
}

// ---- the music ----------------------------------------------------------------------------

std::int32_t CMainFrameMedia::SelectTracks() {
    // A non-zero PollType plays one track per run in turn. Otherwise every listed track is played
    // in order.
    return GetCommonConfigInt(u"music", u"PollType", 0) != 0 ? LoadRotatingTrack()
                                                              : LoadAllTracks();
}

void CMainFrameMedia::ReadVolume() {
    char16_t text[kConfigTextCount] = {};
    GetCommonConfigString(u"music", u"Volume", text, kConfigTextCount, u"1");
    const auto ansi = plat::Utf16ToAnsi(text);
    // When the text cannot be converted, the previous volume stays, which is 1.0 from the
    // constructor.
    if (!ansi.ok()) return;
    char* end = nullptr;
    const double v = std::strtod(ansi.value().c_str(), &end);
    // Text that holds no number, such as "abc", gives 0.0. StartMusic applies only volumes in (0,
    // 1], so 0.0 or 1.5 leaves the sound manager's own volume as it is. "0.5" gives 0.5.
    m_volume = end != ansi.value().c_str() ? static_cast<float>(v) : 0.0f;
}

// The absolute ANSI path of [music] name<index>, when it is set and the file exists.
bool CMainFrameMedia::TrackPath(int index, std::string* out) {
    const std::string digits = std::to_string(index);
    // The decimal digits are ASCII, so widening them one by one builds the key. For example, index
    // 12 gives "name12".
    const std::u16string key = u"name" + std::u16string(digits.begin(), digits.end());
    char16_t value[kConfigTextCount] = {};
    GetCommonConfigString(u"music", key.c_str(), value, kConfigTextCount, u"");
    if (IsBlankText(value)) return false;
    char16_t path[kConfigTextCount] = {};
    // The absolute path must fit 260 characters and name an existing file. Otherwise the track
    // counts as absent.
    if (!ScalePath2AbsolutePath(value, path, kConfigTextCount) || !IsFileExist(path, 0)) return false;
    auto ansi = plat::Utf16ToAnsi(path);
    // A track entry holds 260 bytes: a longer path is not cut into another name.
    if (!ansi.ok() || ansi.value().size() >= static_cast<std::size_t>(kTrackPathBytes)) return false;
    *out = std::move(ansi).value();
    return true;
}

void CMainFrameMedia::FreeTracks() { m_tracks.clear(); }

std::int32_t CMainFrameMedia::LoadAllTracks() {
    const int count = GetCommonConfigInt(u"music", u"count", 0);
    if (count <= 0) return 0;
    // The tracks are freed only after count is known to be positive. A zero or missing count
    // returns 0 and keeps the previous list and volume.
    ReadVolume();
    FreeTracks();
    for (int j = 1; j <= count; ++j) {
        std::string path;
        // The first missing or unusable name ends the list. For example, with count 3 and only
        // name1 and name3 set, only name1 is loaded.
        if (!TrackPath(j, &path)) break;
        m_tracks.push_back(std::move(path));
    }
    return m_tracks.empty() ? 0 : 1;
}

std::int32_t CMainFrameMedia::LoadRotatingTrack() {
    const int count = GetCommonConfigInt(u"music", u"count", 0);
    if (count <= 0) return 0;
    ReadVolume();
    FreeTracks();
    std::int32_t i = m_store != nullptr ? m_store->GetMusicTrackIndex() : 0;
    // An index from the store that is out of range restarts at the first track. For example, with
    // count 3 a stored 5 plays name1.
    if (i < 0 || i >= count) i = 0;
    std::string path;
    const bool taken = TrackPath(i + 1, &path);
    if (taken) m_tracks.push_back(std::move(path));
    // The next index wraps at count. With count 3, playing index 2 (name3) stores 0 next. It
    // advances even when that track could not be loaded.
    m_nextTrackIndex = i + 1 == count ? 0 : i + 1;
    return taken ? 1 : 0;
}

std::int32_t CMainFrameMedia::LoadSoundLibrary() {
    // Each part is made at most once, so repeated calls reuse the loaded library and the existing
    // manager. The result is 1 only when a manager exists.
    if (m_soundLibrary == nullptr) {
        char16_t path[kConfigTextCount] = {};
        ScalePath2AbsolutePath(u"sound.dll", path, kConfigTextCount);
        m_soundLibrary = plat::LoadLibrary(path);
    }
    if (m_soundLibrary != nullptr && m_soundManager == nullptr) {
        auto create = reinterpret_cast<PFN_CreateSoundManger>(
            plat::GetProcAddress(m_soundLibrary, kCreateSoundManagerExport));
        if (create != nullptr) m_soundManager = create();
    }
    return m_soundManager != nullptr ? 1 : 0;
}

std::int32_t CMainFrameMedia::StartMusic(std::int32_t paused) {
    if (m_soundLibrary == nullptr || m_soundManager == nullptr) {
        LogInfo(u"SoundPlay fail! m_hDllSound = %d,m_pSoundManager = %d",
                m_soundLibrary != nullptr ? 1 : 0, m_soundManager != nullptr ? 1 : 0);
        return 0;
    }
    SoundPlayParams params{};
    params.loops = -1;
    params.speed = 1.0f;
    params.paused = paused != 0 ? 1 : 0;
    params.priority = -8;
    std::vector<const char*> list;
    // The pointers come from m_tracks and stay valid only while the list is unchanged. The list is
    // not touched again until ReleaseSound or the next track load.
    for (const std::string& t : m_tracks) list.push_back(t.c_str());
    m_playHandle = m_soundManager->Play(list.data(), static_cast<std::int32_t>(list.size()), &params);
    // Out-of-range volumes, including 0 from text that was not a number, leave the player's
    // default volume.
    if (m_volume > 0.0f && m_volume <= 1.0f) m_soundManager->SetVolume(m_playHandle, m_volume);
    // Started paused, the music box shows it stopped: media playing follows the box, or an
    // untouched box would save the music as enabled.
    if (paused == 0) {
        m_mediaPlaying = 1;
        m_startedAudible = 1;
    }
    return 1;
}

void CMainFrameMedia::PauseMusic() {
    // This pauses through the handle returned by the last Play. It does nothing when no manager
    // was created.
    if (m_soundManager != nullptr) m_soundManager->SetPaused(m_playHandle, 1);
}

void CMainFrameMedia::ResumeMusic() {
    if (m_soundManager == nullptr) return;
    m_soundManager->SetPaused(m_playHandle, 0);
    // Resuming counts as having played audibly, so SaveMusicState will then store the next track
    // index.
    m_startedAudible = 1;
}

void CMainFrameMedia::ReleaseSound() {
    if (m_soundManager != nullptr) {
        // The manager is stopped and destroyed while the library that created it is still loaded.
        // Only then is the library's release export called and the library freed.
        m_soundManager->Stop(1);
        m_soundManager->Destroy();
        m_soundManager = nullptr;
    }
    if (m_soundLibrary != nullptr) {
        auto release = reinterpret_cast<PFN_ReleaseSoundManager>(
            plat::GetProcAddress(m_soundLibrary, kReleaseSoundManagerExport));
        if (release != nullptr) release();
        plat::FreeLibrary(m_soundLibrary);
        m_soundLibrary = nullptr;
    }
    FreeTracks();
}

std::int32_t CMainFrameMedia::StartMusicAtInit(std::int32_t enabled) {
    // Music that is off in the settings starts held by the box and paused. With enabled 0,
    // m_mediaPlaying stays 0, and the first flash tick does not set it.
    m_heldByBox = enabled != 0 ? 0 : 1;  // the main frame checks the box then
    // Without tracks or without a sound manager, nothing plays and the function returns 0.
    // m_heldByBox is still set, so the movie's tick respects the setting.
    if (SelectTracks() == 0 || LoadSoundLibrary() == 0) return 0;
    return StartMusic(enabled != 0 ? 0 : 1);
}

void CMainFrameMedia::SaveMusicState() {
    if (m_store == nullptr) return;
    m_store->SetMusicEnabled(m_mediaPlaying);
    // The next track is stored only when music was heard in this run. A run that stayed muted
    // plays the same track again next time.
    if (m_startedAudible != 0) m_store->SetMusicTrackIndex(m_nextTrackIndex);
}

std::int32_t CMainFrameMedia::OnMusicCheckChanged(bool checked) {
    m_heldByBox = checked ? 1 : 0;
    // Only real changes act. Checking a box while already stopped, or clearing it while already
    // playing, changes nothing and returns the current state.
    if (checked && m_mediaPlaying != 0) {
        StopFlash();
        PauseMusic();
        m_mediaPlaying = 0;
    } else if (!checked && m_mediaPlaying == 0) {
        PlayFlash();
        ResumeMusic();
        m_mediaPlaying = 1;
    }
    return m_mediaPlaying;
}
