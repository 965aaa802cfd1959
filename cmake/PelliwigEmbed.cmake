# pelliwig_embed(<target> <folder> <namespace> <symbol>): packs <folder> into generated C++
# (tools/asset_packer) compiled into <target>; the build re-packs whenever a file of the folder
# changes.
function(pelliwig_embed target folder ns symbol)
  file(GLOB_RECURSE inputs LIST_DIRECTORIES true CONFIGURE_DEPENDS "${folder}/*")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND asset_packer ${folder} ${out} ${ns} ${symbol}
    # The folder itself too: its time changes when a file is removed.
    DEPENDS asset_packer ${folder} ${inputs}
    COMMENT "Packing ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
