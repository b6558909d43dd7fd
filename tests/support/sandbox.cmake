# Registering tests that run inside the test sandbox (sandbox/run). Included by
# tests/support/CMakeLists.txt, which tests/CMakeLists.txt adds before every other test
# directory, so the functions below are available to all of them.
include_guard(GLOBAL)
include(GoogleTest)

set(VELTO_SANDBOX_RUN "${CMAKE_CURRENT_LIST_DIR}/sandbox/run" CACHE INTERNAL "The sandbox runner")

# The runner's options from the keywords shared by both functions.
function(_velto_sandbox_flags out x11 no_keyring hosts)
  set(flags "")
  if(x11)
    list(APPEND flags --x11)
  endif()
  if(no_keyring)
    list(APPEND flags --no-keyring)
  endif()
  foreach(host IN LISTS hosts)
    list(APPEND flags --host ${host})
  endforeach()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# velto_sandbox_test(NAME name COMMAND cmd args... [X11] [NO_KEYRING] [HOSTS h...]
#                    [LABELS l...] [TIMEOUT seconds] [ENVIRONMENT VAR=value...])
# One CTest test running the command in its own sandbox. A COMMAND that names a target runs
# that target's binary. TIMEOUT defaults to 300 seconds.
function(velto_sandbox_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "X11;NO_KEYRING" "NAME;TIMEOUT" "COMMAND;LABELS;HOSTS;ENVIRONMENT")
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "velto_sandbox_test: NAME and COMMAND are required")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  _velto_sandbox_flags(flags "${arg_X11}" "${arg_NO_KEYRING}" "${arg_HOSTS}")
  list(POP_FRONT arg_COMMAND program)
  if(TARGET ${program})
    set(program "$<TARGET_FILE:${program}>")
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${VELTO_SANDBOX_RUN} ${flags} -- ${program} ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  if(arg_LABELS)
    set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}")
  endif()
  if(arg_ENVIRONMENT)
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()

# velto_sandbox_gtest(TARGET gtest_executable [X11] [NO_KEYRING] [HOSTS h...]
#                     [LABELS l...] [TIMEOUT seconds] [EXTRA_ARGS args...])
# One CTest test per GoogleTest case, each in its own sandbox, so cases run in parallel and
# share nothing. (Discovery lists the cases through the sandbox too.)
function(velto_sandbox_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "X11;NO_KEYRING" "TARGET;TIMEOUT" "LABELS;HOSTS;EXTRA_ARGS")
  if(NOT arg_TARGET)
    message(FATAL_ERROR "velto_sandbox_gtest: TARGET is required")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  _velto_sandbox_flags(flags "${arg_X11}" "${arg_NO_KEYRING}" "${arg_HOSTS}")
  set_property(TARGET ${arg_TARGET} PROPERTY CROSSCOMPILING_EMULATOR ${VELTO_SANDBOX_RUN} ${flags} --)
  set(properties TIMEOUT ${arg_TIMEOUT})
  if(arg_LABELS)
    list(APPEND properties LABELS "${arg_LABELS}")
  endif()
  gtest_discover_tests(${arg_TARGET} EXTRA_ARGS ${arg_EXTRA_ARGS}
    DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# velto_test_binaries(test_target [DEFINE NAME target]...)
# Tells a test where the build put the binaries it runs: each pair becomes a compile definition
# NAME="/path/to/binary", and the test target depends on the binary so it is built first.
function(velto_test_binaries test_target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINE")
  list(LENGTH arg_DEFINE n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "velto_test_binaries: DEFINE takes NAME target pairs")
  endif()
  while(arg_DEFINE)
    list(POP_FRONT arg_DEFINE name binary)
    target_compile_definitions(${test_target} PRIVATE ${name}="$<TARGET_FILE:${binary}>")
    add_dependencies(${test_target} ${binary})
  endwhile()
endfunction()
