# The launcher's default public key. A publisher sets VH_PUBLIC_KEY; without it a development
# key pair is made once per checkout under build/devkey/ (never in version control) and its
# public half is built in, so tests and the demo can sign releases the launcher accepts.
#   build/devkey/vanterholme-dev.key  the secret seed, 64 hex digits (vanterholme-release's format)
#   build/devkey/vanterholme-dev.pub  the public key, 64 hex digits
set(VH_DEVKEY_DIR ${PROJECT_SOURCE_DIR}/build/devkey)
if(VH_PUBLIC_KEY)
  set(VH_DEFAULT_PUBKEY ${VH_PUBLIC_KEY})
  return()
endif()

set(vh_key ${VH_DEVKEY_DIR}/vanterholme-dev.key)
set(vh_pub ${VH_DEVKEY_DIR}/vanterholme-dev.pub)
if(NOT EXISTS ${vh_pub})
  find_program(VH_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${VH_DEVKEY_DIR})
  set(vh_pem ${VH_DEVKEY_DIR}/.dev.pem)
  execute_process(COMMAND ${VH_OPENSSL} genpkey -algorithm ed25519 -out ${vh_pem} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${VH_OPENSSL} pkey -in ${vh_pem} -outform DER -out ${vh_pem}.der COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${VH_OPENSSL} pkey -in ${vh_pem} -pubout -outform DER -out ${vh_pem}.pub.der
                  COMMAND_ERROR_IS_FATAL ANY)
  # Both DER forms end with the raw 32 bytes: the seed, and the public point.
  file(READ ${vh_pem}.der vh_secret_hex HEX)
  file(READ ${vh_pem}.pub.der vh_public_hex HEX)
  string(LENGTH "${vh_secret_hex}" n)
  math(EXPR n "${n} - 64")
  string(SUBSTRING "${vh_secret_hex}" ${n} 64 vh_secret_hex)
  string(LENGTH "${vh_public_hex}" n)
  math(EXPR n "${n} - 64")
  string(SUBSTRING "${vh_public_hex}" ${n} 64 vh_public_hex)
  file(WRITE ${vh_key} "${vh_secret_hex}\n")
  file(CHMOD ${vh_key} PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE ${vh_pub} "${vh_public_hex}\n")
  file(REMOVE ${vh_pem} ${vh_pem}.der ${vh_pem}.pub.der)
endif()
file(READ ${vh_pub} VH_DEFAULT_PUBKEY)
string(STRIP "${VH_DEFAULT_PUBKEY}" VH_DEFAULT_PUBKEY)
