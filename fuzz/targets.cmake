# The fuzz targets: each is fuzz/<name>.cpp with LLVMFuzzerTestOneInput, the
# libraries it needs and any private include folder; its seed corpus is
# fuzz/seeds/<name>. Shared by the libFuzzer build (fuzz/CMakeLists.txt) and
# the seed regression tests of the normal build (tests/Fuzz).
set(BQ_FUZZ_TARGETS
  fuzz_shader_assembler fuzz_shader_tokens fuzz_image_decoder
  fuzz_tuning_text fuzz_pack_file fuzz_language_table fuzz_registry_hive
  fuzz_bitmap_font fuzz_font_descriptor fuzz_wave fuzz_ogg fuzz_playlist fuzz_scene_pack)

set(BQ_FUZZ_LIBS_fuzz_shader_assembler bq_d3d9_shader)
set(BQ_FUZZ_LIBS_fuzz_shader_tokens bq_d3d9_shader)
set(BQ_FUZZ_LIBS_fuzz_image_decoder bq_d3dx)
set(BQ_FUZZ_INCLUDES_fuzz_image_decoder ${PROJECT_SOURCE_DIR}/platform/d3dx/src)
set(BQ_FUZZ_LIBS_fuzz_tuning_text bq_utils)
set(BQ_FUZZ_LIBS_fuzz_pack_file bq_utils)
set(BQ_FUZZ_LIBS_fuzz_language_table bq_utils)
set(BQ_FUZZ_LIBS_fuzz_registry_hive bq_win32)
set(BQ_FUZZ_INCLUDES_fuzz_registry_hive ${PROJECT_SOURCE_DIR}/platform/win32/src)
set(BQ_FUZZ_LIBS_fuzz_bitmap_font bq_graphics)
set(BQ_FUZZ_LIBS_fuzz_font_descriptor bq_graphics)
set(BQ_FUZZ_LIBS_fuzz_wave bq_sound)
set(BQ_FUZZ_LIBS_fuzz_ogg bq_sound)
set(BQ_FUZZ_LIBS_fuzz_playlist bq_sound)
set(BQ_FUZZ_LIBS_fuzz_scene_pack bq_scenepack)

# Effect files, meta-effect text, Lua blocks of effect texts and control-effect
# templates (dictionaries in fuzz/dicts/<name>.dict).
set(BQ_FUZZ_TARGETS ${BQ_FUZZ_TARGETS}
  fuzz_effect_file fuzz_meta_effect fuzz_lua_block fuzz_control_template)
foreach(name fuzz_effect_file fuzz_meta_effect fuzz_lua_block fuzz_control_template)
  set(BQ_FUZZ_LIBS_${name} bq_effects bq_d3d9_testing)
endforeach()
