# Two key pairs made by telv-publicar, the one being retired ("vieja") and the one replacing it
# ("nueva"), and the key units of the launchers built with them for the end-to-end rotation
# (recorrido/prueba_recorrido.cpp). Run at build time as
# `cmake -DPUBLICAR=<telv-publicar> -DCARPETA=<folder> -P`. Test keys only, made afresh for each
# build of the tests, in the build tree.

cmake_minimum_required(VERSION 3.25)
unset(ENV{TELV_FRASE_CLAVE})
file(MAKE_DIRECTORY ${CARPETA})
foreach(nombre vieja nueva)
    file(REMOVE ${CARPETA}/${nombre}.pem)
    execute_process(COMMAND ${PUBLICAR} claves --privada ${CARPETA}/${nombre}.pem --sin-frase
                    OUTPUT_VARIABLE publica OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE errores RESULT_VARIABLE resultado)
    if(NOT resultado EQUAL 0)
        message(FATAL_ERROR "telv-publicar claves: ${errores}")
    endif()
    set(${nombre} "${publica}")
    file(WRITE ${CARPETA}/${nombre}.pub "${publica}")
endforeach()

foreach(variante vieja vieja_y_nueva)
    if(variante STREQUAL "vieja")
        set(claves "${vieja}")
    else()
        set(claves "${vieja};${nueva}")
    endif()
    file(WRITE ${CARPETA}/clave_${variante}.cpp
         "// Written by tests/cmake/claves_de_rotacion.cmake: the keys of a launcher of the rotation test.\n"
         "#include \"launcher/clave_publica.h\"\n\n"
         "namespace telv {\n\nconst std::string_view CLAVE_PUBLICA_B64 = \"${claves}\";\n\n} // namespace telv\n")
endforeach()
