# Build settings shared by every target of the project: link telv_comun and nothing else is needed.
add_library(telv_comun INTERFACE)
target_compile_features(telv_comun INTERFACE cxx_std_20)

if(MSVC)
    target_compile_options(telv_comun INTERFACE /W4 /WX /utf-8 /permissive-)
    target_compile_definitions(telv_comun INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
else()
    target_compile_options(telv_comun INTERFACE -Wall -Wextra -Werror)
    if(WIN32)
        target_compile_definitions(telv_comun INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
    endif()
endif()

# A path of the build machine as the programs of this build see it. Windows programs built on
# Linux run under Wine, which shows the build machine's root as drive Z:; paths compiled into
# them (the bin folder, the source tree's root through __FILE__) must name it so, or they would
# depend on the drive that a process happens to start on.
function(telv_ruta_para_programas salida ruta)
    if(WIN32 AND CMAKE_HOST_UNIX)
        set(ruta "Z:${ruta}")
    endif()
    set(${salida} "${ruta}" PARENT_SCOPE)
endfunction()
if(WIN32 AND CMAKE_HOST_UNIX)
    target_compile_options(telv_comun INTERFACE -fmacro-prefix-map=/=Z:/)
endif()

# Sanitizers for the whole build, for example -DTELV_SANITIZE=address;undefined
set(TELV_SANITIZE "" CACHE STRING "Sanitizers separados por ';' (address, undefined, thread)")
if(TELV_SANITIZE)
    list(JOIN TELV_SANITIZE "," _telv_sanitizers)
    target_compile_options(telv_comun INTERFACE -fsanitize=${_telv_sanitizers} -fno-omit-frame-pointer
                                                -fno-sanitize-recover=all)
    target_link_options(telv_comun INTERFACE -fsanitize=${_telv_sanitizers})
endif()
