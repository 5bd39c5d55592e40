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

include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/cli_test.cmake)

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
