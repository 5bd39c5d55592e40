# zstd: each chunk of a release's transfer packs is compressed on its own with it (lib/chunk).
# Natively Debian's libzstd-dev; the Windows build compiles Debian's source package of the same
# version, which scripts/setup.sh fetches into .cache/deps, with the cross toolchain, as
# libdeflate's is. Compression and decompression both: the publisher runs on Windows too.
# Either way the target is vh_zstd.
if(CMAKE_CROSSCOMPILING)
  set(VH_ZSTD_SOURCE "" CACHE PATH "Debian's unpacked zstd source (default: .cache/deps/zstd-VERSION)")
  if(NOT VH_ZSTD_SOURCE)
    execute_process(COMMAND dpkg-query -W -f=\${Version} libzstd-dev OUTPUT_VARIABLE debian_version
                    RESULT_VARIABLE query_failed ERROR_QUIET)
    if(query_failed)
      message(FATAL_ERROR "libzstd-dev is not installed: run `make setup`")
    endif()
    string(REGEX REPLACE "^[0-9]+:" "" upstream "${debian_version}")
    string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
    set(VH_ZSTD_SOURCE ${CMAKE_SOURCE_DIR}/.cache/deps/zstd-${upstream})
  endif()
  if(NOT EXISTS ${VH_ZSTD_SOURCE}/lib/zstd.h)
    message(FATAL_ERROR "no zstd source in ${VH_ZSTD_SOURCE}: run `make setup`, which fetches "
                        "Debian's source package of the version libzstd-dev has")
  endif()
  set(src ${VH_ZSTD_SOURCE}/lib)
  file(GLOB zstd_sources ${src}/common/*.c ${src}/compress/*.c ${src}/decompress/*.c)
  add_library(vh_zstd STATIC ${zstd_sources})
  # The x86-64 assembly of the Huffman decoder is written for ELF; the C path is the same code.
  # Single-threaded: each chunk is compressed on its own, the caller chooses the threads.
  target_compile_definitions(vh_zstd PRIVATE ZSTD_DISABLE_ASM XXH_NAMESPACE=ZSTD_)
  target_compile_options(vh_zstd PRIVATE -O3 -w)
  set_target_properties(vh_zstd PROPERTIES C_STANDARD 99)
  target_include_directories(vh_zstd SYSTEM PUBLIC ${src})
else()
  find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
  find_library(ZSTD_LIBRARY zstd REQUIRED)
  add_library(vh_zstd INTERFACE)
  target_include_directories(vh_zstd SYSTEM INTERFACE ${ZSTD_INCLUDE_DIR})
  target_link_libraries(vh_zstd INTERFACE ${ZSTD_LIBRARY})
endif()
