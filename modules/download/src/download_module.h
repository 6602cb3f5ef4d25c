// Creators of the download module's components for its registration list, and its clean-up
// at unload.
#pragma once

#include "framework/component.h"

IComponent* CreateDownloadManager();
IComponent* CreateDownloadParams();
// Forgets the window class, libcurl's global state and the observation log.
void ShutDownDownloadModule();
