// Creator of the MD5 component (CID_MD5) for the factory module's registration list: a new
// instance, or null when memory runs out.
#pragma once

#include "framework/component.h"

IComponent* CreateMd5Component();
