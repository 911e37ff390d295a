/* The load benchmark's floor: the least a server can do with a request of
 * this protocol. Listens on 127.0.0.1:PORT; a thread per connection reads
 * each request (int32 code, int32 length, the body) with blocking recv()
 * calls that take whatever has arrived, and sends the body back framed
 * (int32 length, the body) in one send(). No chunking: the benchmark's
 * bodies are small.
 *
 *   plain_echo PORT
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { bufferSize = 1 << 16 };

static uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void* serve(void* arg) {
  int fd = (int)(intptr_t)arg;
  unsigned char* in = malloc(bufferSize);
  size_t have = 0;
  for (;;) {
    /* Whole requests in hand are answered first. */
    if (have >= 8) {
      size_t length = le32(in + 4);
      if (length > bufferSize - 8) break;
      if (have >= 8 + length) {
        /* The reply's length takes the place of the request's. */
        unsigned char* reply = in + 4;
        size_t n = 4 + length;
        while (n > 0) {
          ssize_t sent = send(fd, reply, n, MSG_NOSIGNAL);
          if (sent <= 0) goto done;
          reply += sent;
          n -= (size_t)sent;
        }
        have -= 8 + length;
        memmove(in, in + 8 + length, have);
        continue;
      }
    }
    ssize_t got = recv(fd, in + have, bufferSize - have, 0);
    if (got <= 0) break;
    have += (size_t)got;
  }
done:
  free(in);
  close(fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: plain_echo PORT\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 64) != 0) {
    perror("plain_echo: listen");
    return 1;
  }
  for (;;) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, (void*)(intptr_t)fd) != 0) {
      close(fd);
      continue;
    }
    pthread_detach(thread);
  }
}
