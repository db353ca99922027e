/* SPDX-License-Identifier: MIT */
/* libzolva: tell the service supervisor that this service is active.
 * Usable from C89 and C++98 on; written in the common subset of both. */
#ifndef ZOLVA_H
#define ZOLVA_H

/* The call throws nothing. C++11 and later can say so; to older C++ the
 * word is only a future keyword, and C has no such notion. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define ZOLVA_NOEXCEPT noexcept
#else
#define ZOLVA_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Tells the supervisor that the calling service (named by the environment
 * variable ZOLVA_SERVICE) has become active. Connects to the supervisor's
 * control socket (ZOLVA_SOCK, else the installation's default), sends one
 * request and waits for the answer. Reports nothing and prints nothing,
 * whatever the outcome; safe to call from any thread, any number of times. */
void Zolva_Notify(void) ZOLVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZOLVA_H */
