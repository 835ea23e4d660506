# Warnings for our own targets, optionally as errors, and the sanitizer build.
function(quorvel_warnungen ziel)
  target_compile_options(${ziel} PRIVATE -Wall -Wextra -Wshadow -Wconversion)
  if(QUORVEL_WERROR)
    target_compile_options(${ziel} PRIVATE -Werror)
  endif()
endfunction()

if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=${QUORVEL_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUORVEL_SANITIZE})
endif()
