#ifndef HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_TESTS_HTTPEXCHANGE
#define HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_TESTS_HTTPEXCHANGE

/* For the C test programs: one request to a port on loopback over a plain socket. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

/* Sends aRequest on a fresh connection and reads the reply until the server closes it;
 * aReply is NUL-terminated. The number of bytes read, or -1 when the request could not
 * be sent. */
static int HttpExchange(uint32_t aPort, const char* aRequest, char* aReply, size_t aBytes)
{
    struct sockaddr_in addr;
    struct timeval timeout;
    const size_t len = strlen(aRequest);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    size_t got = 0;
    int i;
    if (fd < 0) {
        return -1;
    }
    timeout.tv_sec = 10;
    timeout.tv_usec = 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)aPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&addr, sizeof(addr)) != 0
        || send(fd, aRequest, len, MSG_NOSIGNAL) != (ssize_t)len) {
        close(fd);
        return -1;
    }
    /* Bounded: each receive waits at most the time-out. */
    for (i = 0; i < 1000 && got + 1 < aBytes; i++) {
        ssize_t n = recv(fd, aReply + got, aBytes - 1 - got, 0);
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    aReply[got] = '\0';
    close(fd);
    return (int)got;
}

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_TESTS_HTTPEXCHANGE */
