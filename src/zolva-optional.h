/* SPDX-License-Identifier: MIT */
/* libzolva as an optional dependency: a program that includes this header
 * (and does not link libzolva) notifies the supervisor when libzolva.so.0 is
 * installed, and does nothing when it is not.
 *
 *   #include <zolva-optional.h>
 *   ...
 *   if (!Zolva_NotifyIfInstalled())
 *     log_info("libzolva.so.0 is not installed: not notifying");
 *
 * Header only; link nothing but the C library (dlopen and pthread_once are
 * in it; older C libraries want -ldl -pthread). The program carries an ELF
 * dlopen note (section .note.dlopen) naming libzolva.so.0, so packaging and
 * SBOM tools see the dependency. Include it in one source file of a program:
 * each file that includes it carries the note again. It compiles as C99 and
 * later, as C89 where `inline` is defined (e.g. -Dinline=__inline__), and as
 * C++98 and later. */
#ifndef ZOLVA_OPTIONAL_H
#define ZOLVA_OPTIONAL_H

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The dlopen note: owner "FDO", type 0x407c0c0a, and as descriptor a
 * NUL-terminated JSON array describing what is loaded and why. */
__asm__(
    ".pushsection .note.dlopen,\"a\",%note\n"
    ".balign 4\n"
    ".long 4\n"           /* name size: "FDO" and its NUL */
    ".long 902f - 901f\n" /* descriptor size */
    ".long 0x407c0c0a\n"  /* type */
    ".asciz \"FDO\"\n"    /* owner */
    "901:\n"
    ".asciz \"[{\\\"soname\\\":[\\\"libzolva.so.0\\\"],"
    "\\\"feature\\\":\\\"notify\\\","
    "\\\"description\\\":\\\"Readiness notification to the zolva service supervisor\\\","
    "\\\"priority\\\":\\\"suggested\\\"}]\"\n"
    "902:\n"
    ".balign 4\n"
    ".popsection\n");

typedef void (*Zolva_NotifyFunction)(void);
static Zolva_NotifyFunction zolva_optional_notify_function = NULL;
/* The copy below needs both pointers to have one size. */
typedef char zolva_optional_pointer_sizes[sizeof(void*) == sizeof(Zolva_NotifyFunction) ? 1 : -1];

static inline void zolva_optional_load(void) {
  /* Kept loaded for the life of the process, like a linked library. */
  void* library = dlopen("libzolva.so.0", RTLD_NOW | RTLD_LOCAL);
  void* symbol;
  if (library == NULL) return;
  symbol = dlsym(library, "Zolva_Notify");
  if (symbol == NULL) {
    dlclose(library);
    return;
  }
  /* POSIX guarantees that a function's address survives the trip through
   * void *; copying the bytes avoids a cast ISO C leaves undefined. */
  memcpy(&zolva_optional_notify_function, &symbol, sizeof symbol);
}

/* Zolva_Notify() when libzolva.so.0 can be loaded, else nothing. The library
 * is looked for once per process (on the first call, thread-safely); later
 * calls reuse what the first found. Returns 1 when Zolva_Notify() was
 * called, 0 when the library or its function was not found. Like
 * Zolva_Notify() itself it says nothing of how the exchange ended. */
static inline int Zolva_NotifyIfInstalled(void) {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  (void)pthread_once(&once, zolva_optional_load);
  if (zolva_optional_notify_function == NULL) return 0;
  zolva_optional_notify_function();
  return 1;
}

#ifdef __cplusplus
}
#endif

#endif /* ZOLVA_OPTIONAL_H */
