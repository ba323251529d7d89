# Install rules and packages: a Debian package on Linux (the programs in
# /usr/bin, a gzipped man page each), a ZIP on Windows (the .exe files and a
# README text side by side, nothing else needed to run them).

set(MOORAGE_PROGRAMS moorage tugline regatta)

if(WIN32)
  install(TARGETS ${MOORAGE_PROGRAMS} RUNTIME DESTINATION .)
  # Notepad and the console expect CRLF line ends.
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows/README.txt
                 ${PROJECT_BINARY_DIR}/docs/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/docs/README.txt DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS ${MOORAGE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The man pages carry the version in the tree, so that they also read right
  # there (man -l); configuring stops when one shows another version than the
  # project's. They are gzipped (-n: no name or time stamp inside, so the
  # same sources give the same package).
  find_program(MOORAGE_GZIP gzip REQUIRED)
  set(pages)
  foreach(program IN LISTS MOORAGE_PROGRAMS)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    file(STRINGS ${source} title REGEX "^\\.TH ")
    if(NOT title MATCHES "\"moorage ${PROJECT_VERSION}\"")
      message(FATAL_ERROR "docs/man/${program}.1 shows another version than ${PROJECT_VERSION}: ${title}")
    endif()
    configure_file(${source} ${page} COPYONLY)
    add_custom_command(OUTPUT ${page}.gz
                       COMMAND ${MOORAGE_GZIP} -9 -n -c ${page} > ${page}.gz
                       DEPENDS ${page}
                       COMMENT "Compressing the man page of ${program}")
    list(APPEND pages ${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME moorage)
set(CPACK_PACKAGE_VENDOR "moorage developers")
set(CPACK_PACKAGE_CONTACT "moorage developers <moorage@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "resumable file transfer over TCP: receiver and two senders")
# Which texts this build writes, and how to get the others: for the package
# description (the Debian package is the UTF-8 build, the ZIP the CP949 one).
if(MOORAGE_UTF8_OUTPUT)
  set(MOORAGE_TEXTS_NOTE "in UTF-8, for UTF-8 terminals. The CP949 texts (the\n\
programs' own code page, as on Windows) come from a build without the option\n\
MOORAGE_UTF8_OUTPUT (CMake preset linux).")
else()
  set(MOORAGE_TEXTS_NOTE "in CP949, the programs' own code page. UTF-8 texts, for\n\
UTF-8 terminals, come from a build with MOORAGE_UTF8_OUTPUT=ON (CMake preset\n\
linux-utf8).")
endif()
set(CPACK_PACKAGE_DESCRIPTION
    "moorage receives files on 127.0.0.1 port 9000 and stores them in its working\n\
directory; tugline sends a file and, when the receiver already holds the first\n\
part of it, only the missing rest; regatta sends a whole file and reports the\n\
time the transfer took. The programs ask their questions and print their\n\
messages in Korean, ${MOORAGE_TEXTS_NOTE}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME moorage-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: from the libraries the programs link (dpkg-shlibdeps, of
  # dpkg-dev); without it, the library by name: the programs link the C
  # library alone (moorage_program).
  find_program(MOORAGE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(MOORAGE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
endif()

include(CPack)
