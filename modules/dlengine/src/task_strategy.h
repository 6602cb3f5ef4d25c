// The task-strategy stand-in's creator for the module's registration list.
#pragma once

#include "framework/component.h"

IComponent* CreateTaskStrategy();
