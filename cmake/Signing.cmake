# Authenticode signatures for the two shipped programs, made by osslsigncode right after each
# is linked: the launcher before the payload packs it (so the installed launcher is the signed
# one), then the installer around that payload. Without VH_SIGN_CERT nothing is signed and the
# build is exactly the unsigned one.
#
# The key is either a file (VH_SIGN_KEY) or an object on a PKCS#11 token (VH_SIGN_PKCS11_MODULE
# and VH_SIGN_PKCS11_KEY). A password or PIN comes only from the environment variable
# VH_SIGN_PASSWORD of the build command; it never enters the cache or a build file.
set(VH_SIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate chain (PEM or DER: the signing certificate first, then its intermediates); setting it turns signing on")
set(VH_SIGN_KEY "" CACHE FILEPATH "Private key file of the signing certificate (PEM or DER, may be encrypted)")
set(VH_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 module of the token that holds the signing key, instead of VH_SIGN_KEY")
set(VH_SIGN_PKCS11_KEY "" CACHE STRING "The key on that token: a PKCS#11 URI (pkcs11:token=...;object=...) or an id")
set(VH_SIGN_PKCS11_ENGINE "" CACHE FILEPATH "OpenSSL PKCS#11 engine file (default: the engine named pkcs11 in OpenSSL's engine folder)")
set(VH_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server; a time-stamped signature outlives the certificate")

set(VH_SIGNING OFF)

# vh_sign_program(TARGET DESCRIPTION): signs TARGET's file in place once it is linked. The
# program name shown by Windows' prompts is DESCRIPTION.
function(vh_sign_program target description)
  if(NOT VH_SIGNING)
    return()
  endif()
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DSETTINGS=${VH_SIGN_SETTINGS} -DPROGRAM=$<TARGET_FILE:${target}>
            -DDESCRIPTION=${description} -P ${PROJECT_SOURCE_DIR}/cmake/SignProgram.cmake
    COMMENT "Signing ${target}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${vh_sign_inputs})
endfunction()

if(NOT WIN32)
  return()
endif()
if(NOT VH_SIGN_CERT)
  if(VH_SIGN_KEY OR VH_SIGN_PKCS11_MODULE OR VH_SIGN_PKCS11_KEY)
    message(FATAL_ERROR "VH_SIGN_KEY or VH_SIGN_PKCS11_* is set but VH_SIGN_CERT is not: signing needs the certificate chain too")
  endif()
  return()
endif()

if(NOT EXISTS "${VH_SIGN_CERT}")
  message(FATAL_ERROR "VH_SIGN_CERT: no such file: ${VH_SIGN_CERT}")
endif()
if(VH_SIGN_KEY AND (VH_SIGN_PKCS11_MODULE OR VH_SIGN_PKCS11_KEY))
  message(FATAL_ERROR "set either VH_SIGN_KEY or VH_SIGN_PKCS11_MODULE with VH_SIGN_PKCS11_KEY, not both")
endif()
set(vh_sign_inputs "${VH_SIGN_CERT}")
if(VH_SIGN_KEY)
  if(NOT EXISTS "${VH_SIGN_KEY}")
    message(FATAL_ERROR "VH_SIGN_KEY: no such file: ${VH_SIGN_KEY}")
  endif()
  list(APPEND vh_sign_inputs "${VH_SIGN_KEY}")
  set(vh_sign_engine "")
elseif(VH_SIGN_PKCS11_MODULE AND VH_SIGN_PKCS11_KEY)
  if(NOT EXISTS "${VH_SIGN_PKCS11_MODULE}")
    message(FATAL_ERROR "VH_SIGN_PKCS11_MODULE: no such file: ${VH_SIGN_PKCS11_MODULE}")
  endif()
  # osslsigncode reaches a token through OpenSSL's PKCS#11 engine, which it loads by name from
  # OpenSSL's engine folder unless told a file (Debian 12's osslsigncode 2.5 fails to load one
  # named by file, so the name is the default).
  set(vh_sign_engine "${VH_SIGN_PKCS11_ENGINE}")
  if(vh_sign_engine AND NOT EXISTS "${vh_sign_engine}")
    message(FATAL_ERROR "VH_SIGN_PKCS11_ENGINE: no such file: ${vh_sign_engine}")
  endif()
  if(NOT vh_sign_engine)
    find_file(VH_PKCS11_ENGINE_FILE pkcs11.so
              PATHS /usr/lib/x86_64-linux-gnu/engines-3 /usr/lib/engines-3 /usr/lib64/engines-3
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT VH_PKCS11_ENGINE_FILE)
      message(FATAL_ERROR "no OpenSSL PKCS#11 engine found (Debian: apt-get install libengine-pkcs11-openssl), or set VH_SIGN_PKCS11_ENGINE")
    endif()
  endif()
else()
  message(FATAL_ERROR "VH_SIGN_CERT needs its key: VH_SIGN_KEY, or VH_SIGN_PKCS11_MODULE with VH_SIGN_PKCS11_KEY")
endif()

find_program(VH_OSSLSIGNCODE osslsigncode NO_CMAKE_FIND_ROOT_PATH)
if(NOT VH_OSSLSIGNCODE)
  message(FATAL_ERROR "signing needs osslsigncode (Debian: apt-get install osslsigncode)")
endif()
find_program(VH_PRINTENV printenv NO_CMAKE_FIND_ROOT_PATH)
if(NOT VH_PRINTENV)
  message(FATAL_ERROR "signing needs printenv (coreutils) to hand the password to osslsigncode")
endif()

# The settings travel to the build step in a file, not on its command line: a PKCS#11 URI
# holds semicolons, which a CMake command line would split. Its content is part of the link's
# inputs, so a change of certificate, key or server signs the programs again.
set(VH_SIGN_SETTINGS ${CMAKE_BINARY_DIR}/signing-settings.cmake)
file(CONFIGURE OUTPUT ${VH_SIGN_SETTINGS} @ONLY CONTENT [==[
set(OSSLSIGNCODE [=[@VH_OSSLSIGNCODE@]=])
set(PRINTENV [=[@VH_PRINTENV@]=])
set(CERT [=[@VH_SIGN_CERT@]=])
set(KEY_FILE [=[@VH_SIGN_KEY@]=])
set(PKCS11_MODULE [=[@VH_SIGN_PKCS11_MODULE@]=])
set(PKCS11_KEY [=[@VH_SIGN_PKCS11_KEY@]=])
set(PKCS11_ENGINE [=[@vh_sign_engine@]=])
set(TIMESTAMP_URL [=[@VH_SIGN_TIMESTAMP_URL@]=])
]==])
list(APPEND vh_sign_inputs ${VH_SIGN_SETTINGS})
set(VH_SIGNING ON)
message(STATUS "Signing the programs with ${VH_SIGN_CERT}")
