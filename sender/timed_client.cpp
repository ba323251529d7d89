#include "timed_client.h"

#include "console.h"
#include "file_size.h"
#include "texts.h"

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

int TimedClient::Run()
{
    SendName();
    // The classic announcement goes right behind the name block; in the large
    // form the receiver's answer must come first, to tell whether it takes
    // the large counts at all.
    if (!large) SendAnnouncement();
    if (!ReceiveOffset()) return RefuseHeld();
    if (large) SendAnnouncement();
    return SendBody();
}

// Asks for the file, opens it, starts the clock and sends the name block.
void TimedClient::SendName()
{
    file = OpenNamedFile(name, fileSize);
    _ftime64(&startTime);
    SendNameBlock(name);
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
// with it unread would reset the connection and lose the body's tail. False
// when the receiver holds some of the file.
bool TimedClient::ReceiveOffset()
{
    held = ReceiveHeldSize();
    return held == 0;
}

// A receiver that holds bytes of the file's name would append the whole file
// behind them: no body byte goes out. Holding as many as the file has, it
// has the file (as far as a size tells, which is all tugline asks too);
// anything else is a refusal, which running regatta again cannot change.
// Holding fewer, tugline sends the rest; holding more, it cannot either.
int TimedClient::RefuseHeld()
{
    fclose(file);
    if (held == fileSize) {
        Print(TEXT_ALREADY_ON_SERVER);
        return 0;
    }
    if (held > fileSize) {
        PrintError(TEXT_HELD_LONGER, held);
    } else {
        Print(TEXT_SERVER_HOLDS_SOME, held);
    }
    return EXIT_REFUSED;
}

// Sends the whole file as announced, a progress line each time the
// percentage rises, then the outcome and the elapsed time; returns the exit
// code.
int TimedClient::SendBody()
{
    int64_t sent = 0;
    lastPercent = 0;
    rewind(file);
    FilePieces pieces(file, buf, (int)sizeof buf);
    int count = 0;
    // A file that grew since its announcement is sent as far as that goes.
    while ((count = pieces.Next(fileSize - sent)) > 0) {
        auto progress = [this, count, sent](int from, int to) {
            for (int chunk = from + 1; chunk <= to; chunk++) {
                ShowProgress(sent + (chunk * CHUNK_SIZE < count ? chunk * CHUNK_SIZE : count));
            }
        };
        if (!SendPiece(pieces, count, progress)) break;
        sent += count;
    }
    int code = Outcome(count, sent);
    fclose(file);
    return code;
}

// The end of a body whose reads stopped at a piece of count bytes (0 at the
// end of the file or of the announcement), sent bytes having gone out: its lines and exit code. The
// clock stops when the receiver has closed, so it shows how long the
// transfer really took.
int TimedClient::Outcome(int count, int64_t sent)
{
    if (count > 0) return EXIT_BROKEN_OFF;
    if (sent != fileSize) {
        ShowBodyShortfall(file, TEXT_FILE_CHANGED);
        return EXIT_BROKEN_OFF;
    }
    // An empty file has no body to be taken: the receiver ignores its
    // announcement and closes.
    if (fileSize > 0 && !ReceiverTookBody()) return EXIT_BROKEN_OFF;
    Print(TEXT_TIMED_DONE, sent);
    _ftime64(&endTime);
    Print(TEXT_ELAPSED, ElapsedSeconds(startTime, endTime));
    return 0;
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
