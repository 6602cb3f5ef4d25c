// The main frame the library's UI frame embeds: CMainFrameUI.

#include <new>

#include "app/ui_frame.h"
#include "main_frame_ui.h"

namespace {

class CEmbeddedMainFrameUI final : public IEmbeddedMainFrame {
public:
    IMainFrame* Frame() override { return &m_frame; }
    void SetApplication(IApplication* app) override { m_frame.SetApplication(app); }

private:
    CMainFrameUI m_frame;
};

}  // namespace

std::unique_ptr<IEmbeddedMainFrame> CreateMainFrame() {
    return std::unique_ptr<IEmbeddedMainFrame>(new (std::nothrow) CEmbeddedMainFrameUI());
}
