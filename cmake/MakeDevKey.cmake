# Build step (cmake -P): the development key pair in DIR, made by KEYGEN when it is not there
# yet, and HEADER, which defines VH_DEFAULT_PUBKEY as its public half.
set(pub ${DIR}/vanterholme-dev.pub)
if(NOT EXISTS ${pub})
  file(MAKE_DIRECTORY ${DIR})
  execute_process(COMMAND ${KEYGEN} keygen -key ${DIR}/vanterholme-dev.key -pub ${pub} COMMAND_ERROR_IS_FATAL ANY)
endif()
file(READ ${pub} key)
string(STRIP "${key}" key)
file(CONFIGURE OUTPUT ${HEADER} CONTENT "#define VH_DEFAULT_PUBKEY \"${key}\"\n")
