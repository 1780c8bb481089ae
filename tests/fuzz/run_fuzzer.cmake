# Runs one fuzz target for a bounded time: first over every kept case of its corpus (the seeds and
# the crashes found before), then on new inputs. New interesting inputs go to the build's work
# folder, never into the source tree; a crash leaves its input there as crash-<hash> and fails.
#
#   cmake -DFUZZER=exe -DCORPUS=dir -DWORK=dir [-DDICT=file] [-DSECONDS=n] -P run_fuzzer.cmake
foreach(var FUZZER CORPUS WORK)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_fuzzer.cmake: set -D${var}=...")
    endif()
endforeach()
if(NOT DEFINED SECONDS)
    set(SECONDS 20)
endif()
if(NOT EXISTS "${FUZZER}")
    message(FATAL_ERROR "no fuzzer at ${FUZZER}: build the sanitized build first")
endif()
file(MAKE_DIRECTORY "${WORK}/corpus")
set(dictionary "")
if(DEFINED DICT AND EXISTS "${DICT}")
    set(dictionary "-dict=${DICT}")
endif()
execute_process(
    COMMAND "${FUZZER}" "${WORK}/corpus" "${CORPUS}"
        -max_total_time=${SECONDS} -timeout=5 -rss_limit_mb=2048
        -print_final_stats=1 "-artifact_prefix=${WORK}/" ${dictionary}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${status}); the input is in ${WORK}/. "
                        "Keep it in ${CORPUS} once fixed.")
endif()
