# Embeds every file of a folder as a Brotli-compressed asset table.
# The generator runs on every build and rewrites its outputs only when the folder changed.
find_program(NODE_PROGRAM node REQUIRED)

function(tarnwick_embed_assets target input_dir name)
  if(NOT EXISTS ${input_dir}/index.html)
    message(FATAL_ERROR "${input_dir} has no index.html: build the front end first (scripts/build does)")
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${name})
  set(outputs ${out_dir}/${name}.cpp ${out_dir}/${name}.S ${out_dir}/${name}.bin)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_target(${target}_generate
    COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/gen-assets.mjs
            --input ${input_dir} --output-dir ${out_dir} --name ${name}
    BYPRODUCTS ${outputs}
    COMMENT "Embedding ${input_dir}"
    VERBATIM)
  add_library(${target} STATIC ${out_dir}/${name}.cpp ${out_dir}/${name}.S)
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC tarnwick_framework)
endfunction()
