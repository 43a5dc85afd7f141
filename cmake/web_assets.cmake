# Embeds every file of a folder as a Brotli-compressed asset table.
# The generator runs only when the folder or the generator changed: it writes a depfile naming
# the generator, every file and every folder of the input (a folder's time changes when a file
# is added or removed), and touches its stamp. It rewrites the table's files only when their
# content changes, so an unchanged front end rebuilds nothing.
find_program(NODE_PROGRAM node REQUIRED)

function(tarnwick_embed_assets target input_dir name)
  # The folder may be built after the configuration (scripts/build --no-web beside the front end's
  # build): a build that embeds it without its index.html fails on the missing file.
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${name})
  set(outputs ${out_dir}/${name}.cpp ${out_dir}/${name}.S ${out_dir}/${name}.bin)
  set(stamp ${out_dir}/${name}.stamp)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${outputs}
    COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/gen-assets.mjs
            --input ${input_dir} --output-dir ${out_dir} --name ${name}
            --stamp ${stamp} --depfile ${out_dir}/${name}.d
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen-assets.mjs ${input_dir}/index.html
    DEPFILE ${out_dir}/${name}.d
    COMMENT "Embedding ${input_dir}"
    VERBATIM)
  add_custom_target(${target}_generate DEPENDS ${stamp})
  add_library(${target} STATIC ${out_dir}/${name}.cpp ${out_dir}/${name}.S)
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC tarnwick_framework)
endfunction()
