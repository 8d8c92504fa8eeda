# Warnings and sanitizer switches shared by every target of the tree.

function(kvprint_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(KVPRINT_SANITIZE AND KVPRINT_TSAN)
  message(FATAL_ERROR "KVPRINT_SANITIZE and KVPRINT_TSAN cannot be combined")
endif()

if(KVPRINT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(KVPRINT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KVPRINT_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KVPRINT_FUZZ needs clang (configure with CXX=clang++)")
endif()

# Benchmarks are on by default in a build with tests when Google Benchmark
# is installed; a library-only build never looks for it.
set(KVPRINT_BENCH_DEFAULT OFF)
if(KVPRINT_TESTS)
  find_package(benchmark QUIET)
  set(KVPRINT_BENCH_DEFAULT ${benchmark_FOUND})
endif()
option(KVPRINT_BENCH "Build the benchmarks" ${KVPRINT_BENCH_DEFAULT})

if(KVPRINT_FUZZ)
  # Coverage feedback for the library code; the fuzz targets add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
