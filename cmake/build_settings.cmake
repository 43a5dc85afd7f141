# Build settings that the shell's code reads through config/build_settings.hpp
# (TARNWICK_CLOUD_BASE_URL comes from cloud_settings.cmake).
set(TARNWICK_TOKEN_SALT "quorra-bindle-fennel-crumple-brisk-k7x9" CACHE STRING
  "Salt of the stored-token key; changing it makes tokens stored by earlier builds unreadable")
