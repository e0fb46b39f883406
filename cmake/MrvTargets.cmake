# Helpers shared by every folder.
#
# mrv_simd_sources(<target> <files...>): files named *_sse2.cpp or *_mmx.cpp hold
# processor-specific kernels. Only they are compiled for that instruction set, so
# the generic forms stay runnable on processors without it (the 32-bit build).
function(mrv_simd_sources target)
  foreach(f IN LISTS ARGN)
    target_sources(${target} PRIVATE ${f})
    if(f MATCHES "_sse2\\.cpp$")
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-msse2")
    elseif(f MATCHES "_sse\\.cpp$")
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-msse")
    elseif(f MATCHES "_mmx\\.cpp$")
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-mmmx")
    endif()
  endforeach()
endfunction()
