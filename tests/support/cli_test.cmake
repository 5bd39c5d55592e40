# For CTest scripts (cmake -P) that drive a command-line tool as a user types it.
#   run(STATUS ARG...)  runs ${TOOL} ARG... in ${WORK}, fails the test unless it exits with
#                       STATUS, and leaves its standard output and error in `out`
#   expect(TEXT)        fails the test unless `out` holds TEXT
function(run expected_status)
  execute_process(COMMAND ${TOOL} ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "${ARGN}: exit status ${status}, expected ${expected_status}\n${out}${err}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect text)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "\"${text}\" missing from:\n${out}")
  endif()
endfunction()
