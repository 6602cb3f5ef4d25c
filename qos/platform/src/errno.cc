/*
 * A per-thread errno for the layer, starting at 0 in each thread.
 */
#include "vos/errno.h"

namespace {
thread_local int t_errno = 0;
}

int vos_errno() { return t_errno; }

void vos_set_errno(int value) { t_errno = value; }
