# The fuzz targets: each is fuzz/<name>.cpp with LLVMFuzzerTestOneInput, the
# libraries it needs and any private include folder; its seed corpus is
# fuzz/seeds/<name> and, for the effect targets, what the build takes from the
# shipped effects (bq_fuzz_seed_folders below). Shared by the libFuzzer build
# (fuzz/CMakeLists.txt), the seed regression tests of the normal build
# (tests/Fuzz) and fuzz/run.sh, which reads the list of targets in script mode.
set(BQ_FUZZ_TARGETS
  fuzz_shader_assembler fuzz_shader_tokens fuzz_image_decoder
  fuzz_tuning_text fuzz_pack_file fuzz_language_table fuzz_registry_hive
  fuzz_bitmap_font fuzz_font_descriptor fuzz_wave fuzz_ogg fuzz_playlist fuzz_scene_pack)

set(BQ_FUZZ_LIBS_fuzz_shader_assembler bq_d3d9_shader)
set(BQ_FUZZ_LIBS_fuzz_shader_tokens bq_d3d9_shader)
set(BQ_FUZZ_LIBS_fuzz_image_decoder bq_graphics bq_d3d9_testing)
set(BQ_FUZZ_LIBS_fuzz_tuning_text bq_utils)
set(BQ_FUZZ_LIBS_fuzz_pack_file bq_utils)
set(BQ_FUZZ_INCLUDES_fuzz_pack_file ${PROJECT_SOURCE_DIR}/tests/Utils/Storage)
set(BQ_FUZZ_LIBS_fuzz_language_table bq_utils)
set(BQ_FUZZ_LIBS_fuzz_registry_hive bq_win32)
set(BQ_FUZZ_INCLUDES_fuzz_registry_hive ${PROJECT_SOURCE_DIR}/platform/win32/src)
set(BQ_FUZZ_LIBS_fuzz_bitmap_font bq_graphics)
set(BQ_FUZZ_LIBS_fuzz_font_descriptor bq_graphics)
set(BQ_FUZZ_LIBS_fuzz_wave bq_sound)
set(BQ_FUZZ_LIBS_fuzz_ogg bq_sound)
set(BQ_FUZZ_LIBS_fuzz_playlist bq_sound)

# Effect files, meta-effect text, Lua blocks of effect texts and control-effect
# templates (dictionaries in fuzz/dicts/<name>.dict).
set(BQ_FUZZ_TARGETS ${BQ_FUZZ_TARGETS}
  fuzz_effect_file fuzz_meta_effect fuzz_lua_block fuzz_control_template)
foreach(name fuzz_effect_file fuzz_meta_effect fuzz_lua_block fuzz_control_template)
  set(BQ_FUZZ_LIBS_${name} bq_effects bq_d3d9_testing)
  set(BQ_FUZZ_INCLUDES_${name} ${PROJECT_SOURCE_DIR}/tests/Utils/Storage)
endforeach()

# The scene loader's targets: the whole pack and one item kind each, loaded
# through Scene::ParseSceneFile and Scene::Load on the recording device.
list(APPEND BQ_FUZZ_TARGETS fuzz_scene_object fuzz_scene_geom_object fuzz_scene_light fuzz_scene_camera)
foreach(name fuzz_scene_pack fuzz_scene_object fuzz_scene_geom_object fuzz_scene_light fuzz_scene_camera)
  set(BQ_FUZZ_LIBS_${name} bq_scene bq_d3d9_testing)
  set(BQ_FUZZ_INCLUDES_${name} ${PROJECT_SOURCE_DIR}/src/Scene/pack ${PROJECT_SOURCE_DIR}/tests/Utils/Storage)
endforeach()

# The registry store and the settings record's value texts, read through the
# registry calls the programs make.
list(APPEND BQ_FUZZ_TARGETS fuzz_settings_record)
set(BQ_FUZZ_LIBS_fuzz_settings_record bq_d3dapp bq_appshared)
set(BQ_FUZZ_INCLUDES_fuzz_settings_record ${PROJECT_SOURCE_DIR}/platform/win32/src)

# The effect targets' seeds that follow the shipped content: the build takes
# them from the renderer's effects (fuzz/effect_seeds.cmake) into
# <build>/fuzz/seeds/<name>, beside the hand-written ones of fuzz/seeds/<name>.
set(BQ_FUZZ_EFFECT_SEED_TARGETS fuzz_effect_file fuzz_meta_effect fuzz_lua_block)

# The folders of a target's seeds.
function(bq_fuzz_seed_folders name out)
  set(folders)
  if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/seeds/${name})
    list(APPEND folders ${PROJECT_SOURCE_DIR}/fuzz/seeds/${name})
  endif()
  if(name IN_LIST BQ_FUZZ_EFFECT_SEED_TARGETS)
    list(APPEND folders ${CMAKE_BINARY_DIR}/fuzz/seeds/${name})
  endif()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Makes the program that runs target name depend on the seeds the build
# takes, when it has any (the rule is set up once per build tree).
function(bq_fuzz_depend_on_seeds name program)
  if(NOT name IN_LIST BQ_FUZZ_EFFECT_SEED_TARGETS)
    return()
  endif()
  if(NOT TARGET bq_fuzz_effect_seeds)
    set(effects ${PROJECT_SOURCE_DIR}/app/renderer/effects)
    set(stamp ${CMAKE_BINARY_DIR}/fuzz/seeds/effects.stamp)
    file(GLOB sources CONFIGURE_DEPENDS ${effects}/*.xml ${effects}/*.lua)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DEFFECTS=${effects} -DOUT=${CMAKE_BINARY_DIR}/fuzz/seeds
              -P ${PROJECT_SOURCE_DIR}/fuzz/effect_seeds.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/fuzz/effect_seeds.cmake
      COMMENT "Taking the effect fuzz targets' seeds from the shipped effects"
      VERBATIM)
    add_custom_target(bq_fuzz_effect_seeds DEPENDS ${stamp})
  endif()
  add_dependencies(${program} bq_fuzz_effect_seeds)
endfunction()
