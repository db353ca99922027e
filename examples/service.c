// SPDX-License-Identifier: MIT
/* A tiny service: does its start-up work, then tells the supervisor it is active. */
#include <stdio.h>
#include <zolva.h>

int main(void) {
  /* ... open listening sockets, load state ... */
  Zolva_Notify();
  puts("example service: active");
  return 0;
}
