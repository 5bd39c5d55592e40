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

# -h prints the usage and writes nothing, not even an archive named after it.
file(MAKE_DIRECTORY ${WORK}/help)
execute_process(COMMAND ${TOOL} -h WORKING_DIRECTORY ${WORK}/help RESULT_VARIABLE result ERROR_VARIABLE errors)
file(GLOB written ${WORK}/help/*)
if(NOT result EQUAL 0 OR NOT errors MATCHES "usage: vh-mkpayload" OR written)
  message(FATAL_ERROR "-h: status ${result}, wrote \"${written}\", said: ${errors}")
endif()

# A game folder: every file packed below its folders, before the named files, an empty folder
# kept; the install tree holds exactly what the install will, the list describing every file.
set(game ${WORK}/game)
file(WRITE ${game}/VANTERHOLME.exe "game")
file(WRITE ${game}/数据/关卡/一.dat "level one")
file(WRITE ${game}/数据/b.dat "b")
file(MAKE_DIRECTORY ${game}/存档)
execute_process(COMMAND ${TOOL} -dir ${game} -tree ${WORK}/tree -split 4096 -layout ${WORK}/layout.h ${WORK}/game.zip
                        vanterholme.ico=${WORK}/icon version.txt=${WORK}/file
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the game folder was refused (${result}): ${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${WORK}/game.zip OUTPUT_VARIABLE entries)
set(order "VANTERHOLME.exe\n数据/b.dat\n数据/关卡/一.dat\nvanterholme.ico\n.vanterholme/file-list.txt\nversion.txt\n存档/\n")
if(NOT entries STREQUAL order)
  message(FATAL_ERROR "the game folder's entries are not in the expected order: ${entries}")
endif()
file(GLOB_RECURSE tree RELATIVE ${WORK}/tree LIST_DIRECTORIES true ${WORK}/tree/*)
list(SORT tree)
set(expected_tree ".vanterholme;.vanterholme/file-list.txt;VANTERHOLME.exe;vanterholme.ico;version.txt;数据;数据/b.dat;数据/关卡;数据/关卡/一.dat;存档")
list(SORT expected_tree)
if(NOT tree STREQUAL expected_tree)
  message(FATAL_ERROR "the install tree holds ${tree}")
endif()
file(READ ${WORK}/tree/数据/关卡/一.dat level)
file(READ ${WORK}/tree/.vanterholme/file-list.txt list)
file(SHA256 ${WORK}/tree/数据/关卡/一.dat level_digest)
if(NOT level STREQUAL "level one" OR NOT list MATCHES "file\t${level_digest}\t9\t数据/关卡/一.dat\n" OR NOT list MATCHES "folder\t存档\n")
  message(FATAL_ERROR "the install tree's list or files are not the game's:\n${list}")
endif()
file(READ ${WORK}/layout.h layout)
if(NOT layout MATCHES "builtPayloadInProgram = [0-9]+ULL" OR NOT layout MATCHES "std::array<DataFile, 0>")
  message(FATAL_ERROR "the layout of a payload below the split: ${layout}")
endif()
