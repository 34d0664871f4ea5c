# The configure-time check of TELV_CLAVE_PUBLICA, row by row: which lists of keys a build
# accepts. Run by CTest as `cmake -DRAIZ=<source tree> -P`; fails naming every row that went
# wrong.

cmake_minimum_required(VERSION 3.25)
list(APPEND CMAKE_MODULE_PATH ${RAIZ}/cmake)
include(ClavesTelv)

set(K1 "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")
set(K2 "/fZWbMu0QxOQnOoMPVceVAlF1PH9v7aqoFB8Ltwv3gY=")

# Each row: a name, the value (with "|" standing for the list separator), and whether it is
# accepted.
set(filas
    "sin_claves||SI"
    "una_clave|${K1}|SI"
    "dos_claves|${K1}|${K2}|SI"
    "tres_claves|${K1}|${K2}|${K1}|SI"
    "un_elemento_vacio_en_medio|${K1}||${K2}|NO"
    "separador_al_final|${K1}||NO"
    "clave_corta|${K1}|QUJD|NO"
    "clave_de_43_caracteres|11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo|NO"
    "alfabeto_de_urls|11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo=|NO"
    "con_un_blanco| ${K1}|NO"
    "dos_claves_pegadas|${K1}${K2}|NO")

set(fallos "")
foreach(fila IN LISTS filas)
    string(REPLACE "|" ";" campos "${fila}")
    list(POP_FRONT campos nombre)
    list(POP_BACK campos esperado)
    telv_error_de_claves("${campos}" error)
    if(esperado STREQUAL "SI" AND error)
        string(APPEND fallos "  ${nombre}: rechazada (${error})\n")
    elseif(esperado STREQUAL "NO" AND NOT error)
        string(APPEND fallos "  ${nombre}: aceptada\n")
    endif()
endforeach()
if(fallos)
    message(FATAL_ERROR "Filas que no dan lo esperado:\n${fallos}")
endif()
