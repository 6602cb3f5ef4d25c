// Creator of the symmetric cipher component (CID_SYMMETRY_CRYPT) for the factory module's
// registration list: a new instance, or null when memory runs out.
#pragma once

#include "framework/component.h"

IComponent* CreateSymmetryCryptComponent();
