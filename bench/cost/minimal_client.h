/* SPDX-License-Identifier: MIT */
/* A minimal client of the notify protocol, for comparison in bench/instructions. */
#ifndef ZOLVA_BENCH_MINIMAL_CLIENT_H
#define ZOLVA_BENCH_MINIMAL_CLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

void minimal_notify(void);

#ifdef __cplusplus
}
#endif

#endif
