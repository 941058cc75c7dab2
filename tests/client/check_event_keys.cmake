# Builds each refused case of event_keys.cpp (see tests/client/CMakeLists.txt) and passes only
# when every one fails to compile with its expected message: a case that fails for another
# reason (a typo in the file, a missing header) does not count as refused.
#   cmake -DBUILD_DIR=<build tree> -DCASES=<event_key_cases.cmake> -P check_event_keys.cmake
include(${CASES})
set(problems "")
foreach(entry IN LISTS cases)
  string(REGEX REPLACE "\\|.*" "" case "${entry}")
  string(REGEX REPLACE "^[^|]*\\|" "" expected "${entry}")
  string(TOLOWER "${case}" lower)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target event_keys_refused_${lower}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    string(APPEND problems "${case}: compiled\n")
  elseif(NOT output MATCHES "${expected}")
    string(APPEND problems "${case}: failed without \"${expected}\":\n${output}\n")
  else()
    message(STATUS "${case}: refused")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
