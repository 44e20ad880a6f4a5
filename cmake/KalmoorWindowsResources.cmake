# A Windows program carries its papers as resources: version information,
# which Explorer's Properties, Task Manager and firewall or antivirus prompts
# show, and for the updater its application manifest and icon. Built with
# the toolchain's resource compiler (windres for mingw-w64).
set(KALMOOR_COMPANY "Kalmoor" CACHE STRING "CompanyName in the Windows programs' version information")
set(KALMOOR_COPYRIGHT "Copyright (C) Kalmoor" CACHE STRING
  "LegalCopyright in the Windows programs' version information")
if(WIN32)
  enable_language(RC)
endif()

# kalmoor_windows_resources(target DESCRIPTION text [MANIFEST file.in] [ICON file.ico]):
# the version is the project's; the manifest template may name it as
# @KALMOOR_RC_VERSION@. Does nothing on other systems.
function(kalmoor_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;MANIFEST;ICON" "")
  set(KALMOOR_RC_NAME ${target})
  set(KALMOOR_RC_DESCRIPTION ${arg_DESCRIPTION})
  set(KALMOOR_PRODUCT Kalmoor)
  set(KALMOOR_RC_VERSION ${PROJECT_VERSION})
  string(REPLACE "." "," KALMOOR_RC_VERSION_COMMAS ${PROJECT_VERSION})
  set(KALMOOR_RC_EXTRA "")
  set(depends "")
  if(arg_ICON)
    # The main icon: Explorer and the task bar show a program's first icon group.
    get_filename_component(icon ${arg_ICON} ABSOLUTE)
    string(APPEND KALMOOR_RC_EXTRA "MAINICON ICON \"${icon}\"\n")
    list(APPEND depends ${icon})
  endif()
  if(arg_MANIFEST)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${arg_MANIFEST} ${manifest} @ONLY)
    # CREATEPROCESS_MANIFEST_RESOURCE_ID of type RT_MANIFEST: the one Windows reads at the start.
    string(APPEND KALMOOR_RC_EXTRA "1 24 \"${manifest}\"\n")
    list(APPEND depends ${manifest})
    if(MSVC)
      # Its linker would add a manifest of its own.
      target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()
