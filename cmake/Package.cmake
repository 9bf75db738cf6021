# cpack -G DEB (in the build folder): a Debian package of the installation
# (cmake/Install.cmake) with prefix /usr: the plug-in and libkiv.so, the
# runner with its systemd unit, the simulator, the chip file server, the
# step report and the soak, man pages, bash completion, the examples and
# the docs. Its dependencies come from dpkg-shlibdeps; the copyright file
# and the changelog are made here. cmake/check_package.sh builds it, checks
# it with lintian and runs it from a temporary root.
set(SB820_PACKAGE_MAINTAINER "Sb820 agent maintainers <sb820-agent@example.org>"
    CACHE STRING "the Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sb820)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SB820_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SB820_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hardware agent for the Sb820 chip's hardware monitor")
# The extended description; the synopsis is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The agent plug-in runs one board's fans (closed-loop speed control),
temperature inputs and LEDs through the Sb820 chip. sb820-agent-runner
runs it as a systemd service, the chip reached through a register-window
file, an SMBus adapter (i2c-dev) or a simulated chip, watched and steered
over HTTP and a Redis state database. The package also holds the board
simulator sb820-sim, the chip file server sb820-chip-file and the tools
sb820-step-report and sb820-soak.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libkiv.so is the package's own: dpkg-shlibdeps finds it in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
# sb820-chip-file unmounts its files through fusermount3 when it is killed;
# the simulator and the step report draw their plots with gnuplot.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fuse3, gnuplot-nox")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "redis-server, redis-sentinel, prometheus, prometheus-alertmanager")
# sb820-fleet-targets (share/sb820/prometheus/) is a Python script.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The copyright file and the changelog lintian asks for, in the docs folder.
set(VERSION ${PROJECT_VERSION})
set(MAINTAINER ${SB820_PACKAGE_MAINTAINER})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(sb820_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)

# The package is checked from the normal build: lintian on the sanitizer's
# larger programs costs minutes and checks nothing more.
if(SB820_BUILD_TESTS AND NOT SB820_SANITIZE)
  add_test(NAME package_builds_checks_and_runs
           COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/check_package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_builds_checks_and_runs PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
