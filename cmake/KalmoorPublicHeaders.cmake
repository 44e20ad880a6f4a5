# kalmoor_public_headers(target header...)
#
# The headers a layer's users may include, by their usual paths
# ("platform/http/HttpClient.h"). They are copied into an include folder of
# the target's own in the build tree, which is all its users get; the layer's
# other headers stay reachable from its own sources only.
function(kalmoor_public_headers target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(header IN LISTS ARGN)
    # A copy, not a link: it works on every host, and editing the original
    # header re-runs CMake, which copies it again.
    configure_file(${header} ${root}/${folder}/${header} COPYONLY)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# kalmoor_layer(target header... [SOURCES source...])
#
# A static library of one platform layer whose listed headers are public and
# whose own sources include any header of the project by its usual path.
function(kalmoor_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  add_library(${target} STATIC ${arg_SOURCES})
  kalmoor_public_headers(${target} ${arg_UNPARSED_ARGUMENTS})
  # First, so that compiling the layer itself shows its headers where they live.
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
