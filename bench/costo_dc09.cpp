// CPU cost of one SIA DC-09 poll and one event through the receiver's protocol code, per
// grammar: the fixed layout, the standard grammar in clear, and encrypted with AES-128 and
// AES-256 (decrypt, read, encrypted ACK). No sockets, no database: the cost the grammar adds.
// Usage: kestavo-costo-dc09 [SECONDS per case, default 1]
#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sia/Dc09.h"
#include "sia/Sia.h"

namespace {

volatile qsizetype sumidero = 0;

// What the connection does with a frame before the queue: the fixed layout first, then the
// standard grammar, and the answer bytes.
void Procesa(const QByteArray& trama, const QByteArray& clave, const QDateTime& ahora) {
    const ResultadoSIA r = ValidaSIA(trama);
    if (r.evento_ok) {
        sumidero = sumidero + AckSIA(r).size();
        return;
    }
    TramaDC09 t;
    const LecturaDC09 l = LeeTramaDC09(trama, [&](const QByteArray&) { return clave; }, t);
    const VeredictoDC09 v = AnalizaDC09(l, t, false, ahora);
    sumidero = sumidero + RespuestaDC09Bytes(v.respuesta, t, clave, ahora).size() + v.eventos.size();
    if (v.respuesta != RespuestaDC09::ACK)
        std::abort();
}

QByteArray Cifrado(const QByteArray& cabecera, const QByteArray& resto, const QByteArray& clave) {
    const QByteArray claro = QByteArray(16 - (resto.size() + 1) % 16, 'p') + '|' + resto;
    return EnmarcaSIA(cabecera + CifraAES(clave, claro).value_or(QByteArray()).toHex().toUpper()).chopped(1);
}

}  // namespace

int main(int argc, char** argv) {
    const double segundos = argc > 1 ? std::atof(argv[1]) : 1.0;
    const QDateTime ahora = QDateTime::currentDateTimeUtc();
    const QByteArray hora = MarcaHoraDC09(ahora);
    const QByteArray k128 = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");
    const QByteArray k256 = QByteArray::fromHex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4");
    const QByteArray mac = "[M001A2B3C4D5E]";
    struct Caso {
        const char* nombre;
        QByteArray trama, clave;
    };
    const Caso casos[] = {
        {"poll, fixed layout", EnmarcaSIA("\"NULL\"0001L0#1234[#1234|1602 00 000]" + mac).chopped(1), {}},
        {"poll, standard, plain", EnmarcaSIA("\"NULL\"0001R1L1#1234[]" + mac).chopped(1), {}},
        {"poll, standard, AES-128", Cifrado("\"*NULL\"0001R1L1#1234[", "]" + mac + hora, k128), k128},
        {"poll, standard, AES-256", Cifrado("\"*NULL\"0001R1L1#1234[", "]" + mac + hora, k256), k256},
        {"event, fixed layout", EnmarcaSIA("\"ADM-CID\"0001L0#1234[#1234|1130 01 001]" + mac + hora).chopped(1), {}},
        {"event, standard, plain", EnmarcaSIA("\"ADM-CID\"0001R1L1#1234[#1234|1130 01 001]" + mac + hora).chopped(1), {}},
        {"event, standard, AES-128", Cifrado("\"*ADM-CID\"0001R1L1#1234[", "#1234|1130 01 001]" + mac + hora, k128), k128},
        {"event, standard, AES-256", Cifrado("\"*ADM-CID\"0001R1L1#1234[", "#1234|1130 01 001]" + mac + hora, k256), k256},
    };
    std::printf("%-28s %12s\n", "frame", "ns/frame");
    for (const Caso& c : casos) {
        using reloj = std::chrono::steady_clock;
        const auto inicio = reloj::now();
        long n = 0;
        double pasados = 0;
        while (pasados < segundos) {
            for (int i = 0; i < 1000; ++i)
                Procesa(c.trama, c.clave, ahora);
            n += 1000;
            pasados = std::chrono::duration<double>(reloj::now() - inicio).count();
        }
        std::printf("%-28s %12.0f\n", c.nombre, pasados * 1e9 / double(n));
    }
    return 0;
}
