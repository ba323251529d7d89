# Renders the Windows README.txt (run by the build: cmake -P): the template
# docs/windows/README.txt with the version and each program's tables of
# messages and of exit codes, which are the man pages' own as plain text
# (man_messages.pl): what a message or a code means is written once. Notepad and the console expect CRLF
# line ends.
#
# Windows shows the exit status 255 as -1 (%ERRORLEVEL%, $LASTEXITCODE), so
# the exit tables give it so.
#
# It renders SSH.txt too, docs/ssh.md as plain text for Notepad
# (markdown_text.pl), when SSH_OUT names it.
#
#   cmake -DPERL=... -DSOURCE_DIR=... -DVERSION=... -DOUT=... [-DSSH_OUT=...] -P windows_readme.cmake
if(NOT PERL)
  message(FATAL_ERROR "README.txt of the Windows package is made with Perl, which was not found")
endif()
set(PROJECT_VERSION ${VERSION})
foreach(program moorage tugline regatta)
  execute_process(COMMAND ${PERL} ${SOURCE_DIR}/cmake/man_messages.pl ${SOURCE_DIR}/docs/man/${program}.1
                  OUTPUT_VARIABLE MOORAGE_MESSAGES_${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the message tables of docs/man/${program}.1 cannot be read")
  endif()
  execute_process(COMMAND ${PERL} ${SOURCE_DIR}/cmake/man_messages.pl ${SOURCE_DIR}/docs/man/${program}.1
                          "exit status"
                  OUTPUT_VARIABLE MOORAGE_EXIT_${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the exit status table of docs/man/${program}.1 cannot be read")
  endif()
  string(REGEX REPLACE "(^|\n)  255\n" "\\1  -1\n" MOORAGE_EXIT_${program} "${MOORAGE_EXIT_${program}}")
  # configure_file gives the template's lines CRLF, not the text put in.
  string(REPLACE "\n" "\r\n" MOORAGE_MESSAGES_${program} "${MOORAGE_MESSAGES_${program}}")
  string(REPLACE "\n" "\r\n" MOORAGE_EXIT_${program} "${MOORAGE_EXIT_${program}}")
endforeach()
configure_file(${SOURCE_DIR}/docs/windows/README.txt ${OUT} @ONLY NEWLINE_STYLE CRLF)
# SSH.txt: docs/ssh.md in plain text, behind the template's byte order mark.
if(SSH_OUT)
  execute_process(COMMAND ${PERL} ${SOURCE_DIR}/cmake/markdown_text.pl ${SOURCE_DIR}/docs/ssh.md
                  OUTPUT_VARIABLE MOORAGE_SSH_GUIDE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "docs/ssh.md cannot be rendered as plain text")
  endif()
  # The template's line end follows it.
  string(REGEX REPLACE "\n$" "" MOORAGE_SSH_GUIDE "${MOORAGE_SSH_GUIDE}")
  string(REPLACE "\n" "\r\n" MOORAGE_SSH_GUIDE "${MOORAGE_SSH_GUIDE}")
  configure_file(${SOURCE_DIR}/docs/windows/SSH.txt ${SSH_OUT} @ONLY NEWLINE_STYLE CRLF)
endif()
