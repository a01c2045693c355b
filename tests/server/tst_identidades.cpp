#include <QtTest>

#include "CampoConexion.h"

#include "ReceptorPrueba.h"
#include "TramasPrueba.h"
#include "base/RegistroLog.h"
#include "server/Identidades.h"
#include "store/BaseDatos.h"

// Identity of connections and the inactivity sweep, over real sockets and on the test clock.
class TstIdentidades : public QObject {
    Q_OBJECT
    std::unique_ptr<ReceptorPrueba> r;

    static QByteArray PollSinMac(const QByteArray& seq, const QByteArray& cuenta) {
        return TramaSIA("\"NULL\"" + seq + "L0#" + cuenta + "[#" + cuenta + "|1602 00 000]");
    }
    static QByteArray PollMac(const QByteArray& seq, const QByteArray& cuenta, const QByteArray& mac) {
        return TramaSIA("\"NULL\"" + seq + "L0#" + cuenta + "[#" + cuenta + "|1602 00 000][M" + mac + "]");
    }
    void Barre() { r->rec->TimInactividadTimer(); }

private slots:
    void init() {
        r = std::make_unique<ReceptorPrueba>();
        r->Arranca();
    }
    void cleanup() { r.reset(); }

    // Which of two connections of one account survives once both have had a frame accepted, and
    // the line that says so: a takeover from another address is named as such.
    void reemplazo_data() {
        QTest::addColumn<QByteArray>("primera");
        QTest::addColumn<QByteArray>("segunda");
        QTest::addColumn<QByteArray>("origen"); // of the newer connection
        QTest::addColumn<QString>("linea");     // empty: nothing is replaced
        const QByteArray mac = PollMac("0001", "1234", "001A2B3C4D5E");
        QTest::newRow("misma cuenta y MAC") << mac << mac << QByteArray("127.0.0.1")
                                            << "Conexión reemplazada, se cierra la anterior: 127.0.0.1 Protocolo: SIA";
        QTest::newRow("desde otra dirección")
            << mac << mac << QByteArray("127.0.0.2")
            << "Identidad tomada desde otra dirección, se cierra la conexión anterior: 127.0.0.1 Protocolo: SIA";
        QTest::newRow("otra MAC") << mac << PollMac("0001", "1234", "001A2B3C4D5F") << QByteArray("127.0.0.1")
                                  << QString();
        QTest::newRow("sin MAC") << PollSinMac("0001", "1234") << PollSinMac("0001", "1234") << QByteArray("127.0.0.1")
                                 << QString();
    }
    void reemplazo() {
        QFETCH(QByteArray, primera);
        QFETCH(QByteArray, segunda);
        QFETCH(QByteArray, origen);
        QFETCH(QString, linea);
        const bool reemplaza = !linea.isEmpty();
        ClienteTcp vieja(r->Puerto());
        ClienteTcp nueva(r->Puerto(), origen.constData());
        TClientConnection* cv = r->Conexion(1);
        TClientConnection* cn = r->Conexion(2);
        QVERIFY(cv && cn);
        const qint32 socketViejo = cv->*CampoConexion::IdSocket; // the old connection is gone once it closes
        QCOMPARE(ReceptorPrueba::Pregunta(vieja, primera, AckEsperado("0001", "1234").size()), AckEsperado("0001", "1234"));
        QCOMPARE(ReceptorPrueba::Pregunta(nueva, segunda, AckEsperado("0001", "1234").size()), AckEsperado("0001", "1234"));
        QCOMPARE(vieja.EsperaCierre(reemplaza ? 3000 : 300), reemplaza);
        QVERIFY(!nueva.cerrado);
        QCOMPARE(r->Lineas(", se cierra la ").size(), reemplaza ? 1 : 0);
        if (reemplaza) {
            const QStringList lineas = r->Lineas(linea);
            QCOMPARE(lineas.size(), 1);
            QVERIFY(lineas.first().endsWith(
                QString("  (nueva: %1 Socket: %2)").arg(QString(origen)).arg(cn->*CampoConexion::IdSocket)));
            QCOMPARE(r->rec->servidor->identidades.Mapa().value("SIA|1234|00:1A:2B:3C:4D:5E"), cn);
            QTRY_VERIFY(!r->Lineas(QString(" Motivo: reemplazada por nueva conexión (Socket %1) [Socket: %2 ")
                                       .arg(cn->*CampoConexion::IdSocket)
                                       .arg(socketViejo))
                             .isEmpty());
        }
    }

