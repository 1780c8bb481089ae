# GoogleTest programs: how they are compiled and how CTest runs them.
#
#   zelvo_test_program(target [TEST_PREFIX p] [TEST_FILTER f] [LABELS l...] [ENVIRONMENT e...]
#                      [RESOURCE_LOCK r...])
#       compiles the program's own sources without optimisation and, with clang, with the test
#       framework's precompiled headers (the code under test keeps its own flags: the program is
#       built far more often than it runs long), then registers its suites as below.
#   zelvo_test_suites(target [TEST_PREFIX p] [TEST_FILTER f] [LABELS l...] [ENVIRONMENT e...]
#                     [RESOURCE_LOCK r...])
#       registers one CTest test per test suite of the program (TEST(Suite, Case)), named
#       <prefix><Suite> and running the suite's cases, or those of them that match the filter;
#       tests that hold the same resource never run at the same time.
#       A program start costs more than most cases under the sanitizers, and a suite is the unit
#       a reader names; `ctest -R Suite` picks one and `--gtest_filter` one case in it. The
#       suites are listed from the program once it is built, so new cases need no configure.

set(ZELVO_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/test_suites.cmake")

# The test programs' own sources: no optimisation, and none of the fuzzer's coverage counters.
set(ZELVO_TEST_PROGRAM_OPTIONS -O0 $<$<BOOL:${ZELVO_FUZZING}>:-fno-sanitize=fuzzer-no-link>)

function(zelvo_test_program target)
    target_compile_options(${target} PRIVATE ${ZELVO_TEST_PROGRAM_OPTIONS})
    # Each test file keeps its fixtures in its own unnamed namespace, which one unity source would
    # merge (the optimized build is unity-built).
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    if(TARGET zelvo_test_headers)
        target_precompile_headers(${target} REUSE_FROM zelvo_test_headers)
    endif()
    zelvo_test_suites(${target} ${ARGN})
endfunction()

function(zelvo_test_suites target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;TEST_FILTER"
        "LABELS;ENVIRONMENT;RESOURCE_LOCK")
    string(MAKE_C_IDENTIFIER "${arg_TEST_PREFIX}${target}" id)
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${id}")

    # What the listing step needs, the program's path resolved by the build.
    set(properties "WORKING_DIRECTORY [=[${CMAKE_CURRENT_BINARY_DIR}]=]")
    if(arg_LABELS)
        string(APPEND properties " LABELS [=[${arg_LABELS}]=]")
    endif()
    if(arg_ENVIRONMENT)
        string(APPEND properties " ENVIRONMENT [=[${arg_ENVIRONMENT}]=]")
    endif()
    if(arg_RESOURCE_LOCK)
        string(APPEND properties " RESOURCE_LOCK [=[${arg_RESOURCE_LOCK}]=]")
    endif()
    file(GENERATE OUTPUT "${base}_suites_input.cmake" CONTENT
"set(PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(PREFIX [==[${arg_TEST_PREFIX}]==])
set(FILTER [==[${arg_TEST_FILTER}]==])
set(PROPERTIES [===[${properties}]===])
")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DINPUT=${base}_suites_input.cmake"
                "-DOUTPUT=${base}_suites.cmake" -P "${ZELVO_TEST_SUITES_SCRIPT}"
        BYPRODUCTS "${base}_suites.cmake"
        VERBATIM)

    # CTest reads the listing when it runs; before the program is built, one failing test says so.
    file(WRITE "${base}_include.cmake"
"if(EXISTS [==[${base}_suites.cmake]==])
    include([==[${base}_suites.cmake]==])
else()
    add_test([==[${arg_TEST_PREFIX}${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
