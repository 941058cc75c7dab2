# varnel_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] LABELS <labels...>
#                 [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>] [SHARDS <n>] [KEYRING] [LOOPBACK_NETNS])
# One QtTest executable per area, registered with CTest and labelled by capability.
# KEYRING runs the test inside its own D-Bus session with an unlocked gnome-keyring.
# LOOPBACK_NETNS runs it inside a network namespace with only loopback (tests/server/in-loopback-netns.sh);
# with KEYRING too, the keyring's D-Bus session runs inside that namespace.
# SHARDS registers the program n times, <name>_1 .. <name>_n, each with VARNEL_TEST_SHARD=i/n set:
# a long table of cases splits over the cores instead of holding the end of a run on one.
# QtTest hands every target that links it QT_TESTCASE_BUILDDIR and QT_TESTCASE_SOURCEDIR: its
# own folders as absolute paths on the command line, which ccache cannot map, so every test file
# of a checkout in another folder missed the cache. They only serve QFINDTESTDATA; test paths come
# from test_paths.h here.
get_target_property(varnel_qttest_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER varnel_qttest_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${varnel_qttest_definitions}")

function(varnel_add_test)
  cmake_parse_arguments(T "KEYRING;LOOPBACK_NETNS" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  set(exe test_${T_NAME})
  add_executable(${exe} ${T_SOURCES})
  # The checkout's paths come from one small library (tests/support/test_paths.h), not from
  # definitions on every test object, which would tie each object to the folder it was built in.
  target_link_libraries(${exe} PRIVATE Qt6::Test Qt6::Core varnel_test_paths ${T_LIBS})
  # A test file is compiled for runs of a few seconds: -Og spends a tenth to half less time on it
  # than -O2 (most in coroutine-heavy files), and its line tables still name each frame of a crash.
  target_compile_options(${exe} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-Og;-g1>")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(names ${T_NAME})
  set(shard_env "")
  if(T_SHARDS GREATER 1)
    set(names "")
    foreach(i RANGE 1 ${T_SHARDS})
      list(APPEND names ${T_NAME}_${i})
      list(APPEND shard_env "VARNEL_TEST_SHARD=${i}/${T_SHARDS}")
    endforeach()
  endif()
  foreach(name ${names})
    if(T_LOOPBACK_NETNS AND T_KEYRING)
      add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/server/in-loopback-netns.sh
                                    ${PROJECT_SOURCE_DIR}/tests/server/with-keyring.sh $<TARGET_FILE:${exe}>)
    elseif(T_LOOPBACK_NETNS)
      add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/server/in-loopback-netns.sh $<TARGET_FILE:${exe}>)
    elseif(T_KEYRING)
      add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/server/with-keyring.sh $<TARGET_FILE:${exe}>)
    else()
      add_test(NAME ${name} COMMAND ${exe})
    endif()
    set(env "QT_QPA_PLATFORM=offscreen;VARNEL_REDUCE_MOTION=1;${T_ENVIRONMENT}")
    if(shard_env)
      list(POP_FRONT shard_env shard)
      list(APPEND env ${shard})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  endforeach()
endfunction()
