# Sanitizers apply to the whole build, so third-party code compiled here and ours agree on
# the instrumented allocator and the container layouts.
if(QUORVEX_SANITIZE OR QUORVEX_FUZZ)
  set(QUORVEX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${QUORVEX_SANITIZER_FLAGS})
  add_link_options(${QUORVEX_SANITIZER_FLAGS})
endif()

# Coverage instrumentation for every library the fuzz targets link, not just the targets.
if(QUORVEX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
