# nlohmann/json is header-only. The cross build must never see /usr/include, so it gets a
# build-tree include folder holding only a link to the system's nlohmann headers.
if(TARGET vh_json)
  return()
endif()
add_library(vh_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(vh_json_dir ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${vh_json_dir})
  file(CREATE_LINK /usr/include/nlohmann ${vh_json_dir}/nlohmann SYMBOLIC)
  target_include_directories(vh_json SYSTEM INTERFACE ${vh_json_dir})
endif()
