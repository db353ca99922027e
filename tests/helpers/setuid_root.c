/* SPDX-License-Identifier: MIT */
/* Made setuid root by a test: takes root back whole (real, effective and
 * saved ids), so that the user who ran it can no longer signal it, records
 * its pid in the file given, and sleeps. */
#define _GNU_SOURCE
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2 || setresuid(0, 0, 0) != 0) return 2;
  FILE* file = fopen(argv[1], "w");
  if (file == NULL || fprintf(file, "%ld\n", (long)getpid()) < 0 || fclose(file) != 0) return 3;
  for (;;) pause();
}
