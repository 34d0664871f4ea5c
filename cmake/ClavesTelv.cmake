# The check of TELV_CLAVE_PUBLICA, apart so that tests/cmake can run it in script mode.
#
# telv_error_de_claves(<claves> <resultado>): sets <resultado> to "" when every element of the
# list <claves> is an Ed25519 public key in standard Base64 (44 characters ending in "="), an
# empty list included, and otherwise to the message about the first element that is not.
function(telv_error_de_claves claves resultado)
    set(_error "")
    foreach(_clave IN LISTS claves)
        string(LENGTH "${_clave}" _largo)
        if(NOT _largo EQUAL 44 OR NOT _clave MATCHES "^[A-Za-z0-9+/]+=$")
            set(_error "TELV_CLAVE_PUBLICA: \"${_clave}\" no es una clave Ed25519 en Base64 de 44 caracteres")
            break()
        endif()
    endforeach()
    set(${resultado} "${_error}" PARENT_SCOPE)
endfunction()
