#include "resume_client.h"

#include "console.h"
#include "exit_codes.h"
#include "file_system.h"
#include "texts.h"

#include <cstring>

namespace {

// The dots of count chunks, up to a piece's worth in one print: a print a
// chunk cost a 4 GiB body a million calls.
void PrintDots(int count)
{
    static_assert(sizeof TEXT_DOT == 2, "a dot a chunk, one byte each");
    char dots[BODY_PIECE_SIZE / CHUNK_SIZE];
    memset(dots, TEXT_DOT[0], sizeof dots);
    while (count > 0) {
        int now = count < (int)sizeof dots ? count : (int)sizeof dots;
        Print("%.*s", now, dots);
        count -= now;
    }
}

} // namespace

int ResumeClient::Run()
{
    SendName();
    ReceiveOffset();
    if (checked) CheckHeldBytes();
    SendAnnouncement();
    if (remaining != 0) return SendBody();
    Print(TEXT_ALREADY_ON_SERVER);
    fclose(file);
    return EXIT_DONE;
}

// Asks for the file, opens it and sends its name block. The file is opened
// first, so that a name that does not open never reaches the receiver.
void ResumeClient::SendName()
{
    OpenNamedFile();
    SendNameBlock();
}

// The checked form: nothing is announced, nor sent, unless the receiver's
// stored file is the beginning of this one. Ends the program with
// EXIT_REFUSED otherwise: another run meets the same.
void ResumeClient::CheckHeldBytes()
{
    Beginning beginning = CheckBeginning();
    if (beginning == BEGINS_FILE) return;
    fclose(file);
    if (beginning == HOLDS_MORE) Refuse(EXIT_REFUSED, TEXT_HELD_LONGER, held);
    Refuse(EXIT_REFUSED, TEXT_BEGINNING_NOT_OURS);
}

// Announces the part the receiver lacks; sends nothing when it lacks nothing
// (remaining is 0). The difference is negative when the receiver holds more.
void ResumeClient::SendAnnouncement()
{
    remaining = BytesToAnnounce(file, fileSize, held, CountMax());
    if (remaining != 0) SendAnnouncedSize(remaining);
}

// Sends the file from the held size on, a dot per chunk; returns the exit
// code. Sends nothing when the receiver holds more than the file has (there
// is no byte to send, and no place to seek to: what it holds is no beginning
// of this file), nor when the file cannot be moved to the held size: bytes
// from another place would spoil the stored file. Both are refusals: another
// run meets the same.
int ResumeClient::SendBody()
{
    int code = EXIT_REFUSED;
    if (remaining < 0) {
        PrintError(TEXT_HELD_LONGER, held);
    } else if (!SeekStream(file, held)) {
        PrintFileError(TEXT_FILE_IO_ERROR);
    } else {
        LiveOutput live;
        code = SendFileBody(remaining, [&live](int64_t, int, int from, int to) {
            PrintDots(to - from);
            live.Pulse();
        });
    }
    if (code == EXIT_DONE) Print(TEXT_RESUME_DONE, remaining);
    fclose(file);
    return code;
}
