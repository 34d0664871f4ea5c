// Two small DLLs for the loading of the launcher's modules: a module that needs a library by
// its name, and that library.

#ifdef TELV_MODULO_CON_DEPENDENCIA
extern "C" __declspec(dllimport) int telv_dependencia_de_prueba();

extern "C" __declspec(dllexport) int telv_modulo_de_prueba()
{
    return telv_dependencia_de_prueba() + 1;
}
#else
extern "C" __declspec(dllexport) int telv_dependencia_de_prueba()
{
    return 41;
}
#endif
