# tidings_message_header(<target> <MSG file> <header name> [NAMESPACE <name>])
# Generates, at build time, a header of named constants for the message and
# option numbers of a text block, with `zovada --header`, into an include
# folder of <target>'s binary directory.  The namespace defaults to the
# file's stem in lower case followed by "_msg" (TALVO.MSG: talvo_msg).
# On an INTERFACE library the header is a target of its own, for a text
# block that several targets include.
include_guard(GLOBAL)

function(tidings_message_header target msg header)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "NAMESPACE" "")
  get_filename_component(source ${msg} ABSOLUTE)
  get_filename_component(stem ${source} NAME_WE)
  string(TOLOWER "${stem}" space)
  if(arg_NAMESPACE)
    set(space ${arg_NAMESPACE})
  else()
    set(space ${space}_msg)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_messages)
  add_custom_command(OUTPUT ${dir}/${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:zovada> --header ${source} --output ${dir}/${header} --namespace ${space}
    DEPENDS zovada ${source}
    COMMENT "zovada --header ${stem}"
    VERBATIM)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    # A header target of its own: whatever links it gets the header built
    # before it compiles, and the header is generated once for all of them.
    add_custom_target(${target}_header DEPENDS ${dir}/${header})
    add_dependencies(${target} ${target}_header)
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_sources(${target} PRIVATE ${dir}/${header})
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()
