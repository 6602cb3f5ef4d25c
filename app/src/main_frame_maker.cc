// The main frame the library's UI frame embeds.

#include "app/ui_frame.h"

std::unique_ptr<IEmbeddedMainFrame> CreateMainFrame() {
    return nullptr;
}
