// Creator of the ini reader (CID_INI_FILE 113) for the factory module's registration list: a
// new instance, or null when memory runs out.
#pragma once

#include "framework/component.h"

IComponent* CreateIniFileComponent();
