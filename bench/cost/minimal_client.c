/* SPDX-License-Identifier: MIT */
/* The same exchange as Zolva_Notify with none of its checks: the floor the
 * notify call is measured against. As the library does, it reads ZOLVA_SOCK
 * once per process (here without a lock) and ZOLVA_SERVICE on every call;
 * it writes the request frame in one send, reads the answer's length and
 * body into a fixed buffer, and judges nothing. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "minimal_client.h"

/* The request body up to the name's text head. */
static const char kPrefix[] = "\xa2\x66method\x74system.trigger_event\x66params\xa2\x62id\x6dnotify_active\x67payload";

static const char* socket_path;

void minimal_notify(void) {
  if (socket_path == NULL) socket_path = getenv("ZOLVA_SOCK");
  const char* path = socket_path;
  const char* name = getenv("ZOLVA_SERVICE");
  if (path == NULL || name == NULL) return;
  const size_t path_size = strlen(path);
  const size_t name_size = strlen(name);
  const size_t prefix_size = sizeof kPrefix - 1;
  if (path_size >= sizeof(((struct sockaddr_un*)0)->sun_path) || name_size > 23) return;
  struct sockaddr_un address;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, path_size + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  unsigned char frame[8 + 64 + 24];
  const size_t body_size = prefix_size + 1 + name_size;
  if (connect(fd, (const struct sockaddr*)&address,
              (socklen_t)(offsetof(struct sockaddr_un, sun_path) + path_size + 1)) == 0) {
    memset(frame, 0, 8);
    frame[0] = (unsigned char)body_size;
    memcpy(frame + 8, kPrefix, prefix_size);
    frame[8 + prefix_size] = (unsigned char)(0x60 + name_size);
    memcpy(frame + 9 + prefix_size, name, name_size);
    if (send(fd, frame, 8 + body_size, MSG_NOSIGNAL) == (ssize_t)(8 + body_size)) {
      unsigned char answer[64];
      if (recv(fd, answer, 8, MSG_WAITALL) == 8 && answer[0] <= sizeof answer) {
        (void)recv(fd, answer, answer[0], MSG_WAITALL);
      }
    }
  }
  close(fd);
}
