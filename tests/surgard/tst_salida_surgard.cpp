/*
 * Drives SalidaSurgard, which sends queued events to a single TCP client, using a real loopback
 * socket, a manual clock (RelojManual) and an event database in a temporary directory. init builds
 * the log, database and ColaEventos afresh for each test. Crea connects the queue's eventoGuardado
 * signal to PideSalidaSurgard, wraps the listener's AlConectar hook to count accepted connections,
 * and keeps the last EstadoSurgard emitted. Tests move the clock by hand and call TimSurgardTimer
 * directly, so time-outs, heartbeats, retries and summaries are checked at exact millisecond
 * boundaries. The client's ACK and NAK bytes are written by the test and awaited with qWaitFor.
 */
#include <QtTest>

#include <QTcpSocket>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"
#include "surgard/SalidaSurgard.h"
#include "tramas/TramasSurgard.h"

using Socket = std::unique_ptr<QTcpSocket>;

namespace {
const QByteArray ACK(1, SG_ACK), NAK(1, SG_NAK);
// Expected heartbeat frame: six digits, 11 spaces, '@', 4 spaces and the terminator, 6+11+1+4+1 =
// 23 bytes, which is Recibe's default length.
const QByteArray HEARTBEAT = QByteArray("101000") + QByteArray(11, ' ') + '@' + QByteArray(4, ' ') + SG_DC4;

// Expected event frame for a four-character account and a three-character zone. For "2768" and
// "005" it is 9+4+6+3+1 = 23 bytes.
QByteArray Trama(const char* cuenta, const char* zona) {
    return QByteArray("501001 18") + cuenta + "E13001" + zona + SG_DC4;
}
}

class TstSalidaSurgard : public QObject {
    Q_OBJECT

    RelojManual reloj;
    // Tests change cfg fields before Crea or Arranca, so SalidaSurgard starts with them.
    Configuracion cfg;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RegistroLog> log;
    std::unique_ptr<BaseDatos> bd;
    std::unique_ptr<ColaEventos> cola;
    std::unique_ptr<SalidaSurgard> sg;
    // Every line the log sends through RegistroLog::directa; tests check for lines by their text.
    QStringList lineas;
    // Counts connections the listener accepted. It is increased before the wrapped hook runs, and
    // Conecta waits on it.
    int aceptadas = 0;
    EstadoSurgard estado; // the last state shown
    QHash<const QTcpSocket*, quint16> puertos; // a closed socket forgets its local port

