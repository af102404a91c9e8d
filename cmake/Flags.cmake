# Warnings and hardening for every target of this project.
find_package(Threads REQUIRED)

add_library(dce_key_flags INTERFACE)
target_compile_options(dce_key_flags INTERFACE
  -Wall -Wextra -Werror -Wformat -Werror=format-security
  -fstack-protector-strong
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>
  # Source positions in log lines read relative to the project root.
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
target_link_options(dce_key_flags INTERFACE -Wl,-z,relro,-z,now)