    // New communicators cost their source: a burst, then one per interval; known ones, other
    // addresses and every frame's answer are not held back.
    void altasLimitadasPorDireccion() {
        const auto Filas = [this] { return r->rec->bd->Escalar("SELECT COUNT(*) FROM Cuentas").toInt(); };
        const int rafaga = Identidades::ALTAS_RAFAGA;
        ClienteTcp c(r->Puerto());
        QByteArray flujo, esperado;
        for (int i = 0; i < rafaga + 3; ++i) {
            const QByteArray cuenta = QByteArray::number(5000 + i);
            flujo += PollSinMac("0001", cuenta);
            esperado += AckEsperado("0001", cuenta);
        }
        QCOMPARE(ReceptorPrueba::Pregunta(c, flujo, esperado.size()), esperado);
        QCOMPARE(Filas(), rafaga);
        const QString nuevo = "Comunicador nuevo no registrado por ahora: SIA|%1 desde 127.0.0.1 (más de %2 altas "
                              "seguidas desde la dirección, luego una cada 10 s)";
        QVERIFY(r->Logueado(nuevo.arg(5000 + rafaga).arg(rafaga)));
        QCOMPARE(r->Lineas("Comunicador nuevo no registrado").size(), 1); // once per dry spell

        const QByteArray conocida = PollSinMac("0002", "5000");
        QCOMPARE(ReceptorPrueba::Pregunta(c, conocida, AckEsperado("0002", "5000").size()), AckEsperado("0002", "5000"));
        ClienteTcp otra(r->Puerto(), "127.0.0.2");
        QCOMPARE(ReceptorPrueba::Pregunta(otra, PollSinMac("0001", "7000"), AckEsperado("0001", "7000").size()),
                 AckEsperado("0001", "7000"));
        QCOMPARE(Filas(), rafaga + 1);
        QCOMPARE(r->rec->servidor->identidades.DireccionesConAltas(), 2);

        r->reloj.avanzaMs(Identidades::ALTAS_INTERVALO_MS);
        const QByteArray luego = PollSinMac("0003", QByteArray::number(5000 + rafaga));
        QCOMPARE(ReceptorPrueba::Pregunta(c, luego, AckEsperado("0003", QByteArray::number(5000 + rafaga)).size()),
                 AckEsperado("0003", QByteArray::number(5000 + rafaga)));
        QCOMPARE(Filas(), rafaga + 2);
        QVERIFY(r->Logueado("Altas de comunicadores nuevos admitidas otra vez desde 127.0.0.1: 3 no registrado(s) "
                            "mientras tanto"));
    }

    // With the price lifted (a new fleet behind one carrier address), every newcomer registers at once.
    void altasSinLimite() {
        r = std::make_unique<ReceptorPrueba>();
        r->Arranca("[COMUNICADORES]\nLimitaAltas=0\n");
        ClienteTcp c(r->Puerto());
        QByteArray flujo, esperado;
        const int cuantas = Identidades::ALTAS_RAFAGA + 3;
        for (int i = 0; i < cuantas; ++i) {
            const QByteArray cuenta = QByteArray::number(5000 + i);
            flujo += PollSinMac("0001", cuenta);
            esperado += AckEsperado("0001", cuenta);
        }
        QCOMPARE(ReceptorPrueba::Pregunta(c, flujo, esperado.size()), esperado);
        QCOMPARE(r->rec->bd->Escalar("SELECT COUNT(*) FROM Cuentas").toInt(), cuantas);
        QVERIFY(r->Lineas("Comunicador nuevo no registrado").isEmpty());
    }

