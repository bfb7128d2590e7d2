# Builds everything with the sanitizers named in ORVANE_SANITIZE, for example
# -DORVANE_SANITIZE=address,undefined or -DORVANE_SANITIZE=thread.
# scripts/sanitize.sh makes and runs these builds.
set(ORVANE_SANITIZE "" CACHE STRING
    "Comma-separated sanitizers to build with (address, undefined, leak, thread); empty for none")

if(ORVANE_SANITIZE)
  string(REPLACE "," ";" orvane_sanitizers "${ORVANE_SANITIZE}")
  foreach(sanitizer IN LISTS orvane_sanitizers)
    if(NOT sanitizer MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "ORVANE_SANITIZE: unknown sanitizer '${sanitizer}'")
    endif()
  endforeach()
  if("thread" IN_LIST orvane_sanitizers AND ("address" IN_LIST orvane_sanitizers OR "leak" IN_LIST orvane_sanitizers))
    message(FATAL_ERROR "ORVANE_SANITIZE: thread cannot be combined with address or leak")
  endif()

  set(orvane_sanitize_flags -fsanitize=${ORVANE_SANITIZE} -fno-omit-frame-pointer)
  # Undefined behaviour ends the test instead of printing and going on.
  if("undefined" IN_LIST orvane_sanitizers)
    list(APPEND orvane_sanitize_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${orvane_sanitize_flags})
  add_link_options(${orvane_sanitize_flags})
  # The sanitizers' instrumentation at -O1 makes g++ take members of a
  # std::optional copied whole (a check record) for uninitialised; the plain
  # build keeps this warning as an error.
  add_compile_options(-Wno-error=maybe-uninitialized)
endif()
