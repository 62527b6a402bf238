# Warnings for the project's own targets: plink_warnings(<target>).
function(plink_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(PLINK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
