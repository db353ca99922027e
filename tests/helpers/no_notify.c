/* SPDX-License-Identifier: MIT */
/* A libzolva.so.0 without Zolva_Notify: put first in LD_LIBRARY_PATH, it is
 * the library a program built with zolva-optional.h finds, whatever the
 * machine has installed, and that program then runs on without notifying. */
int zolva_no_notify_here(void);
int zolva_no_notify_here(void) { return 0; }
