// The metadata library of the authentication protocol as a builder table.
// The build turns it into the constant image of kdrm_account (make_auth_images);
// the tests build it again to compare the image and the host layouts.
#pragma once

#include "vdr/builder/builder.h"

namespace account::tables {

// "ap": client <-> authentication server and ticket service, version 1.
vdr::builder::LibTable Ap();

}  // namespace account::tables
