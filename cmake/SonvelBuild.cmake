# Flags and helpers shared by every directory.
#
# Doubles are computed in SSE2 in both trees, never on the x87 unit and never fused, so the two trees
# give the same bits.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(SONVEL_WIN32 ON)
else()
  set(SONVEL_WIN32 OFF)
endif()

add_compile_options(-msse2 -mfpmath=sse -ffp-contract=off -Wall -Wextra -Wno-unused-parameter)

if(SONVEL_WIN32)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
  # Hosts built by other compilers only promise a 4-byte aligned stack on i686.
  add_compile_options(-mincoming-stack-boundary=2)
  # A posix-model program that imports libwinpthread-1.dll fails silently under Wine: link it all in.
  add_link_options(-static -static-libgcc -static-libstdc++)
elseif(SONVEL_SANITIZE)
  set(SONVEL_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${SONVEL_SAN_FLAGS})
  add_link_options(${SONVEL_SAN_FLAGS})
endif()

# GoogleTest from the distribution's sources, built with this tree's flags.
function(sonvel_use_gtest)
  if(NOT TARGET gtest)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(SONVEL_WIN32)
      # gtest's own sources need the posix thread model's mutex too.
      foreach(t gtest gtest_main gmock gmock_main)
        target_compile_options(${t} PRIVATE -Wno-error)
      endforeach()
    endif()
  endif()
endfunction()

# Reference data the tests read (outside sequences, kept in the repository).
set(SONVEL_TESTDATA ${CMAKE_SOURCE_DIR}/tests/data)

set(SONVEL_TEST_ENV
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wine"
  "WINEARCH=win32"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "ALSA_CONFIG_PATH=${CMAKE_BINARY_DIR}/audio/asound.conf"
  "SONVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "SONVEL_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "SONVEL_TESTDATA=${SONVEL_TESTDATA}")

# Under Wine the exit code of a program says too little: the prefix's debugger may end a crashed
# program with a code that reads as success. So a GoogleTest program under Wine passes only on its
# closing summary, and fails on a failed test or on Wine's report of an unhandled exception.
function(sonvel_wine_gtest_result)
  set_tests_properties(${ARGN} PROPERTIES
    PASS_REGULAR_EXPRESSION "\\[==========\\] [0-9]+ tests? from [0-9]+ test suites? ran"
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|wine: Unhandled|Unhandled exception")
endfunction()

# sonvel_add_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [MEMORY filter MB ...])
# One GoogleTest program. In the native tree every test case is its own ctest entry; under Wine the
# program is one entry, since every Wine process start costs a good fraction of a second.
# MEMORY names the native cases that hold much memory at once: each pair is a gtest filter of
# positive patterns and the MiB its cases were measured to peak at (resident, under the sanitizers).
# Those cases take that many slots of the resource "memory", which ./dev sizes for the run, so ctest
# starts them side by side only while their sum fits: unchecked, with the FFT suite's largest orders
# side by side, the native tests peaked at 12 GB.
function(sonvel_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;MEMORY" ${ARGN})
  sonvel_use_gtest()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(SONVEL_WIN32)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${SONVEL_TEST_ENV}" TIMEOUT ${T_TIMEOUT}
                         LABELS "win32;${T_LABELS}")
    sonvel_wine_gtest_result(${name})
  else()
    include(GoogleTest)
    # CMake 3.25 flattens a list given as a discovered test's property, so only one variable can be
    # set here; ./dev exports the others for the run. Each case's name starts with its program's, the
    # name of the program's one entry under Wine, so `ctest -R program` picks the same suite in both.
    set(props ENVIRONMENT "SONVEL_TESTDATA=${SONVEL_TESTDATA}" TIMEOUT ${T_TIMEOUT}
              LABELS "native;${T_LABELS}")
    # The program is discovered once for each MEMORY filter and once for every other case. The
    # cases of a filter cost its figure too: without recorded test times (a fresh tree) ctest starts
    # the costliest first, and the largest cases are also the longest, so they do not end the run.
    set(heavy "")
    set(pairs ${T_MEMORY})
    while(pairs)
      list(POP_FRONT pairs filter mb)
      gtest_discover_tests(${name} TEST_PREFIX "${name}." TEST_FILTER "${filter}" DISCOVERY_TIMEOUT 60
                           PROPERTIES ${props} RESOURCE_GROUPS "memory:${mb}" COST ${mb})
      string(APPEND heavy ":${filter}")
    endwhile()
    set(rest "")
    if(heavy)
      string(SUBSTRING "${heavy}" 1 -1 heavy)
      set(rest TEST_FILTER "-${heavy}")
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." ${rest} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
