# sb820_add_test(NAME SOURCES... LIBS...): one GoogleTest executable registered with CTest.
function(sb820_add_test name)
  if(NOT SB820_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # NO_PRETTY_VALUES: a parameterised test is named by its generated name
  # alone, never by its printed parameter, which for a struct without a
  # printer is its raw bytes and differs in every build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)
endfunction()
