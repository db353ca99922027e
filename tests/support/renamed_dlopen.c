/* SPDX-License-Identifier: MIT */
/* Linked with -Wl,--wrap=dlopen into a copy of examples/optional.c: the
 * header's dlopen("libzolva.so.0") asks for libzolva-test-only.so.0, a name
 * that no installed library has and that a test puts into a directory of its
 * own. So the copy finds libzolva in that directory or nowhere, whatever the
 * machine has installed. */
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* __real_dlopen(const char* file, int mode);
void* __wrap_dlopen(const char* file, int mode);

void* __wrap_dlopen(const char* file, int mode) {
  if (file != NULL && strcmp(file, "libzolva.so.0") == 0) file = "libzolva-test-only.so.0";
  return __real_dlopen(file, mode);
}
