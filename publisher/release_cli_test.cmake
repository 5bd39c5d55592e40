# What publish, pack, manifest and verify refuse, through the command line a publisher types:
# versions the launcher reads otherwise, names it refuses, paths that leave the web root or
# that it would not resolve to the file placed, a web root inside the source, changelogs; and
# a publish whose signature could not be put in place, completed by running it again.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/game/game.exe "game")
file(WRITE ${WORK}/game/data/level1.dat "level 1")

include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/cli_test.cmake)

# Nothing below the folder, or a file outside it, was written.
function(expect_nothing_in folder)
  file(GLOB_RECURSE written LIST_DIRECTORIES true ${folder}/*)
  if(written)
    message(FATAL_ERROR "written although refused: ${written}")
  endif()
endfunction()

run(0 keygen -key ${WORK}/release.key -pub ${WORK}/release.pub)
file(STRINGS ${WORK}/release.pub pubkey)
set(publish publish -key ${WORK}/release.key -src ${WORK}/game)

# Versions: refused by publish and manifest, naming how the launcher reads them.
foreach(case "1.0.3-beta|1.0.0" "+1.0|1.0" "1..2|1.0.2" " 1.0|1.0" "V1.3|0.3" "0.0.0|0.0.0"
             "99999999999999999999.1|9223372036854775807.1")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 version)
  list(GET case 1 read_as)
  run(1 ${publish} -version "${version}" -root ${WORK}/www-version)
  expect("the launcher reads it as ${read_as}\n")
  expect_nothing_in(${WORK}/www-version)
  run(1 manifest -version "${version}" -url /x.zip -archive ${WORK}/game/game.exe -out ${WORK}/m.json)
  expect("the launcher reads it as ${read_as}\n")
endforeach()
if(EXISTS ${WORK}/m.json)
  message(FATAL_ERROR "manifest wrote m.json for a refused version")
endif()

# ... and by verify, in a manifest made by hand and signed.
file(MAKE_DIRECTORY ${WORK}/www-hand/downloads)
run(0 pack -src ${WORK}/game -out ${WORK}/www-hand/downloads/game.zip)
file(SHA256 ${WORK}/www-hand/downloads/game.zip digest)
file(SIZE ${WORK}/www-hand/downloads/game.zip size)
file(WRITE ${WORK}/www-hand/api/v1/updates/manifest.json
     "{\"version\": \"1.0.3-beta\", \"windows\": {\"url\": \"/downloads/game.zip\", \"sha256\": \"${digest}\", \"size_bytes\": ${size}}}\n")
run(0 sign -key ${WORK}/release.key -in ${WORK}/www-hand/api/v1/updates/manifest.json)
run(1 verify -pubkey ${pubkey} -root ${WORK}/www-hand)
expect("version \"1.0.3-beta\" is not decimal numbers separated by dots, such as 1.0.3: the launcher reads it as 1.0.0")

# Names the launcher refuses, or keeps for itself: pack and publish refuse the folder, naming each.
foreach(name "CONIN$" "conout$.txt" "COM¹" "lpt³.dat" "data/Com².cfg" ".update_stage/update.zip" ".update_lock"
             "launcher.log" "VANTERHOLME_Launcher.exe.old" "data/x.vh-update-part")
  file(REMOVE_RECURSE ${WORK}/named)
  file(WRITE ${WORK}/named/game.exe "game")
  file(WRITE "${WORK}/named/${name}" "x")
  run(1 pack -src ${WORK}/named -out ${WORK}/named.zip)
  expect("  ${name}: ")
  run(1 publish -key ${WORK}/release.key -src ${WORK}/named -version 1.0 -root ${WORK}/www-names)
  expect("  ${name}: ")
  expect_nothing_in(${WORK}/www-names)
endforeach()
file(REMOVE_RECURSE ${WORK}/named)
file(WRITE ${WORK}/named/Readme.txt "a")
file(WRITE ${WORK}/named/README.TXT "b")
run(1 publish -key ${WORK}/release.key -src ${WORK}/named -version 1.0 -root ${WORK}/www-names)
expect("differs only in letter case")
if(EXISTS ${WORK}/named.zip)
  message(FATAL_ERROR "pack wrote an archive of refused names")
endif()

# Paths that leave the web root, or that the launcher would not resolve to the file placed.
foreach(case "-manifest-path|../outside/manifest.json|\"..\" element"
             "-manifest-path|${WORK}/outside/manifest.json|an absolute path"
             "-manifest-path|C:/outside/manifest.json|a drive path"
             "-manifest-path|api\\\\v1\\\\manifest.json|a backslash"
             "-archive-path|downloads/../../outside.zip|\"..\" element"
             "-archive-path|/downloads/x.zip|an absolute path"
             "-archive-path|downloads/.x.zip|starting with a dot"
             "-manifest-path|beta/release.json|has neither"
             "-archive-path|api/v1/updates/manifest.json.sig|meets the manifest")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 option)
  list(GET case 1 value)
  list(GET case 2 why)
  run(1 ${publish} -version 1.0 -root ${WORK}/www-paths ${option} "${value}")
  expect("${option} \"")
  expect("${why}")
  expect_nothing_in(${WORK}/www-paths)
endforeach()
if(EXISTS ${WORK}/outside OR EXISTS ${WORK}/outside.zip)
  message(FATAL_ERROR "publish wrote outside the web root")
endif()
run(1 ${publish} -version 1.0 -root ${WORK}/www-paths -manifest-path beta/manifest.json -archive-path downloads/x.zip)
expect("the launcher looks for archives below \"beta\"")
expect("-archive-path beta/downloads/NAME.zip")
expect_nothing_in(${WORK}/www-paths)

# A manifest below a prefix takes its archives below the same prefix, where the launcher asks.
run(0 ${publish} -version 1.0 -root ${WORK}/www-prefix -manifest-path game/api/v1/updates/manifest.json)
expect("www-prefix/game/downloads/vanterholme-1.0.zip")
file(READ ${WORK}/www-prefix/game/api/v1/updates/manifest.json manifest)
string(FIND "${manifest}" "\"url\": \"/downloads/vanterholme-1.0.zip\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the archive's URL is not the path below the prefix:\n${manifest}")
endif()
if(NOT EXISTS ${WORK}/www-prefix/game/downloads/vanterholme-1.0.zip)
  message(FATAL_ERROR "the archive is not below the prefix")
endif()

# The web root inside the folder it publishes.
run(1 ${publish} -version 1.0 -root ${WORK}/game/www)
expect("is inside -src")
run(1 publish -key ${WORK}/release.key -src game -version 1.0 -root game/data/../www)
expect("is inside -src")
if(EXISTS ${WORK}/game/www)
  message(FATAL_ERROR "publish wrote a web root inside -src")
endif()

# The changelog: a UTF-8 file, one entry a line, into the manifest; anything else refused.
file(WRITE ${WORK}/changes.txt "Neue Karte: Südhafen\r\n岚石前哨 1.1\n")
run(0 ${publish} -version 1.1 -root ${WORK}/www-changes -changelog ${WORK}/changes.txt)
file(READ ${WORK}/www-changes/api/v1/updates/manifest.json manifest)
string(JSON first GET "${manifest}" changelog 0)
string(JSON second GET "${manifest}" changelog 1)
string(JSON count LENGTH "${manifest}" changelog)
if(NOT first STREQUAL "Neue Karte: Südhafen" OR NOT second STREQUAL "岚石前哨 1.1" OR NOT count EQUAL 2)
  message(FATAL_ERROR "changelog not as written:\n${manifest}")
endif()
string(ASCII 233 latin1)  # é in Latin-1: one byte that is no UTF-8
file(WRITE ${WORK}/latin1.txt "caf${latin1}\n")
string(REPEAT "0123456789abcdef" 4097 large)
file(WRITE ${WORK}/large.txt "${large}")
foreach(case "latin1.txt|is not UTF-8 text" "large.txt|a changelog may hold at most 65536" "nowhere.txt|nowhere.txt"
             "game|a folder")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 why)
  run(1 ${publish} -version 1.2 -root ${WORK}/www-changes -changelog ${WORK}/${file})
  expect("${WORK}/${file}")
  expect("${why}")
endforeach()

# manifest writes only what a launcher can fetch and read.
run(1 manifest -version 1.0 -url downloads/x.zip -archive ${WORK}/game/game.exe -out ${WORK}/m.json)
expect("neither a path beginning with / nor a full URL the launcher could fetch")
run(1 manifest -version 1.0 -url /x.zip -date "2027-01-0${latin1}" -archive ${WORK}/game/game.exe -out ${WORK}/m.json)
expect("the release date is not UTF-8 text")
run(1 manifest -version 1.0 -url /x.zip -changelog "caf${latin1}" -archive ${WORK}/game/game.exe -out ${WORK}/m.json)
expect("the changelog is not UTF-8 text")
if(EXISTS ${WORK}/m.json)
  message(FATAL_ERROR "manifest wrote m.json although it refused")
endif()
run(0 manifest -version 1.0 -url https://cdn.example/x.zip -archive ${WORK}/game/game.exe -out ${WORK}/m.json)

# A signature that could not be put in place: the advice printed works, with paths as this
# system writes them.
file(MAKE_DIRECTORY ${WORK}/www-sig/api/v1/updates/manifest.json.sig/in-the-way)
run(1 ${publish} -version 1.0 -root ${WORK}/www-sig)
expect("${WORK}/www-sig/api/v1/updates/manifest.json: the new manifest is in place but its signature is not")
expect("run the same publish again")
expect("rename ${WORK}/www-sig/api/v1/updates/manifest.json.sig.publishing ${WORK}/www-sig/api/v1/updates/manifest.json.sig")
string(FIND "${out}" "\\" backslash)
if(NOT backslash EQUAL -1)
  message(FATAL_ERROR "a path in the message is not in this system's form:\n${out}")
endif()
run(1 verify -pubkey ${pubkey} -root ${WORK}/www-sig)
file(REMOVE_RECURSE ${WORK}/www-sig/api/v1/updates/manifest.json.sig)
run(0 ${publish} -version 1.0 -root ${WORK}/www-sig)
run(0 verify -pubkey ${pubkey} -root ${WORK}/www-sig)
expect("a launcher of this build would apply this release")
# The same version with other files is another release: refused.
file(WRITE ${WORK}/game2/game.exe "another game")
run(1 publish -key ${WORK}/release.key -src ${WORK}/game2 -version 1.0 -root ${WORK}/www-sig)
expect("a rerun completes a release only with the same files")

# The rule as -h states it.
run(0 manifest -h)
expect("appends to its manifest URL's part before /api/")
run(0 publish -h)
expect("the folder the launcher resolves archive URLs against")
