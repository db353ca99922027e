// SPDX-License-Identifier: MIT
/* libzolva: tell the service supervisor that this service is active. */
#ifndef ZOLVA_H
#define ZOLVA_H

#ifdef __cplusplus
#define ZOLVA_NOEXCEPT noexcept
extern "C" {
#else
#define ZOLVA_NOEXCEPT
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
