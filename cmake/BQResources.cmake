# Program resources compiled into an executable.
#
#   bq_add_resources(<target> <manifest> [DEPENDS <files or targets>...])
#
# Runs tools/rescomp at build time on the manifest (relative to the current
# source folder, or absolute) and adds the generated source, which embeds
# every listed file and defines the table FindResource reads. The tool runs
# again whenever the manifest or a listed file changes. In the manifest,
# ${SOURCE_DIR} and ${BINARY_DIR} name the calling folder's source and build
# folders (for files generated at build time: list their producing targets
# or files under DEPENDS). Each executable takes at most one manifest.
include_guard(GLOBAL)

function(bq_add_resources target manifest)
  cmake_parse_arguments(A "" "" "DEPENDS" ${ARGN})
  get_filename_component(manifest "${manifest}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_target_property(done ${target} BQ_RESOURCE_MANIFEST)
  if(done)
    message(FATAL_ERROR "bq_add_resources: ${target} already has the manifest ${done}")
  endif()
  set_target_properties(${target} PROPERTIES BQ_RESOURCE_MANIFEST "${manifest}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  set(dep "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.d")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND bq_rescomp "${manifest}" "${out}" "${dep}" "${target}"
            "SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}" "BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}"
    DEPENDS bq_rescomp "${manifest}" ${A_DEPENDS}
    DEPFILE "${dep}"
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # Plain data: the test programs' precompiled headers would only slow it.
  set_source_files_properties("${out}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  # The generated source needs the layer's resource header only; the target
  # links bq_win32 itself (whichever target_link_libraries form it uses).
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:bq_win32,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
