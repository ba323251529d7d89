// The console texts the tests expect, in UTF-8 (harness::Console turns them
// into the build's code page). An independent copy: it does not include the
// programs' own texts, so that a wrong text in a program is caught. The peer
// is always 127.0.0.1 in the tests.
#pragma once

namespace expected {

// Receiver, standard output.
inline constexpr char ACCEPT[] = "\n파일을 보내려는 클라이언트가 접속: IP 주소=127.0.0.1, 포트 번호=%d\n";
inline constexpr char NAME[] = "클라이언트가 보내려는 파일 : %s\n";
inline constexpr char NAME_START[] = "클라이언트가 보내려는 파일 : ";
inline constexpr char ANNOUNCED[] = "-> 받을 데이터 크기: %d\n";
inline constexpr char ANNOUNCED_START[] = "-> 받을 데이터 크기: ";
inline constexpr char ZERO[] = "이미 같은 파일이 받아져 있으므로 클라이언트의 요청을 무시합니다";
inline constexpr char SUCCESS[] = "파일을 모두 다운로드 하였음!\n";
inline constexpr char FAILURE[] = "파일이 전송 실패됨(중간 페킷 누락)\n";
inline constexpr char END[] = "파일 받기 종료: IP 주소=127.0.0.1, 포트 번호=%d\n";
inline constexpr char END_START[] = "파일 받기 종료: IP 주소=";
inline constexpr char END_PREFIX[] = "파일 받기 종료";
// Receiver, our own messages, for what the protocol leaves open.
inline constexpr char NO_NUL[] = "이름 블록에 끝(NUL)이 없어 이름으로 쓰지 않고 연결을 닫습니다\n";
inline constexpr char STORED_TOO_LARGE[] = "저장된 파일이 2GiB 이상이라 크기를 알릴 수 없어 연결을 닫습니다\n";
inline constexpr char BODY_AT_LIMIT[] = "저장된 파일이 2GiB에 이르러 더 받지 않습니다\n";
inline constexpr char LARGE_BODY_AT_LIMIT[] = "저장된 파일이 8EiB에 이르러 더 받지 않습니다\n";

// Senders, standard output.
inline constexpr char ADDRESS_PROMPT[] = "접속하려는 서버의 IP주소를 대시오 : ";
inline constexpr char PORT_PROMPT[] = "접속하려는 서버의 Port를 대시오 : ";
inline constexpr char FILE_PROMPT[] = "보낼 파일 이름을 입력하시오. : ";
inline constexpr char ALREADY[] = "서버에 이미 파일이 올라가 있습니다. \n";
inline constexpr char RESUME_DONE[] = "\n파일 전송 완료!: %d 바이트\n";
inline constexpr char PROGRESS[] = "전송률 = %d%%\n";
inline constexpr char TIMED_DONE[] = "파일 전송 완료!: %d 바이트\n";
inline constexpr char ELAPSED_START[] = "전송 소요 시간: ";
inline constexpr char HOLDS_SOME[] =
    "서버에 같은 이름의 파일이 이미 %d 바이트 있어 보내지 않습니다. 이어 보내려면 tugline을 쓰시오\n";
// Senders, standard error: the receiver did not take the whole body.
inline constexpr char NOT_TAKEN[] = "서버가 파일을 끝까지 받지 않고 연결을 끊었습니다\n";
// Senders, our own, on standard error.
inline constexpr char NO_ANSWER[] = "입력이 끝나 접속하지 않고 끝냅니다\n";
inline constexpr char NO_FILE_NAME[] = "입력이 끝나 보내지 않고 끝냅니다\n";
inline constexpr char ADDRESS_TOO_LONG[] = "IP주소가 너무 깁니다(19자까지): 접속하지 않고 끝냅니다\n";
inline constexpr char ADDRESS_NOT_DOTTED[] =
    "IP주소는 127.0.0.1처럼 점으로 나눈 네 개의 10진수로 대시오: 접속하지 않고 끝냅니다\n";
inline constexpr char PORT_NOT_NUMBER[] = "Port는 10진수로 대시오: 접속하지 않고 끝냅니다\n";
inline constexpr char PORT_ZERO[] =
    "Port 0에는 접속할 수 없습니다(하위 16비트만 셉니다): 접속하지 않고 끝냅니다\n";
inline constexpr char NAME_TOO_LONG[] = "파일 이름이 너무 깁니다(255바이트까지): 보내지 않고 끝냅니다\n";
inline constexpr char SIZE_UNKNOWN[] = "파일의 크기를 알 수 없어 보낼 수 없습니다: %s\n";
inline constexpr char LARGE_NAME_TOO_LONG[] =
    "2GiB 이상의 파일은 이름이 239바이트까지만 됩니다: 보내지 않고 끝냅니다\n";
inline constexpr char RECEIVER_CANNOT_CHECK[] =
    "서버가 받아 둔 내용을 확인하지 못하는 판이라 보내지 않습니다(2GiB 이상의 파일과 --verify는 확인한 뒤에만 "
    "보냅니다)\n";
// The checked form (files of 2 GiB and more, --verify).
inline constexpr char CHECKED_NAME_TOO_LONG[] =
    "--verify로 보내는 파일은 이름이 239바이트까지만 됩니다: 보내지 않고 끝냅니다\n";
inline constexpr char BEGINNING_NOT_OURS[] =
    "서버에 있는 같은 이름의 파일이 이 파일의 앞부분이 아닙니다: 다른 이름으로 보내거나 서버의 그 파일을 지우시오\n";
inline constexpr char NO_DIGEST[] = "서버가 받아 둔 내용의 확인 값을 보내지 않고 연결을 닫았습니다\n";
inline constexpr char BAD_STATE[] = "서버가 알린 상태가 올바르지 않습니다: %d\n";
inline constexpr char STORE_NAMES_NO_FILE[] = "서버에서 그 이름은 파일이 아닌 것을 가리켜 저장할 수 없습니다\n";
inline constexpr char STORE_DOES_NOT_OPEN[] = "서버에서 그 이름의 파일이 열리지 않아 저장할 수 없습니다\n";
inline constexpr char STORE_AT_LARGEST[] = "서버의 그 파일이 가장 큰 크기에 이르러 더 저장할 수 없습니다\n";
inline constexpr char STORE_DISK_FULL[] =
    "서버의 디스크가 가득 차 끝까지 저장하지 못했습니다: 자리가 나면 다시 보내시오\n";
inline constexpr char STORE_WRITE_FAILED[] = "서버가 파일에 쓰지 못해 끝까지 저장하지 못했습니다\n";
inline constexpr char RECEIPT_DIFFERS[] = "서버가 저장했다고 알린 내용이 보낸 것과 다릅니다\n";
inline constexpr char NO_RECEIPT[] = "서버가 저장한 내용을 알리지 않고 연결을 끊었습니다\n";
// The receiver's line when the sender's file does not begin with its file.
inline constexpr char BEGINNING_DIFFERS[] =
    "보내려는 파일이 저장된 같은 이름의 파일로 시작하지 않아 덧붙이지 않고 연결을 닫습니다\n";
inline constexpr char NO_HELD_SIZE[] = "서버가 받아 둔 크기를 알리지 않고 연결을 닫았습니다\n";
inline constexpr char BAD_HELD_SIZE[] = "서버가 알린 받아 둔 크기가 올바르지 않습니다: %d\n";
// The held size, as long long.
inline constexpr char HELD_LONGER[] = "서버에 같은 이름의 파일이 이 파일보다 긴 %lld 바이트 있어 보내지 않습니다. "
                                      "다른 이름으로 보내거나 서버의 그 파일을 지우시오\n";
inline constexpr char UNASKED_BYTES[] =
    "서버가 받아 둔 크기 뒤에 프로토콜에 없는 데이터를 보내, 파일을 받았는지 알 수 없습니다\n";

// Shared: the usage line after "NAME VERSION: ", for any argument.
inline constexpr char USAGE_MOORAGE[] =
    "127.0.0.1:9000에서 파일을 받습니다. 인수 없이 실행하시오. 설명서: man moorage, Windows에서는 README.txt\n";
inline constexpr char USAGE_TUGLINE[] = "파일을 보내고, 끊긴 전송은 이어 보냅니다. 답은 표준 입력으로 받습니다. --verify: 서버가 받아 둔 "
                                        "내용과 저장한 내용을 확인합니다. 설명서: man tugline, Windows에서는 README.txt\n";
inline constexpr char USAGE_REGATTA[] = "파일을 통째로 보내고 걸린 시간을 알립니다. 답은 표준 입력으로 받습니다. --verify: 서버가 저장한 "
                                        "내용을 확인합니다. 설명서: man regatta, Windows에서는 README.txt\n";

// Shared: the text for an error code the system has no text for.
inline constexpr char UNKNOWN_ERROR[] = "오류 코드 %d\n";

// perror lines: the prefix alone, and as the line starts (before the system's text).
inline constexpr char FILE_IO_ERROR[] = "파일 입출력 오류";
inline constexpr char FILE_IO_ERROR_START[] = "파일 입출력 오류: ";
inline constexpr char READ_FAILURE_START[] = "파일 읽기 실패: ";
// The senders' own reasons after FILE_IO_ERROR_START, when no read failed.
inline constexpr char FILE_CHANGED[] = "보내는 동안 파일 크기가 바뀌었습니다\n";

} // namespace expected
