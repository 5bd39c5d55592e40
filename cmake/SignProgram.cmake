# Build step (cmake -DSETTINGS=FILE -DPROGRAM=EXE -DDESCRIPTION=TEXT -P SignProgram.cmake):
# signs PROGRAM in place with the settings that Signing.cmake wrote into SETTINGS.
#
# The signed program is written beside PROGRAM as PROGRAM.signing and renamed over it only when
# osslsigncode has finished, so an interrupted build leaves either the unsigned program (which
# the next build links and signs again) or the signed one, never a half-written file. When
# signing fails PROGRAM is removed, so that nothing unsigned waits where a signed program
# belongs.
#
# A password or PIN is read from the environment variable VH_SIGN_PASSWORD of the build and
# piped to osslsigncode (-readpass /dev/stdin): it never appears on a command line, where other
# users of the machine could read it, nor in a file.
include(${SETTINGS})

set(signed "${PROGRAM}.signing")
file(REMOVE "${signed}")

# The key travels as one quoted argument, never through a list: a PKCS#11 URI is full of
# semicolons, which CMake would split into separate arguments.
set(token_args)
if(KEY_FILE)
  set(key "${KEY_FILE}")
else()
  set(key "${PKCS11_KEY}")
  set(token_args -pkcs11module "${PKCS11_MODULE}")
  if(PKCS11_ENGINE)
    list(PREPEND token_args -pkcs11engine "${PKCS11_ENGINE}")
  endif()
endif()
set(timestamp_args)
if(TIMESTAMP_URL)
  set(timestamp_args -ts "${TIMESTAMP_URL}")
endif()

# osslsigncode asks on the terminal when the key wants a password it was not given (or given
# wrongly); setsid takes the terminal away, so a build fails at once instead of waiting on a
# prompt nobody sees.
if(DEFINED ENV{VH_SIGN_PASSWORD})
  set(password_args -readpass /dev/stdin)
  set(password_source COMMAND "${PRINTENV}" VH_SIGN_PASSWORD)
else()
  set(password_args)
  set(password_source INPUT_FILE /dev/null)
endif()
execute_process(${password_source}
                COMMAND setsid --wait "${OSSLSIGNCODE}" sign -certs "${CERT}" ${token_args} -key "${key}"
                        ${password_args} ${timestamp_args} -h sha256 -n "${DESCRIPTION}" -in "${PROGRAM}" -out "${signed}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

# A pipeline reports one status per command; the signer's is the last.
list(GET status -1 status)
if(NOT status EQUAL 0 OR NOT EXISTS "${signed}")
  file(REMOVE "${signed}" "${PROGRAM}")
  set(hint "")
  if(NOT DEFINED ENV{VH_SIGN_PASSWORD})
    set(hint " (VH_SIGN_PASSWORD is not set: an encrypted key or a token's PIN needs it)")
  endif()
  string(STRIP "${output}" output)
  message(FATAL_ERROR "signing ${PROGRAM} failed${hint}; the unsigned program is removed.\nosslsigncode: ${output}")
endif()
file(RENAME "${signed}" "${PROGRAM}")
