// The game-information module (CID_GAME_INFO_MODULE 0x2000005), a module of the application
// that belongs to this module rather than to the library: the application creates it from
// [client] modules and finds it by module type 5. For now it has the module contract only:
// its server list comes with the game launch.
#pragma once

#include "framework/component.h"

// A new instance, or null when memory runs out.
IComponent* CreateGameInfoModule();
