# cmake --install: the plug-in and the framework library in lib/sb820/ (a
# private folder: nothing else links them), the programs in bin/, the
# examples and the service's settings in share/sb820/, the README and the
# docs in share/doc/sb820/, the systemd unit, man pages and bash completion
# where the system looks for them. The installed programs find libkiv.so
# through their run path and the plug-in in ../lib/sb820 (AgentRunner); the
# plug-in finds libkiv.so beside itself. Nothing goes outside the prefix:
# the service's files in /etc are the administrator's (docs/runner.md).
include(GNUInstallDirs)
file(RELATIVE_PATH _sb820_lib_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${SB820_INSTALL_LIBDIR})
set(SB820_PROGRAMS sb820-sim sb820-agent-runner sb820-chip-file sb820-step-report sb820-soak)
set_target_properties(${SB820_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${_sb820_lib_from_bin}")
set_target_properties(Sb820Agent PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kiv Sb820Agent LIBRARY DESTINATION ${SB820_INSTALL_LIBDIR})
install(TARGETS ${SB820_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/sb820/examples
        FILES_MATCHING PATTERN "*.json")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The service: the unit, and the settings file to copy to /etc/default.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sb820-agent-runner.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sb820-agent-runner.default DESTINATION ${CMAKE_INSTALL_DATADIR}/sb820)

# Bash completion, one small script per program, each reading the
# program's own --help.
foreach(program ${SB820_PROGRAMS})
  string(REPLACE "-" "_" FUNCTION "_${program}")
  set(PROGRAM ${program})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/completion.bash.in ${CMAKE_BINARY_DIR}/completions/${program}
                 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/completions/${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()

# Man pages, made with Debian's help2man from each program's --help.
find_program(SB820_HELP2MAN help2man DOC "Debian's help2man, for the man pages")
if(SB820_HELP2MAN)
  set(_sb820_names
      "sb820-sim=run the Sb820 agent plug-in on a simulated board"
      "sb820-agent-runner=run the Sb820 agent plug-in on a board, as a service"
      "sb820-chip-file=serve a scenario's Sb820 chip as files through FUSE"
      "sb820-step-report=the step response of a scenario's fans"
      "sb820-soak=churn soak of the simulator and the agent")
  set(_sb820_pages)
  foreach(entry ${_sb820_names})
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 program)
    list(GET parts 1 name)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}
              ${SB820_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
              --name=${name} --output=${page} ${program}
      COMMAND gzip -9nf ${page}
      DEPENDS ${program}
      COMMENT "man page of ${program}"
      VERBATIM)
    list(APPEND _sb820_pages ${page}.gz)
  endforeach()
  add_custom_target(sb820_man_pages ALL DEPENDS ${_sb820_pages})
  install(FILES ${_sb820_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found (Debian package help2man): no man pages are built or installed")
endif()

if(SB820_BUILD_TESTS)
  add_test(NAME install_runs_from_its_prefix
           COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/check_install.sh ${CMAKE_BINARY_DIR})
endif()
