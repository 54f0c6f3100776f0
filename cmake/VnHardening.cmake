# The hardening a distribution builds with (dpkg-buildflags' defaults), in our own builds too: source
# fortification where the optimiser runs, stack protection, read-only relocations bound at start.
# A packager's own flags come on top; fortification is left to them when they set it. Builds under
# the sanitizers (tests, fuzzing) leave it out: fortified calls would stop before the sanitizer reports.
if(NOT VN_SANITIZE AND NOT VN_BUILD_FUZZ)
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE" AND NOT CMAKE_C_FLAGS MATCHES "_FORTIFY_SOURCE")
    # glibc refuses it without optimisation: not in Debug builds.
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
