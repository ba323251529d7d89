/* bench/probe.c: the limit probe of the benchmarks: a file moved over
 * loopback TCP into a file on this machine with nothing around it, the
 * kernel's own shortcuts on both ends (send), or a copy through the sender's
 * memory (copy). Not one of the programs: no protocol, no messages, only the
 * bytes.
 *
 *   probe send [PORT] < FILE   connects to 127.0.0.1:PORT (9000) and hands
 *                              FILE to the socket with sendfile, 1 MiB at a
 *                              time
 *   probe copy [PORT] < FILE   the same with read and send through a buffer
 *                              of its own, 256 KiB at a time: the bytes pass
 *                              the sender's memory, as our senders' do
 *   probe receive [PORT] > OUT listens on 127.0.0.1:PORT (9000), takes one
 *                              connection and moves it into OUT (a regular
 *                              file, not opened for appending) with splice
 *                              through a 1 MiB pipe
 *
 * Built by bench/bench.py: cc -O2 -o probe probe.c */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#define PIECE (1 << 20)
#define COPY_PIECE (256 << 10)

static int fail(const char* what)
{
    perror(what);
    return 1;
}

static int port = 9000;

static struct sockaddr_in loopback(void)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

static int send_file(void)
{
    struct sockaddr_in a = loopback();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return fail("connect");
    for (;;) {
        ssize_t n = sendfile(s, 0, NULL, PIECE);
        if (n < 0) return fail("sendfile");
        if (n == 0) break;
    }
    close(s);
    return 0;
}

static int copy_file(void)
{
    static char buffer[COPY_PIECE];
    struct sockaddr_in a = loopback();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return fail("connect");
    for (;;) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0) return fail("read");
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            ssize_t m = send(s, buffer + at, (size_t)(n - at), 0);
            if (m < 0) return fail("send");
            at += m;
        }
    }
    close(s);
    return 0;
}

static int receive_file(void)
{
    struct sockaddr_in a = loopback();
    int on = 1, p[2];
    int l = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (l < 0 || bind(l, (struct sockaddr*)&a, sizeof a) != 0 || listen(l, 1) != 0) return fail("listen");
    int c = accept(l, NULL, NULL);
    if (c < 0) return fail("accept");
    if (pipe(p) != 0) return fail("pipe");
    fcntl(p[1], F_SETPIPE_SZ, PIECE);
    for (;;) {
        ssize_t n = splice(c, NULL, p[1], NULL, PIECE, SPLICE_F_MOVE);
        if (n < 0) return fail("splice from the socket");
        if (n == 0) break;
        while (n > 0) {
            ssize_t m = splice(p[0], NULL, 1, NULL, (size_t)n, SPLICE_F_MOVE);
            if (m <= 0) return fail("splice to the file");
            n -= m;
        }
    }
    close(c);
    close(l);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3) port = atoi(argv[2]);
    if ((argc == 2 || argc == 3) && strcmp(argv[1], "send") == 0) return send_file();
    if ((argc == 2 || argc == 3) && strcmp(argv[1], "copy") == 0) return copy_file();
    if ((argc == 2 || argc == 3) && strcmp(argv[1], "receive") == 0) return receive_file();
    fprintf(stderr, "usage: probe send|copy [PORT] < FILE | probe receive [PORT] > OUT\n");
    return 2;
}
