# The version is declared once, in include/dce_key.h, where hosts read it;
# the top CMakeLists.txt includes this file before project() and gives it
# dce_key_version. The newest debian/changelog entry repeats it, as Debian
# requires; the configure stops when that entry says something else.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../include/dce_key.h dce_key_header)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define DCE_KEY_VERSION_${part} ([0-9]+)\n" found "${dce_key_header}")
  if(NOT found)
    message(FATAL_ERROR "include/dce_key.h defines no DCE_KEY_VERSION_${part}")
  endif()
  list(APPEND dce_key_version_parts ${CMAKE_MATCH_1})
endforeach()
list(JOIN dce_key_version_parts "." dce_key_version)
string(REGEX MATCH "#define DCE_KEY_VERSION_STRING \"([0-9.]+)\"\n" found "${dce_key_header}")
if(NOT CMAKE_MATCH_1 STREQUAL dce_key_version)
  message(FATAL_ERROR "include/dce_key.h: DCE_KEY_VERSION_STRING is \"${CMAKE_MATCH_1}\", "
          "its MAJOR, MINOR and PATCH say ${dce_key_version}")
endif()

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog dce_key_changelog LIMIT_COUNT 1)
  string(REGEX MATCH "^[a-z0-9.+-]+ \\(([^)]+)\\)" found "${dce_key_changelog}")
  if(NOT CMAKE_MATCH_1 STREQUAL dce_key_version)
    message(FATAL_ERROR "debian/changelog's newest entry is version \"${CMAKE_MATCH_1}\", "
            "include/dce_key.h says ${dce_key_version}")
  endif()
endif()
