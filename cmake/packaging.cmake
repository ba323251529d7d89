# Install rules and packages: a Debian package on Linux (the programs in
# /usr/bin, a gzipped man page each, the licence as the package's copyright
# file, the changelog and the SSH guide beside it), a ZIP on Windows (the .exe
# files, a README text, the SSH guide and the licence side by side, nothing
# else needed to run them).

set(MOORAGE_PROGRAMS moorage tugline regatta)

# The documents carry the version in the tree, so that they also read right
# there; configuring stops when the first line of FILE that matches REGEX
# shows another version than the project's.
function(moorage_require_version file regex)
  file(STRINGS ${file} line REGEX "${regex}" LIMIT_COUNT 1)
  string(REPLACE "." "\\." version "${PROJECT_VERSION}")
  if(NOT line MATCHES "moorage ${version}[\" ]")
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${file})
    message(FATAL_ERROR "${name} shows another version than ${PROJECT_VERSION}: ${line}")
  endif()
endfunction()

# Gzips SOURCE into the build tree (-n: no name or time stamp inside, so that
# the same sources give the same package); the name of the result goes in the
# variable OUT.
function(moorage_gzip source out)
  get_filename_component(name ${source} NAME)
  set(result ${PROJECT_BINARY_DIR}/doc/${name}.gz)
  # Ninja makes an output's folder, make does not.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
  add_custom_command(OUTPUT ${result}
                     COMMAND ${MOORAGE_GZIP} -9 -n -c ${source} > ${result}
                     DEPENDS ${source}
                     COMMENT "Compressing ${name}")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

if(WIN32)
  install(TARGETS ${MOORAGE_PROGRAMS} RUNTIME DESTINATION .)
  # README.txt is rendered by the build (cmake/windows_readme.cmake), so
  # that a change to a man page shows in it without configuring again. Only
  # the package needs it, and it alone needs Perl: without Perl the programs
  # build all the same, and the package stops with a word on why.
  find_package(Perl)
  set(readme ${PROJECT_BINARY_DIR}/docs/README.txt)
  set(pages)
  foreach(program IN LISTS MOORAGE_PROGRAMS)
    list(APPEND pages ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
  endforeach()
  # The way across machines is docs/ssh.md, beside README.txt as SSH.txt, in
  # plain text (cmake/markdown_text.pl).
  set(ssh_guide ${PROJECT_BINARY_DIR}/docs/SSH.txt)
  add_custom_command(OUTPUT ${readme} ${ssh_guide}
                     COMMAND ${CMAKE_COMMAND} -DPERL=${PERL_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                             -DVERSION=${PROJECT_VERSION} -DOUT=${readme} -DSSH_OUT=${ssh_guide}
                             -P ${PROJECT_SOURCE_DIR}/cmake/windows_readme.cmake
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/windows/README.txt ${pages}
                             ${PROJECT_SOURCE_DIR}/docs/windows/SSH.txt ${PROJECT_SOURCE_DIR}/docs/ssh.md
                             ${PROJECT_SOURCE_DIR}/cmake/man_messages.pl
                             ${PROJECT_SOURCE_DIR}/cmake/markdown_text.pl
                             ${PROJECT_SOURCE_DIR}/cmake/windows_readme.cmake
                     COMMENT "Rendering README.txt")
  if(PERL_FOUND)
    add_custom_target(readme ALL DEPENDS ${readme})
  else()
    add_custom_target(readme DEPENDS ${readme})
  endif()
  install(CODE "if(NOT EXISTS \"${readme}\")
  message(FATAL_ERROR \"README.txt is not made: the Windows package needs Perl\")
endif()")
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/docs/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/docs/README.txt ${ssh_guide} ${PROJECT_BINARY_DIR}/docs/LICENSE.txt
          DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS ${MOORAGE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  find_program(MOORAGE_GZIP gzip REQUIRED)

  set(documents)
  foreach(program IN LISTS MOORAGE_PROGRAMS)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
    moorage_require_version(${source} "^\\.TH ")
    moorage_gzip(${source} gzipped)
    install(FILES ${gzipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    list(APPEND documents ${gzipped})
  endforeach()

  # Where Debian keeps them: the licence as the copyright file, the
  # changelog gzipped beside it.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  moorage_require_version(${PROJECT_SOURCE_DIR}/docs/changelog "^moorage ")
  moorage_gzip(${PROJECT_SOURCE_DIR}/docs/changelog changelog)
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  list(APPEND documents ${changelog})
  # The way across machines, which the man pages point to.
  moorage_gzip(${PROJECT_SOURCE_DIR}/docs/ssh.md ssh_guide)
  install(FILES ${ssh_guide} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  list(APPEND documents ${ssh_guide})
  add_custom_target(documents ALL DEPENDS ${documents})
endif()

set(CPACK_PACKAGE_NAME moorage)
set(CPACK_PACKAGE_VENDOR "the moorage authors")
# The project has no address of its own: a distributor who builds the package
# puts their name and address here (Debian: "Name <address>").
set(MOORAGE_PACKAGE_MAINTAINER "the moorage authors" CACHE STRING
    "The package's maintainer (the Debian package's Maintainer field)")
set(CPACK_PACKAGE_CONTACT "${MOORAGE_PACKAGE_MAINTAINER}")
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
  # library alone (moorage_program). The digest's xxhash is inlined at the
  # build (common/CMakeLists.txt): it is needed to build, never to run, so
  # libxxhash0 is no dependency of the package.
  find_program(MOORAGE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(MOORAGE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
endif()

include(CPack)
