#include "resume_client.h"

#include "console.h"
#include "file_size.h"
#include "texts.h"

int ResumeClient::Run()
{
    SendName();
    ReceiveOffset();
    if (SendAnnouncement()) return SendBody();
    Print(TEXT_ALREADY_ON_SERVER);
    fclose(file);
    return 0;
}

// Asks for the file, opens it and sends its name block. The file is opened
// first, so that a name that does not open never reaches the receiver.
void ResumeClient::SendName()
{
    file = OpenNamedFile(name, fileSize);
    SendNameBlock(name);
}

void ResumeClient::ReceiveOffset()
{
    held = ReceiveHeldSize();
}

// Announces the part the receiver lacks; false, sending nothing, when it
// lacks nothing. The difference is negative when the receiver holds more.
bool ResumeClient::SendAnnouncement()
{
    int64_t size = StreamSize(file);
    remaining = (size >= 0 ? size : fileSize) - held;
    // A file that grew past what a classic count holds since it was opened
    // is announced as far as the count goes; its body stops there.
    if (remaining > CountMax()) remaining = CountMax();
    if (remaining == 0) return false;
    SendAnnouncedSize(remaining);
    return true;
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
        code = SendRest();
    }
    fclose(file);
    return code;
}

// Sends the announced count of the file from where it stands; returns the
// exit code.
int ResumeClient::SendRest()
{
    int64_t total = 0;
    LiveOutput live;
    FilePieces pieces(file, buf, (int)sizeof buf);
    auto dots = [&live](int from, int to) {
        for (int chunk = from; chunk < to; chunk++) Print(TEXT_DOT);
        live.Pulse();
    };
    int count = 0;
    // A file that grew since its announcement is sent as far as that goes.
    while ((count = pieces.Next(remaining - total)) > 0) {
        if (!SendPiece(pieces, count, dots)) break;
        total += count;
    }
    return Outcome(count, total);
}

// The end of a body whose reads stopped at a piece of count bytes (0 at the
// end of the file or of the announcement), total bytes having gone out: its
// lines and exit code.
int ResumeClient::Outcome(int count, int64_t total)
{
    if (count > 0) return EXIT_BROKEN_OFF;
    if (total != remaining) {
        ShowBodyShortfall(file, TEXT_FILE_CHANGED);
        return EXIT_BROKEN_OFF;
    }
    if (!ReceiverTookBody()) return EXIT_BROKEN_OFF;
    Print(TEXT_RESUME_DONE, total);
    return 0;
}
