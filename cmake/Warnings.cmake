function(lc_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor
        -Wno-missing-field-initializers)
endfunction()
