# verify's -base and -src through the command line, over a release made by publish -base: the
# base the archive was made against passes with its deleted file listed, a base it was not
# made against fails (the launcher refuses the archive there), and -base without -src is a
# usage error.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/1.0.0/game.exe "older game")
file(WRITE ${WORK}/1.0.0/data/config.ini "a=1")
file(WRITE ${WORK}/1.0.1/game.exe "game")
file(WRITE ${WORK}/1.0.1/data/config.ini "a=1")
file(WRITE ${WORK}/1.0.1/old.dat "dropped in 1.0.2")
file(WRITE ${WORK}/1.0.2/game.exe "game")
file(WRITE ${WORK}/1.0.2/data/config.ini "a=2")

function(run expected_status)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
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

run(0 keygen -key ${WORK}/release.key -pub ${WORK}/release.pub)
file(STRINGS ${WORK}/release.pub pubkey)
run(0 publish -key ${WORK}/release.key -src ${WORK}/1.0.2 -version 1.0.2 -root ${WORK}/www -base ${WORK}/1.0.1)
expect("1 file(s) of base ${WORK}/1.0.1 are not in the new version; they are deleted on players' machines:\n  old.dat\n")

run(0 verify -pubkey ${pubkey} -root ${WORK}/www -base ${WORK}/1.0.1 -src ${WORK}/1.0.2)
expect("brought to the new version")
expect("1 deleted on players' machines: old.dat")
expect("a launcher of this build would apply this release")

run(1 verify -pubkey ${pubkey} -root ${WORK}/www -base ${WORK}/1.0.1 -base ${WORK}/1.0.0 -src ${WORK}/1.0.2)
expect("game.exe: the base's copy differs and the archive does not replace it")
expect("a launcher of this build would refuse this release")

run(2 verify -pubkey ${pubkey} -root ${WORK}/www -base ${WORK}/1.0.1)
expect("-base and -src go together")
