# Lists a built GoogleTest program's cases and writes one CTest test per suite (test_programs.cmake).
#
#   cmake -DINPUT=<target>_suites_input.cmake -DOUTPUT=<target>_suites.cmake -P test_suites.cmake
include("${INPUT}")

set(arguments --gtest_list_tests)
if(FILTER)
    list(APPEND arguments "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND "${PROGRAM}" ${arguments}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# "Suite." on a line of its own, then "  Case" per case; parameters follow as "# ..." comments,
# which may hold any text, so they go first, with what CMake's lists would take apart.
string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
string(REGEX REPLACE "[][;\\\\]" "" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")

set(suites "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.[ ]*$")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        string(MAKE_C_IDENTIFIER "${suite}" key)
        set(cases_${key} "")
    elseif(line MATCHES "^  ([^ ]+)")
        list(APPEND cases_${key} "${suite}.${CMAKE_MATCH_1}")
    endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    if(FILTER)
        # Only the cases the filter picked, named one by one.
        list(JOIN cases_${key} ":" pick)
    else()
        set(pick "${suite}.*")
    endif()
    string(APPEND script
"add_test([==[${PREFIX}${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${pick}]==])
set_tests_properties([==[${PREFIX}${suite}]==] PROPERTIES ${PROPERTIES})
")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
