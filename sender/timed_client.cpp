#include "timed_client.h"

#include "console.h"
#include "console_input.h"
#include "socket_io.h"
#include "texts.h"

#include <cstring>

int Percent(WireCount sent, WireCount size)
{
    return (int)((int64_t)sent * 100 / size);
}

double ElapsedSeconds(const __timeb64& start, const __timeb64& end)
{
    int64_t from = (int64_t)start.time * 1000 + (int64_t)start.millitm;
    int64_t to = (int64_t)end.time * 1000 + (int64_t)end.millitm;
    return (double)(to - from) / 1000.0;
}

void TimedClient::Run()
{
    SendName();
    SendAnnouncement();
    if (ReceiveOffset()) SendBody();
}

// Asks for the file, opens it, starts the clock and sends the name block.
void TimedClient::SendName()
{
    memset(name, 0, sizeof name);
    PrintNow(TEXT_FILE_PROMPT);
    ReadFileName(name);
    file = OpenLocalFile(name, fileBuffer, sizeof fileBuffer);
    _ftime64(&startTime);
    result = SendExact(sock, name, NAME_BLOCK_SIZE, 0);
    if (result == SOCKET_ERROR) FatalSocketError("send()");
}

// Announces the whole file, right behind the name block.
void TimedClient::SendAnnouncement()
{
    fseek(file, 0, SEEK_END);
    fileSize = (WireCount)ftell(file);
    result = SendExact(sock, (const char*)&fileSize, sizeof fileSize, 0);
    if (result == SOCKET_ERROR) FatalSocketError("send()");
}

// Reads the held size that the receiver sent after the name block. Closing
// with it unread would reset the connection and lose the body's tail; and a
// receiver that holds some of the file would append the whole file behind it.
// False, after telling the user, in that case: no body byte goes out.
bool TimedClient::ReceiveOffset()
{
    held = ReceiveHeldSize();
    if (held == 0) return true;
    Print(TEXT_SERVER_HOLDS_SOME, held);
    fclose(file);
    return false;
}

// Sends the whole file, a progress line each time the percentage rises, then
// the outcome and the elapsed time.
void TimedClient::SendBody()
{
    WireCount sent = 0;
    lastPercent = 0;
    rewind(file);
    FilePieces pieces(file, 0, buf, (int)sizeof buf);
    for (;;) {
        int count = pieces.Next(WIRE_COUNT_MAX - sent);
        if (count == 0) break;
        if (!SendPiece(pieces, count, sent)) {
            fclose(file);
            return;
        }
        sent += count;
    }
    if (sent == fileSize) {
        Print(TEXT_TIMED_DONE, sent);
        _ftime64(&endTime);
        Print(TEXT_ELAPSED, ElapsedSeconds(startTime, endTime));
    } else {
        ShowBodyShortfall(file, TEXT_FILE_CHANGED);
    }
    fclose(file);
}

// Sends the count bytes of the piece, before bytes of the file having gone
// out, continuing after a send that took only part of them; shows the
// progress once each chunk is sent in full. False, after the "send()" line,
// when a send fails.
bool TimedClient::SendPiece(FilePieces& pieces, int& count, WireCount before)
{
    for (int sent = 0; sent < count;) {
        int from = ChunksSent(sent, count);
        if (!SendSome(pieces, sent, count)) return false;
        for (int chunk = from + 1; chunk <= ChunksSent(sent, count); chunk++) {
            int end = chunk * CHUNK_SIZE < count ? chunk * CHUNK_SIZE : count;
            ShowProgress(before + end);
        }
    }
    return true;
}

// Prints the percentage that sent bytes are of the file when it has risen.
void TimedClient::ShowProgress(WireCount sent)
{
    // A file that was empty when measured has no share to show.
    if (fileSize == 0) return;
    int percent = Percent(sent, fileSize);
    if (percent > lastPercent) {
        PrintNow(TEXT_PROGRESS, percent);
    }
    lastPercent = percent;
}
