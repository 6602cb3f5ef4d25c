# Fuzz targets of the data representation runtime, run by scripts/test on
# fuzz/corpus/<name>. Included from vdr/CMakeLists.txt in the fuzz tree: a
# fuzz/vdr/CMakeLists.txt would be added under the binary directory "vdr", which
# the fuzz tree already gives to the library itself.
kdrm_add_fuzzer(vdr_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_fuzzer.cc LIBS kdrm_vdr)