    void Crea() {
        sg = std::make_unique<SalidaSurgard>(cfg, *cola, *bd, *log, reloj);
        connect(cola.get(), &ColaEventos::eventoGuardado, sg.get(), &SalidaSurgard::PideSalidaSurgard);
        // The original hook is copied first and then called from the wrapper, so adoption behaves
        // as before; only the counting is added.
        auto adopta = sg->WSSurgard.AlConectar;
        sg->WSSurgard.AlConectar = [this, adopta](Conexion& c) {
            ++aceptadas;
            adopta(c);
        };
        // estado always holds the last state emitted, which tests compare with what they expect
        // after each step.
        connect(sg.get(), &SalidaSurgard::estado, this, [this](const EstadoSurgard& e) { estado = e; });
    }
    // init sets cfg.SurgardPuerto to "0", so the system picks the listening port, which tests read
    // through PuertoLocal.
    void Arranca() {
        Crea();
        sg->IniciaSurgard();
        QVERIFY(sg->Escuchando());
    }
    // Connects and waits until the listener has accepted the connection.
    Socket Conecta(const QString& desde = {}) {
        Socket s = std::make_unique<QTcpSocket>();
        // Binding first fixes the local address and records the port for Ip. If the address cannot
        // be bound, for example a missing second loopback address, the function returns nullptr.
        if (!s->bind(QHostAddress(desde.isEmpty() ? QStringLiteral("127.0.0.1") : desde)))
            return nullptr;
        puertos[s.get()] = s->localPort();
        const int antes = aceptadas;
        s->connectToHost(QHostAddress::LocalHost, quint16(sg->PuertoLocal()));
        // Waits until the receiver's accept hook has run, not just until the client connected.
        // After 5 s it gives up and returns nullptr.
        if (!QTest::qWaitFor([&] { return aceptadas > antes; }, 5000))
            return nullptr;
        return s;
    }
    // Starts with long accounts cut or not, connects a client and runs one output pass.
    Socket ConectaYEnvia(bool recorta) {
        cfg.RecortaCuentasLargas = recorta;
        Crea();
        sg->IniciaSurgard();
        Socket s = Conecta();
        // One direct timer pass sends whatever was queued before the client connected.
        if (s)
            sg->TimSurgardTimer();
        return s;
    }
    // Formats the address the way the receiver logs clients. The port comes from puertos, because
    // a closed socket no longer reports it.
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
        // Requires an empty queue; otherwise the first pass would send an event instead of the
        // heartbeat.
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(s), HEARTBEAT);
        s.write(ACK);
        QVERIFY(QTest::qWaitFor([&] { return sg->SgValidado; }, 5000));
    }
    // Stores an ordinary event. With a four-character account, the output sends it as
    // Trama(cuenta, zona).
    qint64 Guarda(const char* cuenta = "2768", const char* zona = "005") {
        return cola->GuardaEvento({"SIA", cuenta, "", "10.0.0.1", "1", "130", "01", zona, "trama", {}});
    }
    qint64 GuardaSupervision() {
        // A supervision event. ordinariosAntesQueSupervision shows these go out after the ordinary
        // events that are waiting.
        return cola->GuardaEvento({"SIA", "2768", "", "10.0.0.1", "1", "700", "01", "000", "SUPERVISION SIA", {}});
    }
    QVariant Campo(qint64 id, const char* columna) {
        // The column name is pasted into the SQL text, so only literal column names are passed.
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
        // A fresh clock and settings for every test keep time-outs and limits independent of
        // earlier tests.
        reloj = RelojManual();
        puertos.clear();
        cfg.SurgardServidor = "127.0.0.1";
        cfg.SurgardPuerto = "0";
        lineas.clear();
        aceptadas = 0;
        dir = std::make_unique<QTemporaryDir>();
        log = std::make_unique<RegistroLog>(reloj);
        // The log is connected before BaseDatos is built, so lines written while the database
        // starts are also collected.
        connect(log.get(), &RegistroLog::directa, this, [this](const QString& l) { lineas << l; });
        bd = std::make_unique<BaseDatos>(*log, reloj);
        bd->InicializaBDClientes(dir->path());
        QVERIFY(bd->BDClientesOK);
        cola = std::make_unique<ColaEventos>(*bd, cfg, *log, reloj);
    }
    void cleanup() {
        // sg is reset first because it was built on cola, bd and log; the others go in reverse
        // order of their creation.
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
        // Entries may be separated by spaces, ';' or ','. "*" matches any address.
        QTest::newRow("asterisco") << "203.0.113.9" << "10.9.9.9 *" << true;
        QTest::newRow("rango") << "10.1.2.3" << "192.168.0.0/16;10.1.0.0/16" << true;
        QTest::newRow("fuera del rango") << "10.2.0.1" << "10.1.0.0/16, 192.168.1.1" << false;
        QTest::newRow("ipv6") << "2001:db8::5" << "::1 2001:db8::/32" << true;
        QTest::newRow("ipv6 fuera") << "2001:db9::5" << "2001:db8::/32" << false;
        QTest::newRow("ipv4 mapeada") << "::ffff:127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("rango mapeado") << "10.0.0.1" << "::ffff:10.0.0.0/104" << true;
        // A list whose entries are all invalid, like an empty list, allows no address.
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
        // Returns the invalid entries in their order. "/33" is invalid for IPv4 because it exceeds
        // 32 bits, while "*", the /8 range and "::1" are accepted.
        QCOMPARE(EntradasNoValidas("bogus 127.0.0.1/33; * ,10.0.0.0/8 ::1"), QStringList({"bogus", "127.0.0.1/33"}));
    }

    // Accounts of 5 to 10 characters go whole in the 10-character layout unless cutting is asked
    // for; longer ones (queued before they were refused) keep the last-4 rule with its line.
    void cuentasLargas_data() {
        QTest::addColumn<bool>("recorta");
        QTest::addColumn<QByteArray>("cuenta");
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<QString>("linea");
        // Without cutting, a ten-character account goes out whole in the frame that starts "Q01001
        // 58", and nothing is logged.
        QTest::newRow("q") << false << QByteArray("0123456789") << QByteArray("Q01001 580123456789E13001005\x14") << "";
        QTest::newRow("recorta") << true << QByteArray("0123456789") << Trama("6789", "005")
                                 << "Surgard: la cuenta 0123456789 tiene más de 4 dígitos, se envía como 6789";
        // Eleven characters exceed the ten-character layout, so the account is cut to its last
        // four, "789A", even with cutting off, and this is logged.
        QTest::newRow("once") << false << QByteArray("0123456789A") << Trama("789A", "005")
                              << "Surgard: la cuenta 0123456789A tiene más de 4 dígitos, se envía como 789A";
    }
    void cuentasLargas() {
        QFETCH(bool, recorta);
        QFETCH(QByteArray, cuenta);
        QFETCH(QByteArray, trama);
        QFETCH(QString, linea);
        // Queued before ConectaYEnvia, so the event is already waiting when the first pass runs.
        Guarda(cuenta.constData());
        Socket s = ConectaYEnvia(recorta);
        QVERIFY(s);
        QCOMPARE(Recibe(*s, trama.size()), trama);
        QCOMPARE(lineas.join('\n').contains("tiene más de 4 dígitos"), !linea.isEmpty());
        if (!linea.isEmpty())
            QCOMPARE(lineas.count(linea), 1);
    }

    // The accounts already named are bounded: a full set starts again.
    void cuentasAvisadasAcotadas() {
        Guarda("0123456789A");
        Arranca();
        // Fills the set of accounts already reported with CUENTAS_AVISADAS_MAX eleven-digit
        // numbers, all different from the test account.
        for (int i = 0; i < SalidaSurgard::CUENTAS_AVISADAS_MAX; ++i)
            sg->CuentasLargasAvisadas.insert(QString::number(10000000000LL + i));
        Socket s = Conecta();
        QVERIFY(s);
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*s, Trama("789A", "005").size()), Trama("789A", "005"));
        QCOMPARE(lineas.count("Surgard: la cuenta 0123456789A tiene más de 4 dígitos, se envía como 789A"), 1);
        // A full set is emptied and starts again with the new account alone, and the warning is
        // still logged exactly once.
        QCOMPARE(sg->CuentasLargasAvisadas, QSet<QString>{"0123456789A"});
    }

    // A SIA event goes out as the panel sent it, whatever the account's length or the cut setting.
    void eventoSiaComoS_data() {
        QTest::addColumn<bool>("recorta");
        QTest::addColumn<QByteArray>("cuenta");
        QTest::addColumn<QByteArray>("datos");
        QTest::addColumn<QByteArray>("extendidos");
        QTest::addColumn<QByteArray>("trama");
        // A SIA event goes out as "S01001[#", the account, '|', the data, ']', the extended blocks
        // as stored, and the terminator.
        QTest::newRow("texto") << false << QByteArray("1234") << QByteArray("NBA154|AHALL PIR") << QByteArray()
                               << QByteArray("S01001[#1234|NBA154|AHALL PIR]\x14");
        QTest::newRow("cuenta de 16 recortando") << true << QByteArray("0123456789ABCDEF")
                                                 << QByteArray("Nri123/BA1234") << QByteArray("[X0W12345][Y5N678]")
                                                 << QByteArray("S01001[#0123456789ABCDEF|Nri123/BA1234][X0W12345][Y5N678]\x14");
        // A data byte above 0x7F passes through unchanged; the account string is built with
        // fromLatin1.
        QTest::newRow("latin1") << false << QByteArray("AAA") << QByteArray("NCL501*\"ESPA\xd1" "A\"NM") << QByteArray()
                                << QByteArray("S01001[#AAA|NCL501*\"ESPA\xd1" "A\"NM]\x14");
    }
    void eventoSiaComoS() {
        QFETCH(bool, recorta);
        QFETCH(QByteArray, cuenta);
        QFETCH(QByteArray, datos);
        QFETCH(QByteArray, extendidos);
        QFETCH(QByteArray, trama);
        Evento e{"SIA", QString::fromLatin1(cuenta), "", "10.0.0.1", "", "", "", "", "trama", datos, extendidos};
        const qint64 id = cola->GuardaEvento(e);
        Socket s = ConectaYEnvia(recorta);
        QVERIFY(s);
        QCOMPARE(Recibe(*s, trama.size()), trama);
        // The TX log line shows the frame through TextoVisible, followed by the event id.
        QVERIFY(lineas.contains(QStringLiteral("Surgard TX: <") + TextoVisible(trama) +
                                QStringLiteral(">  evento %1").arg(id)));
        QVERIFY(!lineas.join('\n').contains("tiene más de 4 dígitos"));
        s->write(ACK);
        QVERIFY(QTest::qWaitFor([&] { return Campo(id, "Enviado").toInt() == 1; }, 5000));
    }

    void ackMarcaYSigueAlInstante() {
        const qint64 a = Guarda();
        // A five-digit account fits the ten-character layout, zero-padded: 9 + 10 + 9 + 1 = 29
        // bytes, which is why it is read with Recibe(*s, 29) below.
        const qint64 b = Guarda("12768", "006");
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        // Before its first ACK the client is only on trial (APrueba).
        QCOMPARE(estado.enlace, EstadoSurgard::APrueba);
        QCOMPARE(estado.ClienteIP, Ip(s));
        QVERIFY(lineas.contains("Cliente Surgard conectado: " + Ip(s) + " (a prueba hasta su primer ACK)"));

        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        // Every send increases Intentos; this is event a's first send.
        QCOMPARE(Campo(a, "Intentos").toInt(), 1);
        QVERIFY(lineas.contains(QStringLiteral("Surgard TX: <501001 182768E13001005<14>>  evento %1").arg(a)));

        // A single ACK marks a as sent, validates the client and sends b at once, without waiting
        // for the timer.
        s->write(ACK);
        QCOMPARE(Recibe(*s, 29), QByteArray("Q01001 580000012768E13001006") + SG_DC4);
        QCOMPARE(Campo(a, "Enviado").toInt(), 1);
        QCOMPARE(Campo(b, "Intentos").toInt(), 1);
        QCOMPARE(cola->EventosPendientes, 1);
        QVERIFY(lineas.contains(QStringLiteral("Surgard ACK evento %1").arg(a)));
        QVERIFY(lineas.contains("Cliente Surgard validado: " + Ip(s)));
        QVERIFY(!lineas.join('\n').contains("tiene más de 4 dígitos"));
        QCOMPARE(estado.enlace, EstadoSurgard::Validado);
        QCOMPARE(estado.ClienteIP, Ip(s));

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
        // Guarda triggers PideSalidaSurgard, which schedules a pass, so the frame arrives without
        // a timer call.
        const qint64 id = Guarda();
        QCOMPARE(Recibe(*s), Trama("2768", "005")); // the deferred pass
        // Each NAK makes the output resend at once, so Intentos is 1 + 2 = 3. The event stays
        // unsent until the ACK, which also resets SgFallas to 0.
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
            // One millisecond before TiempoACK nothing is logged with the "Surgard: " prefix; the
            // next millisecond counts the failure.
            reloj.avanzaMs(cfg.TiempoACK * 1000 - 1);
            sg->TimSurgardTimer();
            QCOMPARE(Lineas("Surgard: "), 0);
            reloj.avanzaMs(1);
            sg->TimSurgardTimer();
        }
        // The "4 s" in the message is the default TiempoACK.
        const QString motivo = nak ? "NAK del cliente" : "sin respuesta en 4 s";
        QVERIFY(QTest::qWaitFor([&] { return !sg->ClienteSurgard; }, 5000));
        QVERIFY(lineas.contains(QStringLiteral("Surgard: %1 (evento %2, falla 1)").arg(motivo).arg(id)));
        // A trial client is closed on its first failure. The event stays unsent and pending for
        // the next client.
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
        // With MaxFallasACK 3 the connection closes on the third time-out. With 0 it never closes,
        // and every time-out sends the frame again.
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
            // In the closing case the last round closes the link instead of resending.
            if (i < rondas || !cerrado)
                QCOMPARE(Recibe(*s), Trama("2768", "005"));
        }
        QCOMPARE(sg->SgCerrando, cerrado);
        QCOMPARE(lineas.contains("Surgard: el cliente " + Ip(s) + " no confirma (3 fallas seguidas), se cierra su conexión"),
                 cerrado);
        // One first send plus one resend per round, except the round that closes: 3 rounds closing
        // gives 1 + 2 = 3, and 5 rounds without closing gives 1 + 5 = 6.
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
        // While a validated client holds the link, a newcomer is closed before any data is sent.
        QVERIFY(CerradaSinDatos(*b));
        QVERIFY(lineas.contains("Cliente Surgard rechazado " + Ip(b) + ": ya hay un cliente conectado (" + Ip(a) + ")"));
        Socket c = Conecta();
        QVERIFY(c);
        QVERIFY(CerradaSinDatos(*c));
        // Only the first refusal is logged; later ones only raise SgRechazos.
        QCOMPARE(Lineas("Cliente Surgard rechazado"), 1);
        QCOMPARE(sg->SgRechazos, 1);

        // After 60000 ms the timer logs a summary with "-" instead of an address and resets the
        // count. At 59999 ms nothing happens yet.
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
        // A client still on trial is replaced by the new connection. The old one is closed without
        // data and no "desconectado" line is written for it.
        QVERIFY(lineas.contains("Cliente Surgard sin validar " + Ip(a) + " reemplazado por la conexión nueva " + Ip(b)));
        QVERIFY(CerradaSinDatos(*a));
        // The listener's connection count falls back to 1 once the replaced socket is gone.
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
        // Dropping the link while an ACK is awaited leaves the event in the queue and puts the
        // state back to Esperando.
        a->disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return !sg->ClienteSurgard; }, 5000));
        QVERIFY(lineas.contains(
            QStringLiteral("Cliente Surgard desconectado sin confirmar el evento %1 (queda pendiente en la cola)").arg(id)));
        QCOMPARE(estado.enlace, EstadoSurgard::Esperando);
        Socket b = Conecta();
        QVERIFY(b);
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*b), Trama("2768", "005"));
        // The next client receives the same event, so Intentos reaches 2.
        QCOMPARE(Campo(id, "Intentos").toInt(), 2);
    }

    // The link heals at once, byte for byte. Steps "action:frame:failures": "+N" moves the clock
    // N ms and runs the timer, "G2" queues two events, "A"/"N" are the client's answers (several
    // letters are sent together); then the client must receive the frame ("1", "2" the events,
    // "H" a heartbeat, "-" nothing) and the failure count must read as given.
    void enlaceSana_data() {
        QTest::addColumn<QStringList>("pasos");
        QTest::addColumn<QList<int>>("intentos");
        QTest::newRow("un heartbeat sin respuesta")
            << QStringList{"+30000:H:0", "G2:-:0", "+4000:1:1", "A:2:0", "A:-:0"} << QList<int>{1, 1};
        QTest::newRow("un evento sin respuesta")
            << QStringList{"G2:1:0", "+4000:1:1", "A:-:1", "+4000:2:1", "A:-:0"} << QList<int>{2, 1};
        QTest::newRow("tarde por menos de TiempoACK, aparte")
            << QStringList{"G2:1:0", "+4000:1:1", "+2000:-:1", "A:-:1", "A:2:0", "A:-:0"} << QList<int>{2, 1};
        // Each time-out sends another copy of event 1, so three copies are outstanding and three
        // answers are needed before event 2 goes; Intentos for event 1 is then 3.
        QTest::newRow("tarde por más de TiempoACK")
            << QStringList{"G2:1:0", "+4000:1:1", "+4000:1:2", "+1000:-:2", "A:-:2", "A:-:2", "A:2:0", "A:-:0"}
            << QList<int>{3, 1};
        QTest::newRow("tarde por más y la última copia sin respuesta")
            << QStringList{"G2:1:0", "+4000:1:1", "+4000:1:2", "+1000:-:2", "AA:-:2", "+3000:2:2", "A:-:0"}
            << QList<int>{3, 1};
        // Two ACKs arriving together answer both copies, so event 2 goes out and the failure count
        // returns to 0.
        QTest::newRow("dos respuestas juntas") << QStringList{"G2:1:0", "+4000:1:1", "AA:2:0", "A:-:0"} << QList<int>{2, 1};
        QTest::newRow("nak tardío") << QStringList{"G2:1:0", "+4000:1:1", "N:-:1", "A:2:0", "A:-:0"} << QList<int>{2, 1};
        // A late NAK followed by a NAK for the latest copy counts a second failure and resends
        // event 1, giving it 3 attempts.
        QTest::newRow("nak tardío y la copia también") << QStringList{"G2:1:0", "+4000:1:1", "NN:1:2", "A:2:0", "A:-:0"}
                                                         << QList<int>{3, 1};
    }
    void enlaceSana() {
        QFETCH(QStringList, pasos);
        QFETCH(QList<int>, intentos);
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        QList<qint64> ids;
        for (const QString& paso : pasos) {
            const QStringList p = paso.split(':');
            const QString accion = p[0];
            if (accion.startsWith('+')) {
                reloj.avanzaMs(accion.mid(1).toLongLong());
                sg->TimSurgardTimer();
            } else if (accion == "G2") {
                ids << Guarda("2768", "001") << Guarda("2768", "002");
                // Waits until the scheduled pass has run, so the first event has been sent.
                QVERIFY(QTest::qWaitFor([&] { return !sg->SurgardMsgPendiente; }, 5000));
            } else {
                // Notes how many copies are outstanding so the wait below ends once the receiver
                // has handled the answer, or once it has sent something.
                const size_t copias = sg->SgCopias.size();
                s->write(accion.toLatin1().replace('A', SG_ACK).replace('N', SG_NAK));
                QVERIFY2(QTest::qWaitFor([&] { return sg->SgCopias.size() != copias || s->bytesAvailable() > 0; }, 5000),
                         qPrintable(paso));
            }
            QTest::qWait(20); // anything sent by mistake arrives meanwhile
            // Frame "1" or "2" is the event queued with zone "001" or "002".
            const QByteArray esperado = p[1] == "-"   ? QByteArray()
                                        : p[1] == "H" ? HEARTBEAT
                                                      : Trama("2768", QByteArray("00") + p[1].toLatin1());
            // For "-" nothing may be waiting at all, so readAll must return no bytes.
            QCOMPARE(esperado.isEmpty() ? s->readAll() : Recibe(*s), esperado);
            QVERIFY2(sg->SgFallas == p[2].toInt(), qPrintable(paso + QStringLiteral(" fallas %1").arg(sg->SgFallas)));
        }
        QCOMPARE(s->readAll(), QByteArray());
        QCOMPARE(ids.size(), intentos.size());
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(Campo(ids[i], "Enviado").toInt(), 1);
            QCOMPARE(Campo(ids[i], "Intentos").toInt(), intentos[i]);
        }
        // One ACK line per event, however many copies were sent.
        QCOMPARE(Lineas("Surgard ACK evento"), ids.size());
        QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    }

    // A late answer says so in the log and marks its event once.
    void respuestaTardiaEnElLog() {
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        const qint64 id = Guarda();
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        reloj.avanzaMs(cfg.TiempoACK * 1000);
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        // This NAK answers the first copy after its time-out. It is logged as a late answer, not
        // as a failure, so the ACK for the copy still confirms the event.
        s->write(NAK);
        QVERIFY(QTest::qWaitFor(
            [&] { return lineas.contains(QStringLiteral("Surgard NAK evento %1 (respuesta tardía)").arg(id)); }, 5000));
        s->write(ACK);
        QVERIFY(QTest::qWaitFor([&] { return cola->EventosPendientes == 0; }, 5000));
        QVERIFY(lineas.contains(QStringLiteral("Surgard ACK evento %1").arg(id)));
        QCOMPARE(Lineas("Surgard: NAK"), 0);
        // Only the time-out counted as a failure.
        QCOMPARE(Lineas("Surgard: sin respuesta"), 1);
    }

    // Daylight saving or a clock set by hand moves the wall clock only: no time-out, heartbeat,
    // listener retry or refusal summary comes early or late because of it.
    void pasoDelRelojDePared_data() {
        QTest::addColumn<qint64>("paso");
        QTest::newRow("una hora adelante") << qint64(3600000);
        QTest::newRow("una hora atras") << qint64(-3600000);
    }
    void pasoDelRelojDePared() {
        QFETCH(qint64, paso);
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        const qint64 id = Guarda();
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        // saltaPared moves only the wall clock. Time-outs, heartbeats, the refusal summary and
        // listen retries follow the tick clock that avanzaMs moves.
        reloj.saltaPared(paso);
        reloj.avanzaMs(cfg.TiempoACK * 1000 - 1);
        sg->TimSurgardTimer();
        QCOMPARE(Lineas("Surgard: "), 0);
        reloj.avanzaMs(1);
        sg->TimSurgardTimer();
        QVERIFY(lineas.contains(QStringLiteral("Surgard: sin respuesta en 4 s (evento %1, falla 1)").arg(id)));
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        // Two ACKs, one for each copy of the frame.
        s->write(ACK + ACK);
        QVERIFY(QTest::qWaitFor([&] { return cola->EventosPendientes == 0; }, 5000));

        // The last heartbeat went out 4 s ago.
        reloj.saltaPared(paso);
        // With the defaults of 30 s and 4 s this is 30000 - 4000 - 1 = 25999 ms. The heartbeat is
        // still not due, and it goes out one millisecond later.
        reloj.avanzaMs(cfg.HeartbeatSeg * 1000 - cfg.TiempoACK * 1000 - 1);
        sg->TimSurgardTimer();
        QCOMPARE(sg->SgEsperando, int(SalidaSurgard::SG_NADA));
        reloj.avanzaMs(1);
        sg->TimSurgardTimer();
        QCOMPARE(Recibe(*s), HEARTBEAT);
        s->write(ACK);
        QVERIFY(QTest::qWaitFor([&] { return sg->SgEsperando == SalidaSurgard::SG_NADA; }, 5000));

        Socket b = Conecta();
        QVERIFY(b);
        Socket c = Conecta();
        QVERIFY(c);
        // The first newcomer is logged and the second is counted.
        QCOMPARE(sg->SgRechazos, 1);
        reloj.saltaPared(paso);
        reloj.avanzaMs(59999);
        sg->TimSurgardTimer();
        QCOMPARE(sg->SgRechazos, 1);
        reloj.avanzaMs(1);
        sg->TimSurgardTimer();
        QCOMPARE(sg->SgRechazos, 0);

        sg->WSSurgard.Cierra();
        // Marking the listen attempt as now makes the 5000 ms retry interval start here.
        sg->SgUltimoIntentoListen = reloj.tickMs();
        reloj.saltaPared(paso);
        reloj.avanzaMs(4999);
        sg->TimSurgardTimer();
        QVERIFY(!sg->Escuchando());
        reloj.avanzaMs(1);
        sg->TimSurgardTimer();
        QVERIFY(sg->Escuchando());
    }

    // The listening socket is restarted (after a listener error, or by hand): the client's own
    // link still works and stays the current client.
    void reinicioDelServidorConservaAlCliente() {
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        // Starting the listener again keeps the validated client, its state and its role: events
        // still reach it and newcomers are still refused.
        sg->IniciaSurgard();
        QVERIFY(sg->Escuchando());
        QCOMPARE(sg->SgClienteIP, Ip(s));
        QCOMPARE(estado.enlace, EstadoSurgard::Validado);
        QCOMPARE(estado.ClienteIP, Ip(s));
        const qint64 id = Guarda();
        QCOMPARE(Recibe(*s), Trama("2768", "005"));
        s->write(ACK);
        QVERIFY(QTest::qWaitFor([&] { return Campo(id, "Enviado").toInt() == 1; }, 5000));
        Socket otro = Conecta();
        QVERIFY(otro);
        QVERIFY(CerradaSinDatos(*otro));
        QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    }

    // The peer reset the connection and its disconnect event has not been handled yet.
    void envioFallidoDiceElError() {
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        // SO_LINGER with a zero timeout makes abort reset the connection instead of closing it
        // normally.
        const linger reinicio = {1, 0};
        QVERIFY(::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reinicio, sizeof reinicio) == 0);
        s->abort();
        // The pass tries to send, here a heartbeat for the empty queue, before the disconnect has
        // been handled, so the write fails.
        sg->TimSurgardTimer();
        const QString prefijo = "Error enviando al cliente Surgard: ";
        QCOMPARE(Lineas(prefijo), 1);
        const QString error = lineas.filter(prefijo).first().mid(prefijo.size());
        // libuv's codes are the negated errno values here.
        QVERIFY2(error == TextoErrorUv(-ECONNRESET) || error == TextoErrorUv(-EPIPE), qPrintable(error));
        // No reply is awaited after a failed send.
        QCOMPARE(sg->SgEsperando, int(SalidaSurgard::SG_NADA));
        QVERIFY(QTest::qWaitFor([&] { return !sg->ClienteSurgard; }, 5000));
    }

    void ordinariosAntesQueSupervision() {
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        QList<qint64> esperado, supervision;
        for (int i = 0; i < 7; ++i) {
            // Supervision events are stored at positions 0 and 3. The expected order is the five
            // ordinary events in storage order, then the two supervision ones.
            if (i == 0 || i == 3)
                supervision << GuardaSupervision();
            else
                esperado << Guarda();
        }
        esperado << supervision;
        // The seven eventoGuardado signals result in a single scheduled pass.
        QVERIFY(sg->SurgardMsgPendiente); // seven requests, one posted pass
        QList<qint64> enviados;
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(Recibe(*s).size(), 23);
            // After the first send, each following send is started by the ACK itself, not by a
            // scheduled pass.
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
        // With 0 only the first heartbeat, the one that validates the client, is ever sent.
        QTest::newRow("solo el primero") << 0;
    }
    void heartbeatConColaVacia() {
        QFETCH(int, segundos);
        cfg.HeartbeatSeg = segundos;
        // MostrarHB makes heartbeat TX and ACK lines appear in the log.
        cfg.MostrarHB = true;
        Arranca();
        Socket s = Conecta();
        QVERIFY(s);
        Valida(*s);
        QVERIFY(lineas.contains("Surgard TX heartbeat: <101000           @    <14>>"));
        QVERIFY(lineas.contains("Surgard ACK heartbeat"));
        QCOMPARE(estado.Receptora, QString("01"));
        QCOMPARE(estado.Linea, QString("001"));
        QCOMPARE(estado.UltimoHeartbeatOK.toString("HH:mm:ss"), QString("15:44:35"));

        // With a 30 s period the next heartbeat is due exactly 30000 ms after validation.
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
        // A raw POSIX socket bound to a system-chosen loopback port and listening keeps that port
        // taken; getsockname reads the number back.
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
        // The failure is logged once, with a note that listening is retried every 5 s.
        QVERIFY(lineas.last().endsWith("  (se reintenta cada 5 s)"));
        QCOMPARE(estado.enlace, EstadoSurgard::Detenido);
        QCOMPARE(estado.Puerto, cfg.SurgardPuerto);

        const quint64 intento = sg->SgUltimoIntentoListen;
        reloj.avanzaMs(4999);
        sg->TimSurgardTimer();
        // At 4999 ms no new attempt has been made; at 5000 ms it retries, and the failure is not
        // logged again.
        QCOMPARE(sg->SgUltimoIntentoListen, intento);
        reloj.avanzaMs(1);
        sg->TimSurgardTimer();
        QVERIFY(sg->SgUltimoIntentoListen > intento);
        QVERIFY(!sg->Escuchando());
        QCOMPARE(Lineas(fallo), 1);

        ::close(ocupante);
        // Once the port is released, the next retry succeeds and logs the listening line with the
        // default receptora, línea and heartbeat.
        reloj.avanzaMs(5000);
        sg->TimSurgardTimer();
        QVERIFY(sg->Escuchando());
        QCOMPARE(Lineas(fallo), 1);
        QVERIFY(lineas.contains("Servidor Surgard esperando cliente en 127.0.0.1:" + cfg.SurgardPuerto +
                                "  Receptora 01  Línea 001  Heartbeat 30 s"));
        QCOMPARE(estado.enlace, EstadoSurgard::Esperando);
        QCOMPARE(estado.Puerto, cfg.SurgardPuerto);
        // Failed attempts emit nothing on escuchando; only the success emits, once, with true.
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
            // The two connections come at 0 and 29999 ms and produce one log line. At 59998 + 2 =
            // 60000 ms the third connection is logged again.
            reloj.avanzaMs(29999);
        }
        QCOMPARE(lineas.count(linea), 1);
        reloj.avanzaMs(2);
        Socket s = Conecta();
        QVERIFY(s);
        QVERIFY(CerradaSinDatos(*s));
        QCOMPARE(lineas.count(linea), 2);
        QVERIFY(!sg->ClienteSurgard);
        // A client refused by the list is neither adopted nor counted in SgRechazos.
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
        // The list is checked before the one-client rule, so this refusal is not counted as a
        // rejection.
        QCOMPARE(sg->SgRechazos, 0);
        QCOMPARE(Lineas("Cliente Surgard rechazado"), 0);
        QCOMPARE(sg->SgClienteIP, Ip(a));
    }
};

// QTEST_GUILESS_MAIN runs the tests on a QCoreApplication event loop, which the sockets and queued
// passes need.
QTEST_GUILESS_MAIN(TstSalidaSurgard)
#include "tst_salida_surgard.moc"
