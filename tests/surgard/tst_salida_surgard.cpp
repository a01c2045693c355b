#include <QtTest>

#include <QTcpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Configuracion.h"
#include "app/RegistroLog.h"
#include "app/Reloj.h"
#include "store/BaseDatos.h"
#include "surgard/ColaEventos.h"
#include "surgard/SalidaSurgard.h"
#include "surgard/TramasSurgard.h"

using Socket = std::unique_ptr<QTcpSocket>;

namespace {
const QByteArray ACK(1, SG_ACK), NAK(1, SG_NAK);
const QByteArray HEARTBEAT = QByteArray("101000") + QByteArray(11, ' ') + '@' + QByteArray(4, ' ') + SG_DC4;

QByteArray Trama(const char* cuenta, const char* zona) {
    return QByteArray("501001 18") + cuenta + "E13001" + zona + SG_DC4;
}
}

class TstSalidaSurgard : public QObject {
    Q_OBJECT

    RelojManual reloj;
    Configuracion cfg;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RegistroLog> log;
    std::unique_ptr<BaseDatos> bd;
    std::unique_ptr<ColaEventos> cola;
    std::unique_ptr<SalidaSurgard> sg;
    QStringList lineas;
    int aceptadas = 0;
    Lampara lampara = Lampara::Blanca;
    QString label8, label17;
    QHash<const QTcpSocket*, quint16> puertos; // a closed socket forgets its local port

    void Crea() {
        sg = std::make_unique<SalidaSurgard>(cfg, *cola, *bd, *log, reloj);
        cola->PideSalidaSurgard = [this] { sg->PideSalidaSurgard(); };
        auto adopta = sg->WSSurgard.AlConectar;
        sg->WSSurgard.AlConectar = [this, adopta](Conexion& c) {
            ++aceptadas;
            adopta(c);
        };
        connect(sg.get(), &SalidaSurgard::ledSurgard, this, [this](Lampara l, const QString& t8, const QString& t17) {
            lampara = l;
            label8 = t8;
            label17 = t17;
        });
    }
    void Arranca() {
        Crea();
        sg->IniciaSurgard();
        QVERIFY(sg->Escuchando());
    }
    // Connects and waits until the listener has accepted the connection.
    Socket Conecta(const QString& desde = {}) {
        Socket s = std::make_unique<QTcpSocket>();
        if (!s->bind(QHostAddress(desde.isEmpty() ? QStringLiteral("127.0.0.1") : desde)))
            return nullptr;
        puertos[s.get()] = s->localPort();
        const int antes = aceptadas;
        s->connectToHost(QHostAddress::LocalHost, quint16(sg->PuertoLocal()));
        if (!QTest::qWaitFor([&] { return aceptadas > antes; }, 5000))
            return nullptr;
        return s;
    }
    QString Ip(const Socket& s) { return QStringLiteral("127.0.0.1:%1").arg(puertos.value(s.get())); }
    QByteArray Recibe(QTcpSocket& s, qsizetype n = 23) {
        if (!QTest::qWaitFor([&] { return s.bytesAvailable() >= n; }, 5000))
            return s.readAll();
        return s.read(n);
    }
    // Closed by the receiver, and nothing was ever sent on it.
    bool CerradaSinDatos(QTcpSocket& s) {
        return QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 5000) &&
               s.readAll().isEmpty();
    }
    // An empty queue makes the first pass send a heartbeat; its ACK validates the client.
    void Valida(QTcpSocket& s) {
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(s), HEARTBEAT);
        s.write(ACK);
        QVERIFY(QTest::qWaitFor([&] { return sg->SgValidado; }, 5000));
    }
    qint64 Guarda(const char* cuenta = "2768", const char* zona = "005") {
        return cola->GuardaEvento("SIA", cuenta, "", "10.0.0.1", "1", "130", "01", zona, "trama");
    }
    qint64 GuardaSupervision() {
        return cola->GuardaEvento("SIA", "2768", "", "10.0.0.1", "1", "700", "01", "000", "SUPERVISION SIA");
    }
    QVariant Campo(qint64 id, const char* columna) {
        return bd->Escalar(QStringLiteral("SELECT %1 FROM Eventos WHERE Id=:Id").arg(columna), {{"Id", id}});
    }
    int Lineas(const QString& comienzo) {
        int n = 0;
        for (const QString& l : lineas)
            n += l.startsWith(comienzo);
        return n;
    }

