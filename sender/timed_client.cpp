#include "timed_client.h"

#include "console.h"
#include "console_input.h"
#include "file_size.h"
#include "socket_io.h"
#include "texts.h"

#include <cstring>

int Percent(int64_t sent, int64_t size)
{
    // sent * 100 would overflow past 92 PB; split there, exact below.
    if (size > INT64_MAX / 100) return (int)(sent / (size / 100));
    return (int)(sent * 100 / size);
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
    // The classic announcement goes right behind the name block; in the large
    // form the receiver's answer must come first, to tell whether it takes
    // the large counts at all.
    if (large) {
        if (ReceiveOffset()) {
            SendAnnouncement();
            SendBody();
        }
        return;
    }
    SendAnnouncement();
    if (ReceiveOffset()) SendBody();
}

// Asks for the file, opens it, starts the clock and sends the name block.
void TimedClient::SendName()
{
    memset(name, 0, sizeof name);
    PrintNow(TEXT_FILE_PROMPT);
    ReadFileName(name);
    file = OpenLocalFile(name, fileSize);
    ChooseForm(name, fileSize);
    _ftime64(&startTime);
    result = SendExact(sock, name, NAME_BLOCK_SIZE, 0);
    if (result == SOCKET_ERROR) FatalSocketError("send()");
}

// Announces the whole file, right behind the name block.
void TimedClient::SendAnnouncement()
{
    int64_t size = StreamSize(file);
    if (size >= 0) fileSize = size;
    // A file that grew past what a classic count holds since it was opened
    // is announced as far as the count goes; its body stops there.
    if (fileSize > CountMax()) fileSize = CountMax();
    SendAnnouncedSize(fileSize);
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
    int64_t sent = 0;
    lastPercent = 0;
    rewind(file);
    FilePieces pieces(file, buf, (int)sizeof buf);
    for (;;) {
        int count = pieces.Next(CountMax() - sent);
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
bool TimedClient::SendPiece(FilePieces& pieces, int count, int64_t before)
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
void TimedClient::ShowProgress(int64_t sent)
{
    // A file that was empty when measured has no share to show.
    if (fileSize == 0) return;
    int percent = Percent(sent, fileSize);
    if (percent > lastPercent) {
        PrintNow(TEXT_PROGRESS, percent);
    }
    lastPercent = percent;
}
