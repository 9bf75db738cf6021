# scripts/lint.sh checked on a small tree of its own: what it reports, for
# which files, and its exit status (scripts/test/lint_test.sh).
if(SB820_BUILD_TESTS)
  add_test(NAME lint_script COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test/lint_test.sh)
endif()