private slots:
    void init() {
        cfg = Configuracion();
        reloj = RelojManual();
        puertos.clear();
        cfg.SurgardServidor = "127.0.0.1";
        cfg.SurgardPuerto = "0";
        lineas.clear();
        aceptadas = 0;
        dir = std::make_unique<QTemporaryDir>();
        log = std::make_unique<RegistroLog>(reloj);
        connect(log.get(), &RegistroLog::directa, this, [this](const QString& l) { lineas << l; });
        bd = std::make_unique<BaseDatos>(*log, reloj);
        bd->InicializaBDClientes(dir->path());
        QVERIFY(bd->BDClientesOK);
        cola = std::make_unique<ColaEventos>(*bd, cfg, *log, reloj);
    }
    void cleanup() {
        sg.reset();
        cola.reset();
        bd.reset();
        log.reset();
    }

    void direccionPermitida_data() {
        QTest::addColumn<QString>("direccion");
        QTest::addColumn<QString>("lista");
        QTest::addColumn<bool>("permitida");
        QTest::newRow("igual") << "127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("otra") << "127.0.0.2" << "127.0.0.1" << false;
        QTest::newRow("asterisco") << "203.0.113.9" << "10.9.9.9 *" << true;
        QTest::newRow("rango") << "10.1.2.3" << "192.168.0.0/16;10.1.0.0/16" << true;
        QTest::newRow("fuera del rango") << "10.2.0.1" << "10.1.0.0/16, 192.168.1.1" << false;
        QTest::newRow("ipv6") << "2001:db8::5" << "::1 2001:db8::/32" << true;
        QTest::newRow("ipv6 fuera") << "2001:db9::5" << "2001:db8::/32" << false;
        QTest::newRow("ipv4 mapeada") << "::ffff:127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("rango mapeado") << "10.0.0.1" << "::ffff:10.0.0.0/104" << true;
        QTest::newRow("entrada mala") << "127.0.0.1" << "bogus,127.0.0.1/33" << false;
        QTest::newRow("lista vacia") << "127.0.0.1" << "" << false;
    }
    void direccionPermitida() {
        QFETCH(QString, direccion);
        QFETCH(QString, lista);
        QFETCH(bool, permitida);
        QCOMPARE(DireccionPermitida(direccion, lista), permitida);
    }
    void entradasNoValidas() {
        QCOMPARE(EntradasNoValidas("bogus 127.0.0.1/33; * ,10.0.0.0/8 ::1"), QStringList({"bogus", "127.0.0.1/33"}));
    }

    void ackMarcaYSigueAlInstante() {
        const qint64 a = Guarda();
        const qint64 b = Guarda("12768", "006");
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        QCOMPARE(lampara, Lampara::Amarilla);
        QCOMPARE(label8, "A prueba: " + Ip(s));
        QVERIFY(lineas.contains("Cliente Surgard conectado: " + Ip(s) + " (a prueba hasta su primer ACK)"));

        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        QCOMPARE(Campo(a, "Intentos").toInt(), 1);
        QVERIFY(lineas.contains(QStringLiteral("Surgard TX: <501001 182768E13001005<14>>  evento %1").arg(a)));

        s->write(ACK);
        QCOMPARE(Recibe(*s), Trama("2768", "006"));
        QCOMPARE(Campo(a, "Enviado").toInt(), 1);
        QCOMPARE(Campo(b, "Intentos").toInt(), 1);
        QCOMPARE(cola->EventosPendientes, 1);
        QVERIFY(lineas.contains(QStringLiteral("Surgard ACK evento %1").arg(a)));
        QVERIFY(lineas.contains("Cliente Surgard validado: " + Ip(s)));
        QCOMPARE(lineas.count("Surgard: la cuenta 12768 tiene más de 4 dígitos, se envía como 2768"), 1);
        QCOMPARE(lampara, Lampara::Lima);
        QCOMPARE(label8, "Cliente: " + Ip(s));

        s->write(ACK);
        QCOMPARE(Recibe(*s), HEARTBEAT); // queue drained, and no heartbeat yet to this client
        QCOMPARE(Campo(b, "Enviado").toInt(), 1);
        QCOMPARE(cola->EventosPendientes, 0);
    }

    void nakReenviaElMismoEvento() {
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        const qint64 id = Guarda();
        QCOMPARE(Recibe(*s), Trama("2768", "005")); // the deferred pass
        for (int falla = 1; falla <= 2; ++falla) {
            s->write(NAK);
            QCOMPARE(Recibe(*s), Trama("2768", "005"));
            QVERIFY(lineas.contains(QStringLiteral("Surgard: NAK del cliente (evento %1, falla %2)").arg(id).arg(falla)));
        }
        QCOMPARE(Campo(id, "Intentos").toInt(), 3);
        QCOMPARE(Campo(id, "Enviado").toInt(), 0);
        s->write(ACK);
        QVERIFY(QTest::qWaitFor([&] { return cola->EventosPendientes == 0; }, 5000));
        QCOMPARE(sg->SgFallas, 0);
    }

    void clienteEnPruebaQueNoConfirma_data() {
        QTest::addColumn<bool>("nak");
        QTest::newRow("silencio") << false;
        QTest::newRow("nak") << true;
    }
    void clienteEnPruebaQueNoConfirma() {
        QFETCH(bool, nak);
        const qint64 id = Guarda();
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        if (nak) {
            s->write(NAK);
        } else {
            reloj.avanzaMs(cfg.TiempoACK * 1000 - 1);
            sg->TimSurgardTimer();
            QCOMPARE(Lineas("Surgard: "), 0);
            reloj.avanzaMs(1);
            sg->TimSurgardTimer();
        }
        const QString motivo = nak ? "NAK del cliente" : "sin respuesta en 4 s";
        QVERIFY(QTest::qWaitFor([&] { return !sg->ClienteSurgard; }, 5000));
        QVERIFY(lineas.contains(QStringLiteral("Surgard: %1 (evento %2, falla 1)").arg(motivo).arg(id)));
        QVERIFY(lineas.contains("Surgard: el cliente " + Ip(s) + " no confirmó su primer mensaje, se cierra su conexión"));
        QVERIFY(QTest::qWaitFor([&] { return s->state() == QAbstractSocket::UnconnectedState; }, 5000));
        QVERIFY(lineas.contains("Cliente Surgard desconectado: " + Ip(s)));
        QCOMPARE(Campo(id, "Enviado").toInt(), 0);
        QCOMPARE(cola->EventosPendientes, 1);
    }

    void fallasSeguidasDeUnValidado_data() {
        QTest::addColumn<int>("maxFallas");
        QTest::addColumn<int>("rondas");
        QTest::addColumn<bool>("cerrado");
        QTest::newRow("tres") << 3 << 3 << true;
        QTest::newRow("nunca") << 0 << 5 << false;
    }
    void fallasSeguidasDeUnValidado() {
        QFETCH(int, maxFallas);
        QFETCH(int, rondas);
        QFETCH(bool, cerrado);
        cfg.MaxFallasACK = maxFallas;
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        const qint64 id = Guarda();
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        for (int i = 1; i <= rondas; ++i) {
            reloj.avanzaMs(cfg.TiempoACK * 1000);
            sg->TimSurgardTimer();
            if (i < rondas || !cerrado)
                QCOMPARE(Recibe(*s), Trama("2768", "005"));
        }
        QCOMPARE(sg->SgCerrando, cerrado);
        QCOMPARE(lineas.contains("Surgard: el cliente " + Ip(s) + " no confirma (3 fallas seguidas), se cierra su conexión"),
                 cerrado);
        QCOMPARE(Campo(id, "Intentos").toInt(), cerrado ? rondas : rondas + 1);
        if (cerrado)
            QVERIFY(QTest::qWaitFor([&] { return s->state() == QAbstractSocket::UnconnectedState; }, 5000));
        else
            QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    }

    void segundoClienteConValidadoRechazado() {
        Arranca();
        Socket a = Conecta();
        QVERIFY(a);
        Valida(*a);
        Socket b = Conecta();
        QVERIFY(b);
        QVERIFY(CerradaSinDatos(*b));
        QVERIFY(lineas.contains("Cliente Surgard rechazado " + Ip(b) + ": ya hay un cliente conectado (" + Ip(a) + ")"));
        Socket c = Conecta();
        QVERIFY(c);
        QVERIFY(CerradaSinDatos(*c));
        QCOMPARE(Lineas("Cliente Surgard rechazado"), 1);
        QCOMPARE(sg->SgRechazos, 1);

        reloj.avanzaMs(59999);
        sg->TimSurgardTimer();
        QCOMPARE(sg->SgRechazos, 1);
        reloj.avanzaMs(1);
        sg->TimSurgardTimer();
        QVERIFY(lineas.contains("Cliente Surgard rechazado -: ya hay un cliente conectado (" + Ip(a) + ")"));
        QCOMPARE(sg->SgRechazos, 0);
        QCOMPARE(sg->SgClienteIP, Ip(a));
        QCOMPARE(a->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(Lineas("Cliente Surgard desconectado"), 0);
    }

    void segundoClienteReemplazaAlQueEstaAPrueba() {
        Arranca();
        Socket a = Conecta();
        QVERIFY(a);
        Socket b = Conecta();
        QVERIFY(b);
        QVERIFY(lineas.contains("Cliente Surgard sin validar " + Ip(a) + " reemplazado por la conexión nueva " + Ip(b)));
        QVERIFY(CerradaSinDatos(*a));
        QVERIFY(QTest::qWaitFor([&] { return sg->WSSurgard.Cuenta() == 1; }, 5000));
        QCOMPARE(sg->SgClienteIP, Ip(b));
        QCOMPARE(Lineas("Cliente Surgard desconectado"), 0);
        Valida(*b);
    }

    void desconexionConEventoPendiente() {
        const qint64 id = Guarda();
        Arranca();
        Socket a = Conecta();
        QVERIFY(a);
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*a), Trama("2768", "005"));
        a->disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return !sg->ClienteSurgard; }, 5000));
        QVERIFY(lineas.contains(
            QStringLiteral("Cliente Surgard desconectado sin confirmar el evento %1 (queda pendiente en la cola)").arg(id)));
        QCOMPARE(lampara, Lampara::Amarilla);
        Socket b = Conecta();
        QVERIFY(b);
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*b), Trama("2768", "005"));
        QCOMPARE(Campo(id, "Intentos").toInt(), 2);
    }

    void ordinariosAntesQueSupervision() {
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        QList<qint64> esperado, supervision;
        for (int i = 0; i < 7; ++i) {
            if (i == 0 || i == 3)
                supervision << GuardaSupervision();
            else
                esperado << Guarda();
        }
        esperado << supervision;
        QVERIFY(sg->SurgardMsgPendiente); // seven requests, one posted pass
        QList<qint64> enviados;
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(Recibe(*s).size(), 23);
            QVERIFY(!sg->SurgardMsgPendiente);
            enviados << sg->SgIdEvento;
            s->write(ACK);
        }
        QVERIFY(QTest::qWaitFor([&] { return cola->EventosPendientes == 0; }, 5000));
        QCOMPARE(enviados, esperado);
    }

    void heartbeatConColaVacia_data() {
        QTest::addColumn<int>("segundos");
        QTest::newRow("cada 30 s") << 30;
        QTest::newRow("solo el primero") << 0;
    }
    void heartbeatConColaVacia() {
        QFETCH(int, segundos);
        cfg.HeartbeatSeg = segundos;
        cfg.MostrarHB = true;
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        QVERIFY(lineas.contains("Surgard TX heartbeat: <101000           @    <14>>"));
        QVERIFY(lineas.contains("Surgard ACK heartbeat"));
        QCOMPARE(label17, "RR 01  LLL 001   Último heartbeat OK: 15:44:35");

        reloj.avanzaMs(29999);
        sg->TimSurgardTimer();
        QCOMPARE(sg->SgEsperando, int(SalidaSurgard::SG_NADA));
        reloj.avanzaMs(1);
        sg->TimSurgardTimer();
        if (segundos) {
            QCOMPARE(sg->SgEsperando, int(SalidaSurgard::SG_HEARTBEAT));
            QCOMPARE(Recibe(*s), HEARTBEAT);
        } else {
            reloj.avanzaMs(3600 * 1000);
            sg->TimSurgardTimer();
            QCOMPARE(sg->SgEsperando, int(SalidaSurgard::SG_NADA));
            QCOMPARE(Lineas("Surgard TX heartbeat"), 1);
        }
    }

    void puertoOcupadoSeReintenta() {
        const int ocupante = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof dir;
        QVERIFY(::bind(ocupante, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0);
        QVERIFY(::listen(ocupante, 1) == 0);
        QVERIFY(::getsockname(ocupante, reinterpret_cast<sockaddr*>(&dir), &largo) == 0);
        cfg.SurgardPuerto = QString::number(ntohs(dir.sin_port));

        Crea();
        QList<bool> estados;
        connect(sg.get(), &SalidaSurgard::escuchando, this, [&](bool e) { estados << e; });
        sg->IniciaSurgard();
        QVERIFY(!sg->Escuchando());
        const QString fallo = "No se pudo iniciar el servidor Surgard (127.0.0.1:" + cfg.SurgardPuerto + "): ";
        QCOMPARE(Lineas(fallo), 1);
        QVERIFY(lineas.last().endsWith("  (se reintenta cada 5 s)"));
        QCOMPARE(lampara, Lampara::Roja);
        QCOMPARE(label8, "Detenido (puerto " + cfg.SurgardPuerto + ")");

        const double intento = sg->SgUltimoIntentoListen;
        reloj.avanzaMs(4999);
        sg->TimSurgardTimer();
        QCOMPARE(sg->SgUltimoIntentoListen, intento);
        reloj.avanzaMs(1);
        sg->TimSurgardTimer();
        QVERIFY(sg->SgUltimoIntentoListen > intento);
        QVERIFY(!sg->Escuchando());
        QCOMPARE(Lineas(fallo), 1);

        ::close(ocupante);
        reloj.avanzaMs(5000);
        sg->TimSurgardTimer();
        QVERIFY(sg->Escuchando());
        QCOMPARE(Lineas(fallo), 1);
        QVERIFY(lineas.contains("Servidor Surgard esperando cliente en 127.0.0.1:" + cfg.SurgardPuerto +
                                "  Receptora 01  Línea 001  Heartbeat 30 s"));
        QCOMPARE(label8, "Esperando cliente en puerto " + cfg.SurgardPuerto);
        QCOMPARE(estados, QList<bool>{true});
    }

    void permitidoPorLista_data() {
        QTest::addColumn<QString>("lista");
        QTest::addColumn<bool>("adoptado");
        QTest::newRow("por defecto") << "127.0.0.1" << true;
        QTest::newRow("asterisco") << "*" << true;
        QTest::newRow("rango") << "10.0.0.0/8, 127.0.0.0/8" << true;
        QTest::newRow("otra") << "10.9.9.9" << false;
        QTest::newRow("solo ipv6") << "::1" << false;
    }
    void permitidoPorLista() {
        QFETCH(QString, lista);
        QFETCH(bool, adoptado);
        cfg.ClientesPermitidos = lista;
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        QCOMPARE(sg->ClienteSurgard != nullptr, adoptado);
        if (adoptado)
            Valida(*s);
        else
            QVERIFY(CerradaSinDatos(*s));
    }

    void noPermitidoSeCierraYSeAnotaUnaVezPorMinuto() {
        cfg.ClientesPermitidos = "10.9.9.9";
        Arranca();
        const QString linea = "Cliente Surgard no permitido 127.0.0.1 (ClientesPermitidos: 10.9.9.9), conexión cerrada";
        for (int i = 0; i < 2; ++i) {
            Socket s = Conecta();
            QVERIFY(s);
            QVERIFY(CerradaSinDatos(*s));
            reloj.avanzaMs(29999);
        }
        QCOMPARE(lineas.count(linea), 1);
        reloj.avanzaMs(2);
        Socket s = Conecta();
        QVERIFY(s);
        QVERIFY(CerradaSinDatos(*s));
        QCOMPARE(lineas.count(linea), 2);
        QVERIFY(!sg->ClienteSurgard);
        QCOMPARE(sg->SgRechazos, 0);
        QCOMPARE(Lineas("Cliente Surgard conectado"), 0);
    }

    void noPermitidoNoCuentaComoRechazo() {
        Arranca();
        Socket a = Conecta();
        QVERIFY(a);
        Valida(*a);
        Socket b = Conecta("127.0.0.2");
        if (!b)
            QSKIP("no second loopback address here");
        QVERIFY(CerradaSinDatos(*b));
        QVERIFY(lineas.contains(
            "Cliente Surgard no permitido 127.0.0.2 (ClientesPermitidos: 127.0.0.1), conexión cerrada"));
        QCOMPARE(sg->SgRechazos, 0);
        QCOMPARE(Lineas("Cliente Surgard rechazado"), 0);
        QCOMPARE(sg->SgClienteIP, Ip(a));
    }
};

QTEST_GUILESS_MAIN(TstSalidaSurgard)
#include "tst_salida_surgard.moc"