    // The buckets themselves: an IPv6 /64 is one source, and the map of sources stays bounded,
    // making room by dropping full buckets and sharing one bucket past its size.
    void altasPorFuente() {
        RelojManual reloj;
        RegistroLog log(reloj);
        Identidades id(log, reloj);
        const int rafaga = Identidades::ALTAS_RAFAGA;
        for (int i = 0; i < rafaga; ++i)
            QVERIFY(id.PermiteAlta("NTCOM|A", QString("2001:db8:0:1::%1").arg(i + 1, 0, 16)));
        QVERIFY(!id.PermiteAlta("NTCOM|A", "2001:db8:0:1:ffff::9"));
        QVERIFY(id.PermiteAlta("NTCOM|A", "2001:db8:0:2::1"));
        QVERIFY(id.PermiteAlta("NTCOM|A", "::ffff:10.0.0.1")); // an IPv4 address written as IPv6
        QCOMPARE(id.DireccionesConAltas(), 3);

        for (int i = id.DireccionesConAltas(); i < Identidades::ALTAS_DIRECCIONES_MAX; ++i)
            QVERIFY(id.PermiteAlta("SIA|1", QString("10.1.%1.%2").arg(i / 256).arg(i % 256)));
        QCOMPARE(id.DireccionesConAltas(), Identidades::ALTAS_DIRECCIONES_MAX);
        // Past the map's size the rest share one bucket.
        for (int i = 0; i < rafaga; ++i)
            QVERIFY(id.PermiteAlta("SIA|1", QString("10.2.0.%1").arg(i)));
        QVERIFY(!id.PermiteAlta("SIA|1", "10.2.1.1"));
        QCOMPARE(id.DireccionesConAltas(), Identidades::ALTAS_DIRECCIONES_MAX);
        // Once buckets are full again they make room for new sources.
        reloj.avanzaMs(qint64(Identidades::ALTAS_INTERVALO_MS));
        QVERIFY(id.PermiteAlta("SIA|1", "10.3.0.1"));
        QVERIFY(id.DireccionesConAltas() < 10);
    }

    // An older connection that proves the identity after a newer one neither closes it nor takes the map.
    void laViejaNuncaReemplazaALaNueva() {
        ClienteTcp vieja(r->Puerto());
        ClienteTcp nueva(r->Puerto());
        TClientConnection* cv = r->Conexion(1);
        TClientConnection* cn = r->Conexion(2);
        const QByteArray ack = AckEsperado("0001", "1234");
        QCOMPARE(ReceptorPrueba::Pregunta(nueva, PollSIA(), ack.size()), ack);
        QCOMPARE(ReceptorPrueba::Pregunta(vieja, PollSIA(), ack.size()), ack);
        QVERIFY(!vieja.EsperaCierre(300));
        QVERIFY(!nueva.cerrado);
        QCOMPARE(r->rec->servidor->identidades.Mapa().value("SIA|1234|00:1A:2B:3C:4D:5E"), cn);
        QVERIFY((cv->*CampoConexion::IdentidadRevisada).isEmpty());
        QVERIFY(r->Lineas("Conexión reemplazada").isEmpty());
        // Gone, the newer one leaves the map; the older one takes it at its next frame.
        ::shutdown(nueva.fd, SHUT_RDWR);
        QTRY_VERIFY(!r->rec->servidor->identidades.Mapa().contains("SIA|1234|00:1A:2B:3C:4D:5E"));
        QCOMPARE(ReceptorPrueba::Pregunta(vieja, PollSIA("0002"), ack.size()), AckEsperado("0002", "1234"));
        QCOMPARE(r->rec->servidor->identidades.Mapa().value("SIA|1234|00:1A:2B:3C:4D:5E"), cv);
    }

