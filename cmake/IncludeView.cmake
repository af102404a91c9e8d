# The code names a header by its path from the project root
# ("public/file/status.h"), so an include directory that holds the root
# would let any file include any header, the wrong way too. Each library
# instead exposes a view of its own folder: a directory in the build tree
# whose <folder>/ holds links to that folder's headers, and to no
# sub-folder's, which is a library of its own. A file then sees its own
# library's headers and those of the libraries it links, and an include of
# any other fails to compile.
function(dce_key_include_view target)
  set(view ${PROJECT_BINARY_DIR}/include-views/${target})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  # Made afresh at each configure, so a header removed or added shows.
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${view}/${folder}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${view})
  # A header's own source position (__FILE__) reads from the project root
  # too, like a .cpp file's, not from its view. GCC takes the last map
  # that matches, so this one follows the root's in the flags.
  target_compile_options(dce_key_flags INTERFACE -fmacro-prefix-map=${view}/=)
endfunction()
