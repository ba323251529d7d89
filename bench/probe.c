/* bench/probe.c: the limit probe of the benchmarks: a file moved over
 * loopback TCP into a file on this machine with nothing around it, the
 * kernel's own shortcuts on both ends (send), or a copy through the sender's
 * memory (copy). Not one of the programs: no protocol, no messages, only the
 * bytes.
 *
 *   probe send [PORT] < FILE   connects to 127.0.0.1:PORT (9000) and hands
 *                              FILE to the socket with sendfile, 1 MiB at a
 *                              time
 *   probe copy [PORT [PIECE]] < FILE
 *                              the same with read and send through a buffer
 *                              of its own, PIECE bytes at a time (256 KiB):
 *                              the bytes pass the sender's memory, as our
 *                              senders' do
 *   probe receive [PORT] > OUT listens on 127.0.0.1:PORT (9000), takes one
 *                              connection and moves it into OUT (a regular
 *                              file, not opened for appending) with splice
 *                              through a 1 MiB pipe
 *   probe append [PORT [PIECE]] >> OUT
 *                              the same with recv and write through a buffer
 *                              of its own, PIECE bytes at a time (1 MiB),
 *                              into OUT, which must be open for appending:
 *                              every write lands at the end of the file
 *                              whoever else appends, as our receiver's must.
 *                              No kernel shortcut into a file keeps append
 *                              mode, so this is the bound for such a copy.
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
#define MOST_PIECE (64 << 20)

static int fail(const char* what)
{
    perror(what);
    return 1;
}

static int port = 9000;
static size_t piece = 0;

/* The buffer of copy and append: piece bytes (or the command's own size). */
static char* buffer_of(size_t size)
{
    if (piece == 0) piece = size;
    char* buffer = malloc(piece);
    if (buffer == NULL) perror("malloc");
    return buffer;
}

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
    char* buffer = buffer_of(COPY_PIECE);
    if (buffer == NULL) return 1;
    struct sockaddr_in a = loopback();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return fail("connect");
    for (;;) {
        ssize_t n = read(0, buffer, piece);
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

/* Listens on the port, takes one connection; -1 after a failure. */
static int accept_one(int* l)
{
    struct sockaddr_in a = loopback();
    int on = 1;
    *l = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(*l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (*l < 0 || bind(*l, (struct sockaddr*)&a, sizeof a) != 0 || listen(*l, 1) != 0) return fail("listen"), -1;
    int c = accept(*l, NULL, NULL);
    if (c < 0) perror("accept");
    return c;
}

static int receive_file(void)
{
    int l, p[2];
    int c = accept_one(&l);
    if (c < 0) return 1;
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

static int append_file(void)
{
    int flags = fcntl(1, F_GETFL);
    if (flags < 0 || !(flags & O_APPEND)) {
        fprintf(stderr, "probe append: standard output is not open for appending\n");
        return 1;
    }
    char* buffer = buffer_of(PIECE);
    if (buffer == NULL) return 1;
    int l;
    int c = accept_one(&l);
    if (c < 0) return 1;
    for (;;) {
        ssize_t n = recv(c, buffer, piece, 0);
        if (n < 0) return fail("recv");
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            ssize_t m = write(1, buffer + at, (size_t)(n - at));
            if (m < 0) return fail("write");
            at += m;
        }
    }
    close(c);
    close(l);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 3) port = atoi(argv[2]);
    if (argc == 4) piece = (size_t)strtoul(argv[3], NULL, 10);
    if (argc == 4 && (piece == 0 || piece > MOST_PIECE)) {
        fprintf(stderr, "probe: PIECE from 1 to %d bytes\n", MOST_PIECE);
        return 2;
    }
    const char* command = argc >= 2 && argc <= 4 ? argv[1] : "";
    if (argc <= 3 && strcmp(command, "send") == 0) return send_file();
    if (strcmp(command, "copy") == 0) return copy_file();
    if (argc <= 3 && strcmp(command, "receive") == 0) return receive_file();
    if (strcmp(command, "append") == 0) return append_file();
    fprintf(stderr, "usage: probe send [PORT] < FILE | probe copy [PORT [PIECE]] < FILE\n"
                    "       probe receive [PORT] > OUT | probe append [PORT [PIECE]] >> OUT\n");
    return 2;
}
