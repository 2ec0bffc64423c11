# `coverage`: the lines and branches of the program's code that the tests took, the program's own
# runs under the tests included, one table each. `coverage_clear` sets the counts to nothing
# before a run.
find_program(DIVCHECK_GCOVR gcovr REQUIRED)
set(divcheck_gcovr ${DIVCHECK_GCOVR} --root ${PROJECT_SOURCE_DIR} --object-directory
    ${CMAKE_BINARY_DIR} --filter "${PROJECT_SOURCE_DIR}/(app|console|platform|keyboard)/"
    --exclude-unreachable-branches)
add_custom_target(coverage
  COMMAND ${CMAKE_COMMAND} -E echo "== lines"
  COMMAND ${divcheck_gcovr}
  COMMAND ${CMAKE_COMMAND} -E echo "== branches"
  COMMAND ${divcheck_gcovr} --branches --print-summary
  VERBATIM)
add_custom_target(coverage_clear
  COMMAND find ${CMAKE_BINARY_DIR} -name "*.gcda" -delete
  VERBATIM)
