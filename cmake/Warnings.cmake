# Warnings on our own code only (Qt's headers come in as system headers), as errors with
# PANOPLY_WERROR (on in scripts/build and scripts/test, so in CI; off for other compilers' builds
# such as the fuzz targets').
option(PANOPLY_WERROR "Warnings are errors on our own code (the build and test scripts turn it on)" OFF)
function(panoply_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
        if(PANOPLY_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
        if(PANOPLY_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()
