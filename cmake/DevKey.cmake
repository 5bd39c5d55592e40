# The launcher's default public key, as a header the launcher's main.cpp includes
# (VH_DEFAULT_PUBKEY). A publisher sets VH_PUBLIC_KEY; without it a development key pair is
# made once per checkout under build/devkey/ (never in version control) by our own key
# generator (`vh-keygen`, natively; the cross build runs the native `vanterholme-release
# keygen`), and its public half is built into the launcher and into vanterholme-release (the
# default key of `verify`), so tests and the demo can sign releases the launcher accepts.
#   build/devkey/vanterholme-dev.key  the secret seed, 64 hex digits (vanterholme-release's format)
#   build/devkey/vanterholme-dev.pub  the public key, 64 hex digits
# vh_default_pubkey(TARGET): makes TARGET's sources see that header.
set(VH_DEVKEY_DIR ${PROJECT_SOURCE_DIR}/build/devkey)

# The native vanterholme-release checks releases with its own defaults (`verify -root` uses
# its built-in key and manifest URL): a cross build whose launcher has other ones would have
# it check every release against the wrong key. So the two builds must agree; `make
# VH_PUBLIC_KEY=... VH_MANIFEST_URL=...` configures both with the same values.
if(CMAKE_CROSSCOMPILING AND VH_HOST_TOOLS_DIR AND EXISTS ${VH_HOST_TOOLS_DIR}/../CMakeCache.txt)
  load_cache(${VH_HOST_TOOLS_DIR}/.. READ_WITH_PREFIX vh_host_ VH_PUBLIC_KEY VH_MANIFEST_URL VH_ROOT_KEYS
             VH_ROOT_THRESHOLD VH_MANIFESTS_EXPIRE)
  foreach(setting VH_PUBLIC_KEY VH_MANIFEST_URL VH_ROOT_KEYS VH_ROOT_THRESHOLD VH_MANIFESTS_EXPIRE)
    if(NOT "${${setting}}" STREQUAL "${vh_host_${setting}}")
      get_filename_component(vh_host_tree ${VH_HOST_TOOLS_DIR}/.. ABSOLUTE)
      message(FATAL_ERROR
        "${setting} is \"${${setting}}\" here but \"${vh_host_${setting}}\" in the native build "
        "(${vh_host_tree}), whose vanterholme-release would then check releases against another "
        "default than this launcher's. Set it for both builds: make ${setting}=VALUE, or "
        "cmake --preset native -D${setting}=VALUE as well.")
    endif()
  endforeach()
endif()
set(vh_pubkey_header ${CMAKE_BINARY_DIR}/generated/default_pubkey.h)

# The rest of the root of trust (trust_root.h): root keys beside the default key, their
# threshold, and whether every manifest must carry an expiry time. The default key is always a
# root key; with none of these set the launcher trusts it alone, as it always did.
if(VH_MANIFESTS_EXPIRE)
  set(vh_manifests_expire true)
else()
  set(vh_manifests_expire false)
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/trust_root.h CONTENT
     "#define VH_EXTRA_ROOT_KEYS \"${VH_ROOT_KEYS}\"\n#define VH_ROOT_THRESHOLD ${VH_ROOT_THRESHOLD}\n#define VH_MANIFESTS_EXPIRE ${vh_manifests_expire}\n")

if(VH_PUBLIC_KEY)
  file(CONFIGURE OUTPUT ${vh_pubkey_header} CONTENT "#define VH_DEFAULT_PUBKEY \"${VH_PUBLIC_KEY}\"\n")
  add_custom_target(vh_devkey)
elseif(NOT VH_FUZZ)
  # A cross build runs the native build's generator; either build makes the pair if the other
  # has not yet, and keeps a pair that is there (releases signed with it stay valid).
  if(CMAKE_CROSSCOMPILING)
    set(vh_keygen ${VH_HOST_TOOLS_DIR}/vanterholme-release)
  else()
    set(vh_keygen $<TARGET_FILE:vh-keygen>)
  endif()
  add_custom_command(
    OUTPUT ${vh_pubkey_header} ${VH_DEVKEY_DIR}/vanterholme-dev.pub
    COMMAND ${CMAKE_COMMAND} -DKEYGEN=${vh_keygen} -DDIR=${VH_DEVKEY_DIR} -DHEADER=${vh_pubkey_header}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeDevKey.cmake
    COMMENT "Development key pair in build/devkey"
    VERBATIM)
  add_custom_target(vh_devkey DEPENDS ${vh_pubkey_header})
endif()

function(vh_default_pubkey target)
  add_dependencies(${target} vh_devkey)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()
