// The two metadata libraries of the quality-of-service protocol as builder tables.
// The build turns them into the constant images of kdrm_qos (make_qos_images);
// the tests build them again to compare images and host layouts.
#pragma once

#include "vdr/builder/builder.h"

namespace qos::tables {

// "qos_cs": client <-> connd, version 11, 24 macros, 19 metas.
vdr::builder::LibTable QosCs();
// "qos_ss": connd <-> QoS server, version 11, 15 macros, 13 metas.
vdr::builder::LibTable QosSs();

}  // namespace qos::tables
