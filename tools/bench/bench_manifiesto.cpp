// The cost of verifying a channel envelope of the largest size the launcher accepts.
//   build/bin/bench_manifiesto [--benchmark_repetitions=5]

#include "firma.h"
#include "publicacion.h"

#include "launcher/manifiesto.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace telv;

// An envelope of just under 65536 bytes: a real manifest whose notes fill the rest.
struct SobreGrande
{
    // Must stay declared before `publica`: members are initialised in declaration order, and the
    // public key is derived from this one.
    publicar::ClavePrivada clave = publicar::ClavePrivada::generar();
    std::string publica = clave.publica_b64();
    std::string sobre;

    SobreGrande()
    {
        nlohmann::ordered_json m = {{"producto", "varuvavoduv"},
                                    {"canal", "estable"},
                                    {"secuencia", 42},
                                    {"version", "2.3.4"},
                                    {"archivo", "escaner-2.3.4.zip"},
                                    {"sha256", std::string(64, 'e')},
                                    {"tamano", 734003200},
                                    {"obligatoria", false},
                                    {"notas", nlohmann::ordered_json::array()},
                                    {"publicado", "2026-12-01T10:00:00Z"}};
        // The size is known only after signing, so each round adds one note and signs the whole
        // manifest again. The growing text is what ends the loop.
        for (int i = 0;; ++i) {
            m["notas"].push_back(
                "Nota " + std::to_string(i) +
                ": mejora de la cámara, del enfoque y de la exportación de imágenes.");
            const std::string candidato = publicar::sobre_firmado(clave, m.dump(2));
            if (candidato.size() > 65536)
                break;
            // Reached only by a candidate that fits, so the one that passes 65536 is dropped and
            // the previous one stays; exactly 65536 bytes would still be kept.
            sobre = candidato;
        }
    }
};

void BM_verificar_manifiesto_64KiB(benchmark::State &estado)
{
    // Static, so the key and the repeated signing are paid once, outside the timed loop, even when
    // the library calls this function again to settle the iteration count.
    static const SobreGrande datos;
    for (auto _ : estado) {
        Manifiesto m = verificar_manifiesto(datos.sobre, "estable", datos.publica);
        // Keeps the compiler from discarding a result nobody reads.
        benchmark::DoNotOptimize(m);
    }
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * datos.sobre.size()));
    estado.counters["bytes_del_sobre"] = static_cast<double>(datos.sobre.size());
}
BENCHMARK(BM_verificar_manifiesto_64KiB)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
