# The payload tool refuses names the installer would refuse or Windows would misread, naming
# every one, and writes no archive; good names are packed.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/file "x")

execute_process(COMMAND ${TOOL} ${WORK}/bad.zip ok.exe=${WORK}/file CON.txt=${WORK}/file "save:old=${WORK}/file"
                        ../up.dll=${WORK}/file OK.EXE=${WORK}/file
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "expected exit status 1, got ${result}: ${errors}")
endif()
foreach(expected "4 names" "  CON.txt: a reserved device name" "  save:old: a colon" "  ../up.dll: a \"..\" element"
                 "  OK.EXE: differs only in letter case from ok.exe")
  string(FIND "${errors}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "\"${expected}\" missing from: ${errors}")
  endif()
endforeach()
if(EXISTS ${WORK}/bad.zip)
  message(FATAL_ERROR "an archive was written despite the refusal")
endif()

execute_process(COMMAND ${TOOL} ${WORK}/good.zip VANTERHOLME.exe=${WORK}/file version.txt=${WORK}/file
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/good.zip)
  message(FATAL_ERROR "good names were refused (${result}): ${errors}")
endif()
