// Creator of the download engine for the module's registration list, and the module's
// clean-up at unload.
#pragma once

#include "framework/component.h"

IComponent* CreateDownloadEngine();
// Stops and joins every worker left, forgets the window class and libcurl's global state.
void ShutDownEngineModule();
