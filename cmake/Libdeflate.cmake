# libdeflate: the inflate for whole entries (lib/zip). Natively Debian's libdeflate-dev; the
# Windows build compiles Debian's source package of the same version, which scripts/setup.sh
# fetches into .cache/deps, with the cross toolchain. Only what lib/zip calls is compiled
# there (decompression, CRC-32 and their CPU feature checks), so the programs stay small.
# Either way the target is vh_libdeflate.
if(CMAKE_CROSSCOMPILING)
  set(VH_LIBDEFLATE_SOURCE "" CACHE PATH "Debian's unpacked libdeflate source (default: .cache/deps/libdeflate-VERSION)")
  if(NOT VH_LIBDEFLATE_SOURCE)
    execute_process(COMMAND dpkg-query -W -f=\${Version} libdeflate-dev OUTPUT_VARIABLE debian_version
                    RESULT_VARIABLE query_failed ERROR_QUIET)
    if(query_failed)
      message(FATAL_ERROR "libdeflate-dev is not installed: run `make setup`")
    endif()
    string(REGEX REPLACE "^[0-9]+:" "" upstream "${debian_version}")
    string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
    set(VH_LIBDEFLATE_SOURCE ${CMAKE_SOURCE_DIR}/.cache/deps/libdeflate-${upstream})
  endif()
  if(NOT EXISTS ${VH_LIBDEFLATE_SOURCE}/libdeflate.h)
    message(FATAL_ERROR "no libdeflate source in ${VH_LIBDEFLATE_SOURCE}: run `make setup`, which fetches "
                        "Debian's source package of the version libdeflate-dev has")
  endif()
  set(src ${VH_LIBDEFLATE_SOURCE}/lib)
  add_library(vh_libdeflate STATIC ${src}/deflate_decompress.c ${src}/crc32.c ${src}/utils.c
                                   ${src}/x86/cpu_features.c)
  # The flags of libdeflate's own Makefile; its code is not ours to hold to our warnings.
  target_compile_options(vh_libdeflate PRIVATE -O2 -fomit-frame-pointer -fvisibility=hidden -w)
  target_compile_definitions(vh_libdeflate PRIVATE _ANSI_SOURCE)
  set_target_properties(vh_libdeflate PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_include_directories(vh_libdeflate SYSTEM PUBLIC ${VH_LIBDEFLATE_SOURCE})
else()
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
  find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
  add_library(vh_libdeflate INTERFACE)
  target_include_directories(vh_libdeflate SYSTEM INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
  target_link_libraries(vh_libdeflate INTERFACE ${LIBDEFLATE_LIBRARY})
endif()
