# Warnings, hardening and optional sanitizers for every target of this project.
find_package(Threads REQUIRED)

set(DCE_KEY_SANITIZE "" CACHE STRING "Sanitizers for the whole build: address,undefined or thread")

add_library(dce_key_flags INTERFACE)
target_compile_options(dce_key_flags INTERFACE
  -Wall -Wextra -Werror -Wformat -Werror=format-security
  -fstack-protector-strong
  # Source positions in log lines read relative to the project root.
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
target_link_options(dce_key_flags INTERFACE -Wl,-z,relro,-z,now)
# A package build names its build path, which the debug information then
# reads as ".": dpkg's fixdebugpath does the same, but not for a path that
# holds a space, and the packages must not depend on where they were built.
set(DCE_KEY_DEBUG_PREFIX_MAP "" CACHE PATH "The build path to map to . in debug information (package builds)")
if(DCE_KEY_DEBUG_PREFIX_MAP)
  add_compile_options("-fdebug-prefix-map=${DCE_KEY_DEBUG_PREFIX_MAP}=.")
endif()
if(DCE_KEY_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang: configure with --preset fuzz")
  endif()
  set(DCE_KEY_SANITIZE "address,undefined")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT DCE_KEY_SANITIZE)
  target_compile_options(dce_key_flags INTERFACE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
else()
  # Everything, test framework included, runs under the same sanitizers.
  add_compile_options(-fsanitize=${DCE_KEY_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${DCE_KEY_SANITIZE})
endif()

# The library's few thread-locals (the logger's cached stamp, the register
# line's kept head, the write-signal shield's state) are reached through TLS
# descriptors where the compiler has them: in a host with static TLS to
# spare, glibc resolves each to one offset from the thread pointer, and
# where it has none (other initial-exec libraries took it, or
# glibc.rtld.optional_static_tls=0) the library still loads, its
# thread-locals then allocated on demand. The initial-exec model would
# make dlopen fail there.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mtls-dialect=gnu2 DCE_KEY_HAVE_TLS_DESCRIPTORS)

# The library's own code: position independent, for the shared library, and
# hidden, so that only what the version script names is exported. Its calls
# into the C and C++ libraries go through the GOT without a PLT stub: the
# link binds every symbol at load (-z now), and a log line makes several.
function(dce_key_hidden_pic target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -fno-plt)
  if(DCE_KEY_HAVE_TLS_DESCRIPTORS)
    target_compile_options(${target} PRIVATE -mtls-dialect=gnu2)
  endif()
endfunction()
