if(LIGHTCONTROL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(LIGHTCONTROL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT LIGHTCONTROL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "LIGHTCONTROL_SANITIZE must be empty, address or thread")
endif()

# The fuzz build (preset fuzz): every object carries libFuzzer's coverage hooks and the address
# and undefined-behaviour checks, so a target sees and checks the library code it drives, not
# only its own file. Only the targets themselves link libFuzzer's main (fuzz/CMakeLists.txt).
if(LIGHTCONTROL_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(NOT LIGHTCONTROL_SANITIZE STREQUAL "")
        message(FATAL_ERROR "LIGHTCONTROL_FUZZ brings its own sanitizers; leave "
                            "LIGHTCONTROL_SANITIZE empty")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
