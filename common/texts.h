// Every console text of the three programs, in one place. The sources are
// UTF-8; the build turns these literals into the console's code page (CP949,
// or UTF-8 with the build option for UTF-8 terminals).
#pragma once

#include <cinttypes>

// True when the build writes these texts in UTF-8: a Hangul syllable takes
// three bytes there and two in CP949.
inline constexpr bool TEXTS_IN_UTF8 = sizeof("가") == 4;

// Receiver, standard output.
#define TEXT_ACCEPT_LINE "\n파일을 보내려는 클라이언트가 접속: IP 주소=%s, 포트 번호=%d\n"
#define TEXT_NAME_LINE "클라이언트가 보내려는 파일 : %s\n"
#define TEXT_ANNOUNCEMENT_LINE "-> 받을 데이터 크기: %" PRId64 "\n"
#define TEXT_ZERO_ANNOUNCEMENT "이미 같은 파일이 받아져 있으므로 클라이언트의 요청을 무시합니다"
#define TEXT_RECEIVE_SUCCESS "파일을 모두 다운로드 하였음!\n"
#define TEXT_RECEIVE_FAILURE "파일이 전송 실패됨(중간 페킷 누락)\n"
#define TEXT_END_LINE "파일 받기 종료: IP 주소=%s, 포트 번호=%d\n"
// Receiver, our own: cases the protocol leaves open, answered soundly.
#define TEXT_NAME_WITHOUT_NUL "이름 블록에 끝(NUL)이 없어 이름으로 쓰지 않고 연결을 닫습니다\n"
#define TEXT_STORED_TOO_LARGE \
    "저장된 파일이 2GiB 이상이라 크기를 알릴 수 없어 연결을 닫습니다\n"
#define TEXT_BODY_AT_LIMIT "저장된 파일이 2GiB에 이르러 더 받지 않습니다\n"
#define TEXT_LARGE_BODY_AT_LIMIT "저장된 파일이 8EiB에 이르러 더 받지 않습니다\n"
// Receiver, the checked form: the sender's file does not begin with the
// stored file of that name, so nothing is appended to it.
#define TEXT_BEGINNING_DIFFERS \
    "보내려는 파일이 저장된 같은 이름의 파일로 시작하지 않아 덧붙이지 않고 연결을 닫습니다\n"

// Senders, standard output.
#define TEXT_ADDRESS_PROMPT "접속하려는 서버의 IP주소를 대시오 : "
#define TEXT_PORT_PROMPT "접속하려는 서버의 Port를 대시오 : "
#define TEXT_FILE_PROMPT "보낼 파일 이름을 입력하시오. : "
#define TEXT_ALREADY_ON_SERVER "서버에 이미 파일이 올라가 있습니다. \n"
#define TEXT_DOT "."
#define TEXT_RESUME_DONE "\n파일 전송 완료!: %" PRId64 " 바이트\n"
#define TEXT_PROGRESS "전송률 = %d%%\n"
#define TEXT_TIMED_DONE "파일 전송 완료!: %" PRId64 " 바이트\n"
#define TEXT_ELAPSED "전송 소요 시간: %.2f seconds.\n"
// The timed sender, on standard output, toward a receiver that holds some of
// the file but not all: it sends nothing, so as not to spoil the stored file.
#define TEXT_SERVER_HOLDS_SOME \
    "서버에 같은 이름의 파일이 이미 %" PRId64 " 바이트 있어 보내지 않습니다. 이어 보내려면 tugline을 쓰시오\n"
// Both senders, on standard error, toward a receiver that holds more bytes
// under the name than the file has: what it holds is no beginning of this
// file, so neither sender can go on from there.
#define TEXT_HELD_LONGER                                                                  \
    "서버에 같은 이름의 파일이 이 파일보다 긴 %" PRId64 " 바이트 있어 보내지 않습니다. " \
    "다른 이름으로 보내거나 서버의 그 파일을 지우시오\n"
// Senders, after the body, on standard error: the receiver ended the
// connection before it met the end of the body, or reset it.
#define TEXT_NOT_TAKEN "서버가 파일을 끝까지 받지 않고 연결을 끊었습니다\n"
// Senders, after the body, on standard error: the receiver sent bytes after
// the held size, which no receiver of the protocol does.
#define TEXT_UNASKED_BYTES "서버가 받아 둔 크기 뒤에 프로토콜에 없는 데이터를 보내, 파일을 받았는지 알 수 없습니다\n"
// Senders on Windows, the last line in a console window of their own (one
// that the file manager opened), which closes when the program ends.
#define TEXT_CLOSE_PROMPT "\n창을 닫으려면 Enter 키를 누르시오"
// Senders, our own, on standard error: answers and answers from the receiver
// that cannot be used, refused before anything is sent on them.
#define TEXT_NO_ANSWER "입력이 끝나 접속하지 않고 끝냅니다\n"
// At the file-name prompt the connection is made already.
#define TEXT_NO_FILE_NAME "입력이 끝나 보내지 않고 끝냅니다\n"
#define TEXT_ADDRESS_TOO_LONG "IP주소가 너무 깁니다(19자까지): 접속하지 않고 끝냅니다\n"
#define TEXT_ADDRESS_NOT_DOTTED \
    "IP주소는 127.0.0.1처럼 점으로 나눈 네 개의 10진수로 대시오: 접속하지 않고 끝냅니다\n"
