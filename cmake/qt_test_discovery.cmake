# Lists the test functions of a Qt Test program (PROGRAM -functions) and
# writes one CTest test per function into LIST_FILE, named PREFIX.function.
# Run after each build of the program (see halvenor_qt_tests).
set(ENV{QT_QPA_PLATFORM} offscreen)
# Listing is not a test run: leaks of the toolkit at exit do not count here.
set(ENV{ASAN_OPTIONS} detect_leaks=0)
execute_process(COMMAND ${PROGRAM} -functions
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -functions failed (${result}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${output}")
set(content "# Written by qt_test_discovery.cmake after the build of ${PROGRAM}.\n")
foreach(line ${lines})
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(function ${CMAKE_MATCH_1})
    string(APPEND content
      "add_test([=[${PREFIX}.${function}]=] [=[${PROGRAM}]=] [=[${function}]=])\n"
      "set_tests_properties([=[${PREFIX}.${function}]=] PROPERTIES "
      "ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 120)\n")
  endif()
endforeach()
file(WRITE ${LIST_FILE} "${content}")
