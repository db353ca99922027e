// SPDX-License-Identifier: MIT
/* A service that supports the supervisor without depending on it: it is not
 * linked to libzolva, and notifies only when libzolva.so.0 is installed. */
#include <stdio.h>
#include <zolva-optional.h>

int main(void) {
  /* ... open listening sockets, load state ... */
  if (!Zolva_NotifyIfInstalled()) puts("optional example: libzolva.so.0 is not installed; not notifying");
  puts("optional example: active");
  return 0;
}