#define TEXT_PORT_NOT_NUMBER "Port는 10진수로 대시오: 접속하지 않고 끝냅니다\n"
#define TEXT_PORT_ZERO "Port 0에는 접속할 수 없습니다(하위 16비트만 셉니다): 접속하지 않고 끝냅니다\n"
#define TEXT_NAME_TOO_LONG "파일 이름이 너무 깁니다(255바이트까지): 보내지 않고 끝냅니다\n"
#define TEXT_SIZE_UNKNOWN "파일의 크기를 알 수 없어 보낼 수 없습니다: %s\n"
#define TEXT_LARGE_NAME_TOO_LONG \
    "2GiB 이상의 파일은 이름이 239바이트까지만 됩니다: 보내지 않고 끝냅니다\n"
#define TEXT_NO_HELD_SIZE "서버가 받아 둔 크기를 알리지 않고 연결을 닫았습니다\n"
#define TEXT_BAD_HELD_SIZE "서버가 알린 받아 둔 크기가 올바르지 않습니다: %" PRId64 "\n"
// Senders, the checked form (files of 2 GiB and more, and --verify), on
// standard error.
#define TEXT_CHECKED_NAME_TOO_LONG \
    "--verify로 보내는 파일은 이름이 239바이트까지만 됩니다: 보내지 않고 끝냅니다\n"
#define TEXT_RECEIVER_CANNOT_CHECK \
    "서버가 받아 둔 내용을 확인하지 못하는 판이라 보내지 않습니다(2GiB 이상의 파일과 --verify는 확인한 " \
    "뒤에만 보냅니다)\n"
#define TEXT_BEGINNING_NOT_OURS \
    "서버에 있는 같은 이름의 파일이 이 파일의 앞부분이 아닙니다: 다른 이름으로 보내거나 서버의 그 파일을 " \
    "지우시오\n"
#define TEXT_NO_DIGEST "서버가 받아 둔 내용의 확인 값을 보내지 않고 연결을 닫았습니다\n"
#define TEXT_BAD_STATE "서버가 알린 상태가 올바르지 않습니다: %d\n"
// The receiver's reasons why it cannot store under the name (exit code 1),
// or did not store all that came (2).
#define TEXT_STORE_NAMES_NO_FILE "서버에서 그 이름은 파일이 아닌 것을 가리켜 저장할 수 없습니다\n"
#define TEXT_STORE_DOES_NOT_OPEN "서버에서 그 이름의 파일이 열리지 않아 저장할 수 없습니다\n"
#define TEXT_STORE_AT_LARGEST "서버의 그 파일이 가장 큰 크기에 이르러 더 저장할 수 없습니다\n"
#define TEXT_STORE_DISK_FULL "서버의 디스크가 가득 차 끝까지 저장하지 못했습니다: 자리가 나면 다시 보내시오\n"
#define TEXT_STORE_WRITE_FAILED "서버가 파일에 쓰지 못해 끝까지 저장하지 못했습니다\n"
// After the body: the receiver's receipt disagrees with what was sent, or
// never came whole.
#define TEXT_RECEIPT_DIFFERS "서버가 저장했다고 알린 내용이 보낸 것과 다릅니다\n"
#define TEXT_NO_RECEIPT "서버가 저장한 내용을 알리지 않고 연결을 끊었습니다\n"

// Shared: the one line that any command-line argument gets (standard output
// for --help and --version, standard error otherwise), after the program's
// name, its version and ": ".
#define TEXT_USAGE_MOORAGE \
    "127.0.0.1:9000에서 파일을 받습니다. 인수 없이 실행하시오. 설명서: man moorage, Windows에서는 README.txt\n"
#define TEXT_USAGE_TUGLINE \
    "파일을 보내고, 끊긴 전송은 이어 보냅니다. 답은 표준 입력으로 받습니다. --verify: 서버가 받아 둔 " \
    "내용과 저장한 내용을 확인합니다. 설명서: man tugline, Windows에서는 README.txt\n"
#define TEXT_USAGE_REGATTA \
    "파일을 통째로 보내고 걸린 시간을 알립니다. 답은 표준 입력으로 받습니다. --verify: 서버가 저장한 " \
    "내용을 확인합니다. 설명서: man regatta, Windows에서는 README.txt\n"

// Shared: the text shown for an error code that the system has no text for.
#define TEXT_UNKNOWN_ERROR "오류 코드 %d\n"

// perror prefixes, standard error.
#define TEXT_FILE_IO_ERROR "파일 입출력 오류"
#define TEXT_FILE_READ_FAILURE "파일 읽기 실패"
// Senders, our own reason after TEXT_FILE_IO_ERROR when the body's reads came
// short of the announcement and no read failed (the file shrank).
#define TEXT_FILE_CHANGED "보내는 동안 파일 크기가 바뀌었습니다"
