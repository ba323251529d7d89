#include "resume_client.h"

#include "console.h"
#include "console_input.h"
#include "file_size.h"
#include "socket_io.h"
#include "texts.h"

#include <cstring>

void ResumeClient::Run()
{
    SendName();
    ReceiveOffset();
    if (SendAnnouncement()) {
        SendBody();
        return;
    }
    Print(TEXT_ALREADY_ON_SERVER);
    fclose(file);
}

// Asks for the file, opens it and sends its name block. The file is opened
// first, so that a name that does not open never reaches the receiver.
void ResumeClient::SendName()
{
    memset(name, 0, sizeof name);
    PrintNow(TEXT_FILE_PROMPT);
    ReadFileName(name);
    file = OpenLocalFile(name, fileSize);
    ChooseForm(name, fileSize);
    result = SendExact(sock, name, NAME_BLOCK_SIZE, 0);
    if (result == SOCKET_ERROR) FatalSocketError("send()");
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

// Sends the file from the held size on to its end, a dot per chunk. Sends
// nothing when the receiver holds more than the file has (there is no byte
// to send, and no place to seek to), nor when the file cannot be moved to
// the held size: bytes from another place would spoil the stored file.
void ResumeClient::SendBody()
{
    if (remaining < 0) {
        ShowBodyShortfall(file, TEXT_HELD_MORE);
    } else if (!SeekStream(file, held)) {
        PrintFileError(TEXT_FILE_IO_ERROR);
    } else {
        SendRest();
    }
    fclose(file);
}

// Sends the file from where it stands to its end, then the verdict.
void ResumeClient::SendRest()
{
    int64_t total = 0;
    LiveOutput live;
    FilePieces pieces(file, buf, (int)sizeof buf);
    for (;;) {
        // A file that grew past what a count holds is sent no further.
        int count = pieces.Next(CountMax() - total);
        if (count == 0) break;
        if (!SendPiece(pieces, count, live)) return;
        total += count;
    }
    if (total == remaining) {
        Print(TEXT_RESUME_DONE, total);
    } else {
        ShowBodyShortfall(file, TEXT_FILE_CHANGED);
    }
}

// Sends the count bytes of the piece, continuing after a send that took only
// part of them, and prints the dot of each chunk once it is sent in full.
// False, after the "send()" line, when a send fails.
bool ResumeClient::SendPiece(FilePieces& pieces, int count, LiveOutput& live)
{
    for (int sent = 0; sent < count;) {
        int before = ChunksSent(sent, count);
        if (!SendSome(pieces, sent, count)) return false;
        for (int dots = ChunksSent(sent, count) - before; dots > 0; dots--) Print(TEXT_DOT);
        live.Pulse();
    }
    return true;
}
