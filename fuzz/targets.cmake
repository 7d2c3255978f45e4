# The fuzz targets and the library each exercises. The fuzz build makes each a
# libFuzzer program; the tests build the same entry points into programs that
# replay the inputs kept in fuzz/regressions/.
set(velmora_fuzz_targets key_map riff_header avi movie sound events command_line midi_map osc picture_scaler)
set(velmora_fuzz_libs_key_map velmora_matrix)
set(velmora_fuzz_libs_riff_header velmora_clips)
set(velmora_fuzz_libs_avi velmora_clips)
set(velmora_fuzz_libs_movie velmora_clips)
set(velmora_fuzz_libs_sound velmora_clips)
set(velmora_fuzz_libs_events velmora_headless)
set(velmora_fuzz_libs_command_line velmora_app)
set(velmora_fuzz_libs_midi_map velmora_controllers)
set(velmora_fuzz_libs_osc velmora_controllers)
set(velmora_fuzz_libs_picture_scaler velmora_clips PkgConfig::FFMPEG)
set(velmora_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
