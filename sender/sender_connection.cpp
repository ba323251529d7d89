#include "sender_connection.h"

#include "console.h"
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
    PrintNow(TEXT_ADDRESS_PROMPT);
    ReadAddress(ip);
    PrintNow(TEXT_PORT_PROMPT);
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

WireCount SenderConnection::ReceiveHeldSize()
{
    WireCount held = 0;
    result = ReceiveExact(sock, (char*)&held, sizeof held, 0);
    if (result == SOCKET_ERROR) FatalSocketError("recv()");
    FlushOutput();
    if (result < (int)sizeof held) {
        PrintError(TEXT_NO_HELD_SIZE);
        exit(-1);
    }
    if (held < 0) {
        PrintError(TEXT_BAD_HELD_SIZE, held);
        exit(-1);
    }
    return held;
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
