# verify through the command line, over releases made by publish: -base and -src as -h lists
# them; the base the archive was made against passes with its deleted file listed, a base it was
# not made against fails with the launcher's own refusal; without -base a full release passes
# over an empty install and a cumulative one fails, naming what to give; a base already at the
# release's version fails (the launcher changes nothing there); -base without -src is a usage
# error.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/1.0.0/game.exe "older game")
file(WRITE ${WORK}/1.0.0/data/config.ini "a=1")
file(WRITE ${WORK}/1.0.1/game.exe "game")
file(WRITE ${WORK}/1.0.1/data/config.ini "a=1")
file(WRITE ${WORK}/1.0.1/old.dat "dropped in 1.0.2")
file(WRITE ${WORK}/1.0.2/game.exe "game")
file(WRITE ${WORK}/1.0.2/data/config.ini "a=2")
file(COPY ${WORK}/1.0.2/ DESTINATION ${WORK}/installed-1.0.2)
file(WRITE ${WORK}/installed-1.0.2/version.txt "1.0.2\n")

include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/cli_test.cmake)

function(expect_once text)
  string(FIND "${out}" "${text}" first)
  string(FIND "${out}" "${text}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "\"${text}\" not exactly once in:\n${out}")
  endif()
endfunction()

run(0 verify -h)
expect("  -base string\n")
expect("  -src string\n")
expect_once("api/v1/updates/manifest.json")
string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]+" keys "${out}")
list(LENGTH keys key_count)
if(NOT key_count EQUAL 1)
  message(FATAL_ERROR "the default key shown ${key_count} times:\n${out}")
endif()
string(REGEX MATCHALL "default" defaults "${out}")
list(LENGTH defaults default_count)
if(NOT default_count EQUAL 2)
  message(FATAL_ERROR "${default_count} defaults named, the two text options with one expected:\n${out}")
endif()

run(0 keygen -key ${WORK}/release.key -pub ${WORK}/release.pub)
file(STRINGS ${WORK}/release.pub pubkey)
run(0 publish -key ${WORK}/release.key -src ${WORK}/1.0.2 -version 1.0.2 -root ${WORK}/www -base ${WORK}/1.0.1)
expect("1 file(s) of base ${WORK}/1.0.1 are not in the new version; they are deleted on players' machines:\n  old.dat\n")

run(0 verify -pubkey ${pubkey} -root ${WORK}/www -base ${WORK}/1.0.1 -src ${WORK}/1.0.2)
expect("brought to the new version")
expect("1 deleted on players' machines: old.dat")
expect("a launcher of this build would apply this release")

run(1 verify -pubkey ${pubkey} -root ${WORK}/www -base ${WORK}/1.0.1 -base ${WORK}/1.0.0 -src ${WORK}/1.0.2)
expect("base ${WORK}/1.0.0  the archive cannot bring this install to v1.0.2: 1 file of that version neither in the "
       "archive nor here as the installed version has them (game.exe)")
expect("a launcher of this build would refuse this release")

# Without -base the cumulative archive meets an empty install, which it cannot bring to 1.0.2.
run(1 verify -pubkey ${pubkey} -root ${WORK}/www)
expect("an empty install at 0.0.0: the archive cannot bring this install to v1.0.2")
expect("name every release players may still have with -base, the folder of the installer's payload among them")
run(1 verify -pubkey ${pubkey} -root ${WORK}/www -src ${WORK}/1.0.2)
expect("a launcher of this build would refuse this release")

run(1 verify -pubkey ${pubkey} -root ${WORK}/www -base ${WORK}/installed-1.0.2 -src ${WORK}/1.0.2)
expect("already up to date: the launcher keeps v1.0.2 over 1.0.2 and changes nothing")

# A full release passes over the empty install, and with -src it must leave exactly that folder.
run(0 publish -key ${WORK}/release.key -src ${WORK}/1.0.2 -version 1.0.3 -root ${WORK}/full)
run(0 verify -pubkey ${pubkey} -root ${WORK}/full -src ${WORK}/1.0.2)
expect("brought to the new version")
expect("a launcher of this build would apply this release")
run(1 verify -pubkey ${pubkey} -root ${WORK}/full -src ${WORK}/1.0.1)
expect("the install the update leaves (from an empty install at 0.0.0) lacks old.dat; holds other content at "
       "data/config.ini")

run(2 verify -pubkey ${pubkey} -root ${WORK}/www -base ${WORK}/1.0.1)
expect("-base and -src go together")
