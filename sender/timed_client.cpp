#include "timed_client.h"

#include "console.h"
#include "exit_codes.h"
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
    // The classic announcement goes right behind the name block; in the
    // checked form the receiver's answer must come first, to tell whether it
    // can check at all. Its held size is read before the body in both:
    // closing with it unread would reset the connection and lose the body's
    // tail.
    if (!checked) SendAnnouncement();
    ReceiveOffset();
    // The held bytes are checked as tugline checks them, so that what
    // regatta says of them is true: no byte of the file is sent toward them
    // anyway.
    if (checked && CheckBeginning() == OTHER_BEGINNING) {
        fclose(file);
        Refuse(EXIT_REFUSED, TEXT_BEGINNING_NOT_OURS);
    }
    if (held != 0) return RefuseHeld();
    if (checked) SendAnnouncement();
    return SendBody();
}

// Asks for the file, opens it, starts the clock and sends the name block.
void TimedClient::SendName()
{
    OpenNamedFile();
    _ftime64(&startTime);
    SendNameBlock();
}

// Announces the whole file.
void TimedClient::SendAnnouncement()
{
    fileSize = BytesToAnnounce(file, fileSize, 0, CountMax());
    SendAnnouncedSize(fileSize);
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
        return EXIT_DONE;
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
// code. The clock stops when the receiver has closed, so it shows how long
// the transfer really took.
int TimedClient::SendBody()
{
    rewind(file);
    lastPercent = 0;
    int code = SendFileBody(fileSize, [this](int64_t start, int count, int from, int to) {
        for (int chunk = from + 1; chunk <= to; chunk++) {
            ShowProgress(start + (chunk * CHUNK_SIZE < count ? chunk * CHUNK_SIZE : count));
        }
    });
    if (code == EXIT_DONE) {
        Print(TEXT_TIMED_DONE, fileSize);
        _ftime64(&endTime);
        Print(TEXT_ELAPSED, ElapsedSeconds(startTime, endTime));
    }
    fclose(file);
    return code;
}

// Prints the percentage that sent bytes are of the file when it has risen.
void TimedClient::ShowProgress(int64_t sent)
{
    // A file that was empty when measured has no share to show.
    if (fileSize == 0) return;
    int percent = Percent(sent, fileSize);
    if (percent > lastPercent) PrintNow(TEXT_PROGRESS, percent);
    lastPercent = percent;
}
