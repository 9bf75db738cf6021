# cmake --install: the plug-in and the framework library in lib/, the
# simulator and the agent runner in bin/, the examples in share/sb820/, the
# README and the docs in share/doc/sb820/. The installed executables find
# libkiv.so through their run path and the plug-in in ../lib (AgentRunner);
# the plug-in finds libkiv.so beside itself.
include(GNUInstallDirs)
file(RELATIVE_PATH _sb820_lib_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set_target_properties(sb820-sim sb820-agent-runner PROPERTIES INSTALL_RPATH "$ORIGIN/${_sb820_lib_from_bin}")
set_target_properties(Sb820Agent PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kiv Sb820Agent LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS sb820-sim sb820-agent-runner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/sb820/examples
        FILES_MATCHING PATTERN "*.json")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

if(SB820_BUILD_TESTS)
  add_test(NAME install_runs_from_its_prefix
           COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/check_install.sh ${CMAKE_BINARY_DIR})
endif()
