# The icon both Windows programs carry as icon group 1 (their only resource) and the payload
# ships as vanterholme.ico: the publisher's file, or one drawn by the native host tool.
if(NOT WIN32)
  return()
endif()
if(VH_ICON)
  set(VH_ICON_FILE ${VH_ICON})
  add_custom_target(vh_icon)
else()
  set(VH_ICON_FILE ${CMAKE_BINARY_DIR}/vanterholme.ico)
  add_custom_command(
    OUTPUT ${VH_ICON_FILE}
    COMMAND ${VH_HOST_TOOLS_DIR}/vh-mkicon ${VH_ICON_FILE}
    DEPENDS ${VH_HOST_TOOLS_DIR}/vh-mkicon
    COMMENT "Drawing the icon"
    VERBATIM)
  add_custom_target(vh_icon DEPENDS ${VH_ICON_FILE})
endif()
set(VH_ICON_RC ${CMAKE_BINARY_DIR}/vanterholme_icon.rc)
file(CONFIGURE OUTPUT ${VH_ICON_RC} CONTENT "1 ICON \"${VH_ICON_FILE}\"\n")
set_source_files_properties(${VH_ICON_RC} PROPERTIES OBJECT_DEPENDS ${VH_ICON_FILE})

# vh_windows_program(TARGET): the icon resource and a wide-character entry (wmain).
function(vh_windows_program target)
  target_sources(${target} PRIVATE ${VH_ICON_RC})
  add_dependencies(${target} vh_icon)
  # Shipped programs carry no symbols: the launcher's size is part of what a user downloads.
  target_link_options(${target} PRIVATE -municode $<$<CONFIG:Release>:-s>)
endfunction()
