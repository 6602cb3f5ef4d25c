// Creator functions of the factory module's service components, for its registration list
// (module_entry.cc): the log component (CID_LOG) and the configuration store
// (CID_CONFIG_STORE). Each returns a new instance, or null when memory runs out.
#pragma once

#include "framework/component.h"

IComponent* CreateLogComponent();
IComponent* CreateConfigStoreComponent();