    // The sweep's rules on the monotonic clock; a wall-clock step of an hour either way closes nothing.
    void barrido_data() {
        QTest::addColumn<bool>("valida");
        QTest::addColumn<qint64>("antesMs");
        QTest::addColumn<qint64>("alcanzaMs");
        QTest::addColumn<QString>("linea");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("sin mensaje válido") << false << qint64(4999) << qint64(1)
                                            << "Cierre de conexión sin mensaje válido en 5 s: 127.0.0.1 [Socket: "
                                            << " Motivo: sin mensaje válido";
        QTest::newRow("inactividad") << true << qint64(299999) << qint64(1)
                                     << "Cierre por inactividad (300 s): 127.0.0.1 Protocolo: SIA Cuenta: 1234 MAC: "
                                     << " Motivo: inactividad (300 s)";
    }
    void barrido() {
        QFETCH(bool, valida);
        QFETCH(qint64, antesMs);
        QFETCH(qint64, alcanzaMs);
        QFETCH(QString, linea);
        QFETCH(QString, motivo);
        ClienteTcp c(r->Puerto());
        TClientConnection* t = r->Conexion(1);
        QVERIFY(t);
        if (valida)
            QCOMPARE(ReceptorPrueba::Pregunta(c, PollSIA(), AckEsperado("0001", "1234").size()),
                     AckEsperado("0001", "1234"));
        r->reloj.avanzaMs(antesMs);
        for (int horas : {1, -1}) {
            r->reloj.fija(r->reloj.pared.addSecs(3600 * horas));
            Barre();
        }
        QVERIFY(!c.EsperaCierre(200));
        QVERIFY(!(t->*CampoConexion::Cerrando));
        r->reloj.avanzaMs(alcanzaMs);
        Barre();
        QVERIFY(c.EsperaCierre());
        QVERIFY(r->Logueado(linea));
        QTRY_VERIFY(!r->Lineas(motivo).isEmpty());
    }

    // A close that never completes is aborted once, 60 s after it was asked for.
    void cierreColgadoSeAborta() {
        ClienteTcp c(r->Puerto());
        TClientConnection* t = r->Conexion(1);
        QCOMPARE(ReceptorPrueba::Pregunta(c, PollSIA(), AckEsperado("0001", "1234").size()), AckEsperado("0001", "1234"));
        // As if the graceful close hung: the flags of a requested close on a socket still open.
        t->*CampoConexion::Cerrando = t->*CampoConexion::CierreSolicitado = true;
        t->*CampoConexion::MomentoCierre = r->reloj.tickMs();
        r->reloj.avanzaMs(59999);
        Barre();
        QVERIFY(!(t->*CampoConexion::AbortHecho));
        r->reloj.avanzaMs(1);
        Barre();
        QVERIFY(t->*CampoConexion::AbortHecho);
        QVERIFY(c.EsperaCierre());
        QCOMPARE(r->Lineas("Abort de socket que no se cerró en 60 s: 127.0.0.1 Protocolo: SIA").size(), 1);
    }

    // A mass timeout writes at most the burst's detail lines, then one summary.
    void cierresLimitadosPorRafaga() {
        std::vector<std::unique_ptr<ClienteTcp>> clientes;
        for (int i = 0; i < 25; ++i)
            clientes.push_back(std::make_unique<ClienteTcp>(r->Puerto()));
        QVERIFY(r->Conexion(25));
        r->reloj.avanzaMs(5000);
        Barre();
        for (auto& c : clientes)
            QVERIFY(c->EsperaCierre());
        QCOMPARE(r->Lineas("Cierre de conexión sin mensaje válido en 5 s: ").size(), 20);
        r->reloj.avanzaMs(1000);
        Barre();
        QCOMPARE(r->Lineas("Cierres por Kestavo: 25 en el último segundo (5 sin detalle). Abiertas: ").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstIdentidades)
#include "tst_identidades.moc"
