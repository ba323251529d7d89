#include "sender_connection.h"

#include "console_input.h"
#include "socket_io.h"
#include "texts.h"

#include <cstdlib>
#include <cstring>

SenderConnection::SenderConnection()
{
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) exit(1);
    sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) FatalSocketError("socket()");

    char ip[20];
    printf(TEXT_ADDRESS_PROMPT);
    fflush(stdout);
    ReadAddress(ip);
    printf(TEXT_PORT_PROMPT);
    fflush(stdout);
    int port = ReadNumber();

    memset(&serverAddr, 0, sizeof serverAddr);
    serverAddr.sin_family = AF_INET;
    serverAddr.sin_port = htons((unsigned short)(port & 0xFFFF));
    serverAddr.sin_addr.s_addr = inet_addr(ip);

    result = connect(sock, (sockaddr*)&serverAddr, sizeof serverAddr);
    if (result == SOCKET_ERROR) FatalSocketError("connect()");
}

SenderConnection::~SenderConnection()
{
    closesocket(sock);
    WSACleanup();
}

int64_t SenderConnection::ReceiveHeldSize(bool large)
{
    WireCount classic = 0;
    result = ReceiveExact(sock, (char*)&classic, sizeof classic, 0);
    if (result == SOCKET_ERROR) FatalSocketError("recv()");
    bool complete = result == (int)sizeof classic;
    LargeCount held = classic;
    if (large && complete) {
        if (memcmp(&classic, LARGE_MARKER, sizeof LARGE_MARKER) != 0) {
            closesocket(sock);
            fflush(stdout);
            fputs(TEXT_RECEIVER_NOT_LARGE, stderr);
            exit(1);
        }
        result = ReceiveExact(sock, (char*)&held, sizeof held, 0);
        if (result == SOCKET_ERROR) FatalSocketError("recv()");
        complete = result == (int)sizeof held;
    }
    fflush(stdout);
    if (!complete) {
        fputs(TEXT_NO_HELD_SIZE, stderr);
        exit(-1);
    }
    if (held < 0) {
        fprintf(stderr, TEXT_BAD_HELD_SIZE, held);
        exit(-1);
    }
    return held;
}

void SenderConnection::SendAnnouncedSize(int64_t count, bool large)
{
    LargeCount wide = count;
    WireCount classic = (WireCount)count;
    if (large) {
        result = SendExact(sock, (const char*)&wide, sizeof wide, 0);
    } else {
        result = SendExact(sock, (const char*)&classic, sizeof classic, 0);
    }
    if (result == SOCKET_ERROR) FatalSocketError("send()");
}

bool SenderConnection::SendSome(FilePieces& pieces, int& sent, int& count)
{
    result = pieces.Send(sock, sent, count);
    if (result == SOCKET_ERROR) {
        ShowSocketError("send()");
        return false;
    }
    sent += result;
    if (result == 0) count = sent;
    return true;
}
