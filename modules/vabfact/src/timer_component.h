// Creator functions of the factory module's timer components (contract in vabfact/timers.h),
// for its registration list (module_entry.cc). Each returns a new instance, or null when
// memory runs out.
#pragma once

#include "framework/component.h"

IComponent* CreateTimerComponent();        // CID_TIMER (50)
IComponent* CreateTimerObjectComponent();  // CID_TIMER_OBJECT (51)
IComponent* CreateIntervalTimerComponent();  // CID_INTERVAL_TIMER (795)
