# The relay's WebSocket client trusts a root list compiled into the program, taken at build time
# from Debian's ca-certificates bundle (the system store is not read at run time).
set(TARNWICK_ROOT_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of public root authorities")

function(tarnwick_builtin_roots target)
  if(NOT EXISTS ${TARNWICK_ROOT_BUNDLE})
    message(FATAL_ERROR "${TARNWICK_ROOT_BUNDLE} is missing: install ca-certificates")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_roots.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=${TARNWICK_ROOT_BUNDLE} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/relay_roots_generate.cmake
    DEPENDS ${TARNWICK_ROOT_BUNDLE} ${PROJECT_SOURCE_DIR}/cmake/relay_roots_generate.cmake
    COMMENT "Generating the built-in root certificates"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
