// SPDX-License-Identifier: MIT
#include "zolva.h"

#include "notify.h"

// The outcome is worked out in full and then dropped: the caller learns
// nothing, whatever happened.
extern "C" __attribute__((visibility("default"))) void Zolva_Notify(void) noexcept { zolva::notify_and_release(); }
