# The payload tool refuses names the installer would refuse or Windows would misread, and the
# place of the file list it writes itself, naming every one, and writes no archive; good names
# are packed, with the list of every file but version.txt just before version.txt.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/file "x")

execute_process(COMMAND ${TOOL} ${WORK}/bad.zip ok.exe=${WORK}/file CON.txt=${WORK}/file "save:old=${WORK}/file"
                        ../up.dll=${WORK}/file OK.EXE=${WORK}/file .Vanterholme/file-list.txt=${WORK}/file
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "expected exit status 1, got ${result}: ${errors}")
endif()
foreach(expected "5 names" "  .Vanterholme/file-list.txt: the file list's folder: vh-mkpayload writes it" "  CON.txt: a reserved device name" "  save:old: a colon" "  ../up.dll: a \"..\" element"
                 "  OK.EXE: differs only in letter case from ok.exe")
  string(FIND "${errors}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "\"${expected}\" missing from: ${errors}")
  endif()
endforeach()
if(EXISTS ${WORK}/bad.zip)
  message(FATAL_ERROR "an archive was written despite the refusal")
endif()

file(WRITE ${WORK}/icon "icon bytes")
execute_process(COMMAND ${TOOL} ${WORK}/good.zip VANTERHOLME.exe=${WORK}/file vanterholme.ico=${WORK}/icon
                        version.txt=${WORK}/file
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/good.zip)
  message(FATAL_ERROR "good names were refused (${result}): ${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${WORK}/good.zip OUTPUT_VARIABLE entries RESULT_VARIABLE result)
set(order "VANTERHOLME.exe\nvanterholme.ico\n.vanterholme/file-list.txt\nversion.txt\n")
if(NOT result EQUAL 0 OR NOT entries STREQUAL order)
  message(FATAL_ERROR "the payload's entries are not in the expected order: ${entries}")
endif()
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/good.zip WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE result)
file(READ ${WORK}/unpacked/.vanterholme/file-list.txt list)
file(SHA256 ${WORK}/file file_digest)
file(SHA256 ${WORK}/icon icon_digest)
set(expected_list "vanterholme file list 1\nfile\t${file_digest}\t1\tVANTERHOLME.exe\n")
string(APPEND expected_list "file\t${icon_digest}\t10\tvanterholme.ico\nend\n")
if(NOT list STREQUAL expected_list)
  message(FATAL_ERROR "the payload's file list is not the one expected:\n${list}\nexpected:\n${expected_list}")
endif()
