// Mass silence: the receiver's core in-process on free ports of 127.0.0.1, N communicators
// registered and then silent, live pollers (kestavo-sim, started by bench/run) on the port it
// prints once the N are registered. Once they are connected the monotonic clock jumps past
// TiempoDesconexion and one supervision run, slice after slice, raises the 700s; its duration is
// measured here, the pollers' latency there. The receiver's own supervision timer is stopped first:
// between the jump and the live pollers' next report it would take them for silent too.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "app/Receptor.h"
#include "base/Reloj.h"
#include "server/ServidorComunicadores.h"
#include "store/BaseDatos.h"
#include "store/RegistroComunicadores.h"

namespace {
// The system clock with a monotonic offset that the bench moves forward.
class RelojDesplazado : public Reloj {
public:
    QDateTime ahora() const override { return Reloj::sistema().ahora(); }
    quint64 tickMs() const override { return Reloj::sistema().tickMs() + desfase; }
    qint64 contadorNs() const override { return Reloj::sistema().contadorNs() + qint64(desfase) * 1000000; }
    quint64 desfase = 0;
};

// The core with the pieces the bench drives in reach.
class BancoReceptor : public Receptor {
public:
    using Receptor::Receptor;
    using Receptor::bd;
    using Receptor::cfg;
    using Receptor::registro;
    using Receptor::servidor;
    using Receptor::TimSupervision;
    using Receptor::RegistraCliente;
};

void Espera(int ms) {
    QEventLoop l;
    QTimer::singleShot(ms, &l, &QEventLoop::quit);
    l.exec();
}

double Segundos(std::chrono::steady_clock::time_point desde) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - desde).count();
}
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestavo-silencio FOLDER [SILENT=10000] [LIVE=100]\n");
        return 2;
    }
    const QString carpeta = QString::fromLocal8Bit(argv[1]);
    const int silenciosos = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int vivos = argc > 3 ? std::atoi(argv[3]) : 100;
    QDir().mkpath(carpeta);
    QFile ini(QDir(carpeta).filePath(QStringLiteral("Kestavo.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 2;
    ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=0\n[SOCKETS]\nTimeoutInactividad=3600\n"
              "[COMUNICADORES]\nTiempoDesconexion=10\nLimitaAltas=0\n[COLA]\nMaxEventos=100000000\n"
              "[SURGARD]\nServidor=127.0.0.1\nPuerto=0\n[WEB]\nPuerto=0\n");
    ini.close();

    RelojDesplazado reloj;
    BancoReceptor rec(reloj);
    rec.FormShow(carpeta);
    if (!rec.bd->BDClientesOK || !rec.servidor->escucha) {
        std::fprintf(stderr, "kestavo-silencio: the receiver did not start\n");
        return 2;
    }
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < silenciosos; ++i)
        rec.RegistraCliente(QStringLiteral("NTCOM"), QStringLiteral("5A%1").arg(i, 10, 16, QLatin1Char('0')).toUpper(),
                            QStringLiteral("%1").arg(i % 10000, 4, 10, QLatin1Char('0')), QStringLiteral("127.0.0.1"),
                            20000 + i % 40000, 100000 + i);
    rec.bd->ConfirmaLote();
    std::printf("registration s: %.3f\n", Segundos(t));
    std::printf("port: %d\n", rec.servidor->WSocketServer1.PuertoLocal());
    std::fflush(stdout);

    for (int i = 0; i < 600 && rec.servidor->WSocketServer1.Cuenta() < vivos; ++i)
        Espera(100);
    Espera(3000);
    rec.TimSupervision.stop();
    reloj.desfase += quint64(rec.cfg.TiempoDesconexion) * 60000 + 1000;
    Espera(2500); // every live poller reports once more after the jump
    t = std::chrono::steady_clock::now();
    rec.registro->TimSupervisionTimer();
    while (rec.registro->SupervisionEnCurso())
        Espera(5);
    const double corrida = Segundos(t);
    const int eventos =
        rec.bd->Escalar(QStringLiteral("SELECT COUNT(*) FROM Eventos WHERE Evento='700' AND Calificador='1'")).toInt();
    std::printf("supervision s: %.3f\n700 events: %d\nlive connections: %d\n", corrida, eventos,
                rec.servidor->WSocketServer1.Cuenta());
    std::fflush(stdout);
    // The live pollers end their run on their own: closing before them would fail their reconnects.
    for (int i = 0; i < 600 && rec.servidor->WSocketServer1.Cuenta() > 0; ++i)
        Espera(100);
    rec.FormClose();
    return eventos == silenciosos ? 0 : 1;
}
