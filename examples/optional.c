// SPDX-License-Identifier: MIT
/* A service that supports the supervisor without depending on it: it is not
 * linked to libzolva, and notifies only when libzolva.so.0 is installed. */
#include <stdio.h>
#include <zolva-optional.h>

int main(void) {
  /* ... open listening sockets, load state ... */
  Zolva_NotifyIfInstalled();
  puts("optional example: active");
  return 0;
}
