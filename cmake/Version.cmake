# The version is declared once, in project(). The header's version macros
# and the newest debian/changelog entry repeat it for their readers; the
# configure stops when either says something else.
file(READ ${PROJECT_SOURCE_DIR}/include/dce_key.h dce_key_header)
foreach(part MAJOR MINOR PATCH STRING)
  string(REGEX MATCH "#define DCE_KEY_VERSION_${part} \"?([0-9.]+)\"?\n" found "${dce_key_header}")
  set(dce_key_header_${part} "${CMAKE_MATCH_1}")
endforeach()
set(dce_key_header_version
    "${dce_key_header_MAJOR}.${dce_key_header_MINOR}.${dce_key_header_PATCH}")
if(NOT dce_key_header_version STREQUAL PROJECT_VERSION OR
   NOT dce_key_header_STRING STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/dce_key.h says version ${dce_key_header_version} "
          "(\"${dce_key_header_STRING}\"), project() says ${PROJECT_VERSION}")
endif()

if(EXISTS ${PROJECT_SOURCE_DIR}/debian/changelog)
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog dce_key_changelog LIMIT_COUNT 1)
  string(REGEX MATCH "^[a-z0-9.+-]+ \\(([^)]+)\\)" found "${dce_key_changelog}")
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "debian/changelog's newest entry is version \"${CMAKE_MATCH_1}\", "
            "project() says ${PROJECT_VERSION}")
  endif()
endif()
