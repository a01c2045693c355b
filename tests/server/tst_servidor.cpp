/*
 * Starts a ReceptorAbierto from a Kestavo.ini written into a temporary directory, then drives its
 * communicator listener with ClienteTcp clients on loopback addresses. Tests check the answers,
 * the event queue, the log lines and the accepted connections. Each test must call Arranca before
 * Puerto, Logueado or Conexion, since they all read rec; init gives a new directory and an empty
 * line list, and cleanup closes the form before the receiver is destroyed. Log lines reach the
 * test through the lote signal, and Logueado flushes pending lines first. Tests that move time
 * pass relojPrueba to Arranca.
 */
#include <QtTest>

#include "CampoConexion.h"

#include <sys/resource.h>

#include "CifradoPrueba.h"
#include "ClienteTcp.h"
#include "TramasPrueba.h"
#include "ReceptorAbierto.h"
#include "base/Reloj.h"
#include "server/ServidorComunicadores.h"
#include "server/TClientConnection.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"
#include "surgard/SalidaSurgard.h"

// The communicator listener and its connections, through real sockets on 127.0.0.1.
class TstServidor : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    // Created by Arranca and null until then, which cleanup checks before calling FormClose.
    std::unique_ptr<ReceptorAbierto> rec;
    // Every log line delivered through lote, in order. init clears it.
    QStringList lineas;
    RelojManual relojPrueba; // for tests that move time themselves; outlives the receiver

    // Port 0 lets the system choose a free port, read back with Puerto(); the other listeners also
    // use 0. extra is appended as further ini sections, such as caps or queue size. A failed
    // QVERIFY here returns only from Arranca, not from the calling test.
    void Arranca(int puerto = 0, const QByteArray& extra = {}, Reloj& reloj = Reloj::sistema()) {
        QFile ini(dir->filePath("Kestavo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=" + QByteArray::number(puerto) +
                  "\n[SURGARD]\nServidor=127.0.0.1\nPuerto=0\n[WEB]\nPuerto=0\n" + extra);
        ini.close();
        // The log is connected before FormShow so that lines written during start-up, such as the
        // listening line, are caught.
        rec = std::make_unique<ReceptorAbierto>(reloj);
        connect(&rec->log, &RegistroLog::lote, this, [this](const QStringList& l) { lineas += l; });
        rec->FormShow(dir->path());
    }
    int Puerto() { return rec->servidor->WSocketServer1.PuertoLocal(); }
    // Flushes pending lines so they arrive through lote, then matches by prefix. An expected text
    // can therefore stop before a variable tail such as a time or a socket number.
    bool Logueado(const QString& inicio) {
        rec->log.VaciaLogPendiente();
        for (const QString& l : lineas)
            if (l.startsWith(inicio))
                return true;
        return false;
    }
    // Spins the event loop in 5 ms slices until n connections exist or 3 s pass, then returns the
    // last one in Conexiones().
    TClientConnection* Conexion(int n) {
        QElapsedTimer t;
        t.start();
        while (rec->servidor->WSocketServer1.Cuenta() < n && t.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return static_cast<TClientConnection*>(rec->servidor->WSocketServer1.Conexiones().back().get());
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        lineas.clear();
    }
    // FormClose runs only when Arranca created a receiver, and always before the receiver is
    // destroyed.
    void cleanup() {
        if (rec)
            rec->FormClose();
        rec.reset();
    }

    void puertoOcupadoSeReintenta() {
        // A separate Escucha holds the port so that the receiver's listen fails.
        Escucha ocupa;
        // An empty string from Inicia means it is listening.
        QCOMPARE(ocupa.Inicia("127.0.0.1", "0", 1), QString());
        const int puerto = ocupa.PuertoLocal();
        Arranca(puerto);
        // The failure leaves no listener but arms TimServer for another try.
        QVERIFY(!rec->servidor->escucha);
        QVERIFY(rec->servidor->TimServer.isActive());
        QVERIFY(Logueado("No se pudo iniciar el servidor: "));
        QVERIFY(lineas.filter("No se pudo iniciar").first().endsWith("  (se reintenta en 5 s)"));
        ocupa.Cierra();
        QSignalSpy lampara(rec->servidor.get(), &ServidorComunicadores::estadoServidor);
        // The port was freed above, so calling the retry slot by hand now listens and emits
        // estadoServidor(true).
        rec->servidor->TimServerTimer();
        QVERIFY(rec->servidor->escucha);
        QCOMPARE(lampara.takeFirst().at(0).toBool(), true);
        QVERIFY(Logueado(QString("Server is waiting for client connection (SIA DC-09 + NTCOM) 127.0.0.1:%1").arg(puerto)));
    }

    // Poll and event answered byte for byte, whatever the split; the event is queued.
    void ackSIA_data() {
        // Chunk size for sending. 0 sends the whole stream at once, 1 sends it byte by byte, and 7
        // cuts frames at arbitrary points.
        QTest::addColumn<int>("trozo");
        QTest::newRow("entero") << 0;
        QTest::newRow("byte a byte") << 1;
        QTest::newRow("de a 7") << 7;
    }
    void ackSIA() {
        QFETCH(int, trozo);
        Arranca();
        ClienteTcp c(Puerto());
        // Poll, event and poll in one stream. Each must be cut out correctly and answered in
        // order, whatever the split.
        const QByteArray flujo = PollSIA("0001", "1234") + EventoSIA("0002", "4321") + PollSIA("0003", "1234");
        QByteArray llegado;
        if (trozo == 0)
            c.Envia(flujo);
        // With trozo 0 this loop never runs. Otherwise each piece is sent and whatever has arrived
        // in a short read is kept.
        for (qsizetype i = 0; trozo && i < flujo.size(); i += trozo) {
            c.Envia(flujo.mid(i, trozo));
            llegado += c.LeeDurante(1);
        }
        const QByteArray esperado = AckEsperado("0001", "1234") + AckEsperado("0002", "4321") + AckEsperado("0003", "1234");
        // Reads only the bytes still missing, so answers that arrived during the loop are not
        // waited for again.
        QCOMPARE(llegado + c.Lee(esperado.size() - llegado.size()), esperado);
        // Only the event is queued; polls are not.
        QCOMPARE(rec->cola->ContarEventosPendientes(), 1);
        auto* t = Conexion(1);
        QVERIFY(t->*CampoConexion::ProtocoloValidado);
        QCOMPARE(t->*CampoConexion::Protocolo, QString("SIA"));
        QCOMPARE(t->*CampoConexion::MacAddress, QString("00:1A:2B:3C:4D:5E"));
        QCOMPARE(t->*CampoConexion::Cuenta, QString("1234"));
        QVERIFY(Logueado("Evento: 4321  E130 P01 Z001  Receptora: 01  127.0.0.1  [por enviar: 1]"));
        // contador has counted the three frames.
        QCOMPARE(rec->servidor->contador, 3);
    }

    // Poll summaries only while life tests are shown; the change applies to the next poll.
    void pruebasDeVida() {
        Arranca();
        ClienteTcp c(Puerto());
        c.Envia(PollSIA("0001"));
        c.Lee(AckEsperado("0001", "1234").size());
        // Switched on between the two polls, so only the second poll's summary, numbered [2], is
        // logged.
        rec->cfg.MostrarPruebasVida = true;
        c.Envia(PollSIA("0002"));
        c.Lee(AckEsperado("0002", "1234").size());
        rec->log.VaciaLogPendiente();
        const QStringList polls = lineas.filter("] Pool [M001A2B3C4D5E]  ");
        QCOMPARE(polls.size(), 1);
        QVERIFY(polls.first().startsWith("[2] Pool [M001A2B3C4D5E]  "));
    }

    void tramaInvalidaCierraConexionSinProbar() {
        Arranca();
        ClienteTcp c(Puerto());
        QByteArray mala = PollSIA();
        // Changing one byte makes the poll invalid. On an unproven connection this closes it with
        // no answer.
        mala[2] = mala[2] == 'A' ? 'B' : 'A';
        c.Envia(mala);
        QVERIFY(c.EsperaCierre());
        QVERIFY(c.recibido.isEmpty());
        // The raw frame is logged between < and >, with its leading line feed shown as <LF>.
        QVERIFY(Logueado("Conexión fuera de protocolo cerrada: 127.0.0.1 (mensaje SIA DC-09 no válido) <<LF>"));
        QTRY_VERIFY(Logueado("127.0.0.1 Client Disconnected At "));
        // The disconnect line carries the close reason.
        QVERIFY(lineas.filter("Client Disconnected").first().contains(" Motivo: fuera de protocolo [Socket: "));
    }

    // Without the database an event is neither stored nor acknowledged; polls still are.
    void eventoNoGuardadoNoSeConfirma() {
        // A 4096-byte junk file under the database's name makes the store unusable, so
        // BDClientesOK is false.
        QFile basura(dir->filePath("Kestavo.db"));
        QVERIFY(basura.open(QIODevice::WriteOnly));
        basura.write(QByteArray(4096, 'x'));
        basura.close();
        Arranca();
        QVERIFY(!rec->bd->BDClientesOK);
        ClienteTcp c(Puerto());
        // An event and a poll go in one send. Only the poll's acknowledgement may come back,
        // because the event was not stored.
        c.Envia(EventoSIA("0002", "2768") + PollSIA("0003", "2768"));
        QCOMPARE(c.Lee(AckEsperado("0003", "2768").size()), AckEsperado("0003", "2768"));
        QVERIFY(Logueado("Base local no disponible: evento NO guardado en la cola (SIA 2768 130)"));
        QVERIFY(Logueado("Evento SIA NO confirmado al equipo"));
        QVERIFY(!c.cerrado);
    }

    // A hold-up alarm acknowledged to one panel is never dropped for another peer's events: once
    // only acknowledged events wait, the newcomer is neither stored nor answered, and the
    // communicator's next try gets in as soon as there is room.
    void colaLlenaNoDescartaLoConfirmado() {
        // With MaxEventos=10, A's alarm plus nine of B's events fill the queue.
        Arranca(0, "[COLA]\nMaxEventos=10\n");
        ClienteTcp a(Puerto());
        a.Envia(EventoSIA("0001", "1111", "1122 01 001"));
        QCOMPARE(a.Lee(AckEsperado("0001", "1111").size()), AckEsperado("0001", "1111"));
        ClienteTcp b(Puerto());
        // Rows i from 0 to 8 carry sequences 0002 to 0010 and are acknowledged. From i = 9 the
        // queue holds ten acknowledged events, so none is dropped and no answer is sent.
        for (int i = 0; i < 12; ++i) {
            const QByteArray seq = QByteArray::number(i + 2).rightJustified(4, '0');
            b.Envia(EventoSIA(seq, "2222"));
            if (i < 9)
                QCOMPARE(b.Lee(AckEsperado(seq, "2222").size()), AckEsperado(seq, "2222"));
            else
                QCOMPARE(b.LeeDurante(200), QByteArray());
        }
        // A's alarm "1122 01 001" is stored as event 122 and is still there.
        QCOMPARE(rec->bd->Escalar("SELECT COUNT(*) FROM Eventos WHERE Cuenta='1111' AND Evento='122'").toInt(), 1);
        QCOMPARE(rec->cola->ContarEventosPendientes(), 10);
        // The three refused events leave a single COLA LLENA line and no "not confirmed" line.
        QVERIFY(Logueado("COLA LLENA (10 eventos por enviar, ninguno descartable): evento NO guardado ni confirmado al "
                         "equipo (SIA 2222)"));
        QCOMPARE(lineas.filter("COLA LLENA").size(), 1);
        QVERIFY(!Logueado("Evento SIA NO confirmado al equipo"));
        QVERIFY(!b.cerrado);
        // Neither stored nor answered, a newcomer is not registered either.
        ClienteTcp nuevo(Puerto());
        // A newcomer's event meets the full queue. It gets no answer and no Cuentas row for 3333.
        nuevo.Envia(EventoSIA("0001", "3333"));
        QCOMPARE(nuevo.LeeDurante(200), QByteArray());
        QCOMPARE(rec->bd->Escalar("SELECT COUNT(*) FROM Cuentas WHERE Cuenta='3333'").toInt(), 0);

        // Marking the oldest event as sent frees a place. B's next try, sequence 0013, is then
        // stored and acknowledged.
        const qint64 primero = rec->bd->Escalar("SELECT MIN(Id) FROM Eventos").toLongLong();
        rec->cola->MarcaEventoEnviado(primero);
        b.Envia(EventoSIA("0013", "2222"));
        QCOMPARE(b.Lee(AckEsperado("0013", "2222").size()), AckEsperado("0013", "2222"));
    }

    // Standard DC-09 over the socket: receiver number without line, a SIA-DCS alarm, an
    // encrypted event under a long account, a code without a Contact ID form, an unreadable block;
    // the key file's mode decides.
    void dc09Estandar() {
        // The key written to the key file, also used by CifraDC09 and AesOpenssl below.
        const QByteArray clave = "2B7E151628AED2A6ABF7158809CF4F3C";
        QFile claves(dir->filePath("Kestavo.claves"));
        QVERIFY(claves.open(QIODevice::WriteOnly));
        claves.write("12345678=" + clave + "\n");
        claves.close();
        // Owner-only permissions make the receiver load the key. Later the file is opened to
        // others and the keys are dropped.
        QVERIFY(claves.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        Arranca();
        QVERIFY(Logueado("Claves SIA: 1 cuenta(s) con clave en "));
        ClienteTcp c(Puerto());

        // Wraps a body with TramaSIA, sends it, reads exactly the length of the wrapped expected
        // reply and compares the two.
        const auto Responde = [&](const QByteArray& cuerpo, const QByteArray& respuesta) {
            c.Envia(TramaSIA(cuerpo));
            return c.Lee(TramaSIA(respuesta).size()) == TramaSIA(respuesta);
        };
        // Plain frames come from an account without a key: a key means encryption is required.
        QVERIFY(Responde("\"NULL\"0001R1#87654321[]", "\"ACK\"0001R1L0#87654321[]"));
        // The ACK echoes the receiver number and line as sent. A request with no line, as in the
        // row above, is answered with L0.
        QVERIFY(Responde("\"SIA-DCS\"0002R1L1#87654321[#87654321|Nri1/BA005][M001A2B3C4D5E]",
                         "\"ACK\"0002R1L1#87654321[]"));
        // With no receiver number, the ACK has none either. NQQ001 is a code with no Contact ID
        // form, and it is still queued.
        QVERIFY(Responde("\"SIA-DCS\"0003L1#87654321[#87654321|NQQ001]", "\"ACK\"0003L1#87654321[]"));
        // Account 12345678 has a key, so a plain frame from it gets DUH.
        QVERIFY(Responde("\"NULL\"0004R1#12345678[]", "\"DUH\"0004R1L0#12345678[]"));
        QVERIFY(Logueado("[4] SIA DC-09 respondido DUH (trama sin cifrar de una cuenta con clave): cuenta 12345678"));
        // A SIA block that cannot be read also gets DUH, with the account named in the log.
        QVERIFY(Responde("\"SIA-DCS\"0005L1#87654321[#87654321|Nri1/B]", "\"DUH\"0005L1#87654321[]"));
        QVERIFY(Logueado("[5] SIA DC-09 respondido DUH (datos SIA ilegibles): cuenta 87654321"));

        // Encrypts the account, a Contact ID and a timestamp taken from the system clock in UTC,
        // not from a test clock.
        const auto cifrada = [&](const QByteArray& seq) {
            const QByteArray hora = QDateTime::currentDateTimeUtc().toString("'_'HH:mm:ss,MM-dd-yyyy").toLatin1();
            return TramaSIA("\"*ADM-CID\"" + seq + "L2#12345678[" + CifraDC09(clave, "#12345678|1401 02 007]" + hora));
        };
        c.Envia(cifrada("0004"));
        const QByteArray prefijo = "\"*ACK\"0004L2#12345678[";
        // Reads 9 bytes before the clear prefix, the prefix itself, 64 hex characters of encrypted
        // data and one more byte.
        const QByteArray ack = c.Lee(9 + prefijo.size() + 64 + 1);
        QCOMPARE(ack.mid(9, prefijo.size()), prefijo);
        // Decrypts those 32 bytes with the same key. The clear text must hold an empty data part
        // "|]" followed by the timestamp's underscore.
        const QByteArray claro = AesOpenssl(false, clave, QByteArray::fromHex(ack.mid(9 + prefijo.size(), 64)));
        QVERIFY2(claro.contains("|]_"), claro.constData());

        // Three events are queued: the alarm, NQQ001 and the encrypted Contact ID. Polls and DUH
        // replies queue nothing.
        QCOMPARE(rec->cola->ContarEventosPendientes(), 3);
        QVERIFY(Logueado("Evento: 87654321  SIA Nri1/BA005  Receptora: 01  127.0.0.1"));
        QVERIFY(Logueado("Evento: 87654321  SIA NQQ001  Receptora: 01  127.0.0.1"));
        // The encrypted "1401 02 007" is logged as E401 P02 Z007.
        QVERIFY(Logueado("Evento: 12345678  E401 P02 Z007  Receptora: 01  127.0.0.1"));
        auto* t = Conexion(1);
        // The account now reads 12345678, while the MAC from the earlier alarm's M block stays.
        QCOMPARE(t->*CampoConexion::Cuenta, QString("12345678"));
        QCOMPARE(t->*CampoConexion::MacAddress, QString("00:1A:2B:3C:4D:5E"));

        // Readable by others: the keys are dropped and encrypted frames get a NAK.
        QVERIFY(claves.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // Sent after the permission change, so the keys are no longer used and the frame gets a
        // NAK; nothing more is queued.
        c.Envia(cifrada("0005"));
        // 9 leading bytes, then 37 for the NAK body (18 characters up to the underscore plus the
        // 19-character timestamp), then one more byte.
        const QByteArray nak = c.Lee(9 + 37 + 1);
        QVERIFY2(nak.mid(9).startsWith("\"NAK\"0000R0L0A0[]_"), nak.constData());
        QVERIFY(Logueado("Claves SIA: no se usa "));
        QCOMPARE(rec->cola->ContarEventosPendientes(), 3);
        QVERIFY(!c.cerrado);
    }

    void comandosDeTexto() {
        Arranca();
        ClienteTcp sinProbar(Puerto());
        // A text command from an unproven connection closes it.
        sinProbar.Envia("ip\r");
        QVERIFY(sinProbar.EsperaCierre());
        QVERIFY(Logueado("Conexión fuera de protocolo cerrada: 127.0.0.1 (comando no reconocido) <ip>"));

        ClienteTcp probado(Puerto());
        // After a valid poll has proven the connection, commands are accepted with surrounding
        // spaces and in either case. IP and HOSTNAME each get one answer ending in 0x7f.
        probado.Envia(PollSIA() + " ip \rHOSTNAME\r");
        const QByteArray ack = probado.Lee(AckEsperado("0001", "1234").size());
        QCOMPARE(ack, AckEsperado("0001", "1234"));
        const QByteArray resto = probado.LeeDurante(300);
        // The IP answer is either the address or the "No. IP Address" text.
        QVERIFY2(resto.startsWith("IP Address: ") || resto.startsWith("No. IP Address\x7f"), resto.constData());
        QVERIFY(resto.endsWith('\x7f'));
        QCOMPARE(resto.count('\x7f'), 2);
        QVERIFY(Logueado("Client 127.0.0.1 Requested For Ip Address and Sent Successfully"));
        QVERIFY(resto.startsWith(rec->servidor->RespuestaIP.toLatin1() + '\x7f'));
        QVERIFY(resto.endsWith(rec->servidor->RespuestaHostName.toLatin1() + '\x7f'));
        // Three answers per connection, then one per interval: the fourth is ignored, with a line.
        probado.Envia("IP\rHOSTNAME\r");
        // These are the third and fourth commands on this connection, so only one answer comes
        // back.
        QCOMPARE(probado.LeeDurante(300).count('\x7f'), 1);
        QVERIFY(Logueado("Comando HOSTNAME ignorado de 127.0.0.1 (más de 3 por conexión cada 30 s) Protocolo: SIA"));

        // quit closes the connection, and the close reason is logged.
        probado.Envia("quit\r");
        QVERIFY(probado.EsperaCierre());
        QTRY_VERIFY(Logueado("127.0.0.1 Client Disconnected At "));
        QVERIFY(!lineas.filter(" Motivo: comando QUIT del equipo").isEmpty());
    }

    // Stop: the notice goes to every connection but the NTCOM ones, and all of them close.
    void detenerAvisaYCierra() {
        Arranca();
        ClienteTcp sia(Puerto());
        sia.Envia(PollSIA());
        QCOMPARE(sia.Lee(AckEsperado("0001", "1234").size()), AckEsperado("0001", "1234"));
        ClienteTcp ntcom(Puerto());
        // Marks the second connection as NTCOM by writing its field directly, with no NTCOM
        // traffic.
        Conexion(2)->*CampoConexion::Protocolo = "NTCOM";
        ClienteTcp nadie(Puerto());
        // Waits for the third connection, which never sends anything.
        Conexion(3);
        rec->servidor->DetieneServidor();
        QVERIFY(sia.EsperaCierre());
        QVERIFY(ntcom.EsperaCierre());
        QVERIFY(nadie.EsperaCierre());
        // SIA and unproven connections get SRVRSTOPPED followed by 0x7f; the NTCOM one gets
        // nothing.
        QCOMPARE(sia.recibido, QByteArray("SRVRSTOPPED\x7f"));
        QCOMPARE(nadie.recibido, QByteArray("SRVRSTOPPED\x7f"));
        QCOMPARE(ntcom.recibido, QByteArray());
        QTRY_COMPARE(rec->servidor->WSocketServer1.Cuenta(), 0);
        rec->log.VaciaLogPendiente();
        QCOMPARE(lineas.filter(" Client Disconnected At ").size(), 3);
        QVERIFY(Logueado("Server Stopped"));
        QVERIFY(!rec->servidor->escucha);
        // After the stop, nothing accepts on the port.
        QCOMPARE(ClienteTcp(Puerto()).conectado, false);
    }

    // A peer that never reads its answers is closed once they pass the cap; others are still answered.
    void clienteQueNoLeeSeCierra() {
        Arranca();
        ClienteTcp c(Puerto());
        const int chico = 4096;
        // A small receive buffer on the client and a small send buffer on the accepted socket make
        // unsent answers pile up in the server quickly.
        setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &chico, sizeof chico);
        c.Envia(PollSIA());
        auto* t = Conexion(1);
        setsockopt(t->Descriptor(), SOL_SOCKET, SO_SNDBUF, &chico, sizeof chico);
        QByteArray lote;
        // Polls 0002 to 0199 go in one batch, sent again and again until the close line appears or
        // 30 s pass. The client never reads.
        for (int i = 2; i < 200; ++i)
            lote += PollSIA(QByteArray::number(i).rightJustified(4, '0'));
        QElapsedTimer reloj;
        reloj.start();
        while (!Logueado("Conexión cerrada por respuestas sin leer: 127.0.0.1 (") && reloj.elapsed() < 30000) {
            ::send(c.fd, lote.constData(), size_t(lote.size()), MSG_NOSIGNAL);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QVERIFY(Logueado("Conexión cerrada por respuestas sin leer: 127.0.0.1 ("));
        // A few kB of answers at most wait for a peer that does not read.
        const QString linea = lineas.filter("Conexión cerrada por respuestas sin leer: ").first();
        // The number right after " (" is how many bytes were waiting. It must be past
        // MAX_POR_ENVIAR by at most one acknowledgement, the one that crossed the cap.
        const int pendientes = linea.section(" (", 1).section(' ', 0, 0).toInt();
        QVERIFY2(pendientes > ServidorComunicadores::MAX_POR_ENVIAR &&
                     pendientes <= ServidorComunicadores::MAX_POR_ENVIAR + AckEsperado("0199", "1234").size(),
                 qPrintable(linea));
        QTRY_VERIFY(Logueado("127.0.0.1 Client Disconnected At "));
        QVERIFY(lineas.filter("Client Disconnected").first().contains(" Motivo: respuestas sin leer [Socket: "));
        // The listener still answers a new client.
        ClienteTcp otro(Puerto());
        otro.Envia(PollSIA("0007"));
        QCOMPARE(otro.Lee(AckEsperado("0007", "1234").size()), AckEsperado("0007", "1234"));
    }

    // Far more than one read's worth in one go: every frame is answered, in order.
    void rafagaGrandeSeAtiendeEntera() {
        Arranca();
        ClienteTcp c(Puerto());
        QByteArray flujo, esperado;
        // 3000 polls numbered 0001 to 3000, each with its expected acknowledgement.
        for (int i = 1; i <= 3000; ++i) {
            const QByteArray seq = QByteArray::number(i).rightJustified(4, '0');
            flujo += PollSIA(seq);
            esperado += AckEsperado(seq, "1234");
        }
        QByteArray llegado;
        // send may take only part of the stream. Reading between sends drains the client's receive
        // buffer, so the server's answers do not stall.
        for (qsizetype enviado = 0; enviado < flujo.size();) {
            const ssize_t n = ::send(c.fd, flujo.constData() + enviado, size_t(flujo.size() - enviado), MSG_NOSIGNAL);
            if (n > 0)
                enviado += n;
            llegado += c.LeeDurante(1);
        }
        QCOMPARE(llegado + c.Lee(esperado.size() - llegado.size(), 10000), esperado);
        // The reads' memory went back once their frames were cut.
        QVERIFY((Conexion(1)->*CampoConexion::RxBuffer).capacity() <= 2048);
    }

    // Connections per address and in total: past either cap a connection is closed at once,
    // with a line; one that ends frees its place.
    void topesDeConexiones() {
        // The caps are 3 connections in total and 2 per address.
        Arranca(0, "[SOCKETS]\nMaxConexiones=3\nMaxConexionesPorIP=2\n");
        // Held in a unique_ptr so it can be closed partway through the test.
        auto a = std::make_unique<ClienteTcp>(Puerto());
        ClienteTcp b(Puerto());
        Conexion(2);
        ClienteTcp tercera(Puerto());
        QVERIFY(tercera.EsperaCierre());
        QVERIFY(Logueado("Conexión rechazada por tope de 2 conexiones por dirección: 127.0.0.1:"));
        ClienteTcp otra(Puerto(), "127.0.0.2");
        Conexion(3);
        // A fourth in total, from a third address, hits the total cap.
        ClienteTcp cuarta(Puerto(), "127.0.0.3");
        QVERIFY(cuarta.EsperaCierre());
        QVERIFY(Logueado("Conexión rechazada por tope de 3 conexiones: 127.0.0.3:"));
        QCOMPARE(rec->servidor->WSocketServer1.Cuenta(), 3);
        QCOMPARE(rec->servidor->WSocketServer1.ConexionesDe("127.0.0.1"), 2);
        a.reset();
        QTRY_COMPARE(rec->servidor->WSocketServer1.Cuenta(), 2);
        ClienteTcp luego(Puerto());
        luego.Envia(PollSIA());
        QCOMPARE(luego.Lee(AckEsperado("0001", "1234").size()), AckEsperado("0001", "1234"));
        otra.Envia(PollSIA("0002"));
        QCOMPARE(otra.Lee(AckEsperado("0002", "1234").size()), AckEsperado("0002", "1234"));
    }

    // Whatever a handler throws is caught and logged; the connection stays and is answered.
    void excepcionEnElManejador_data() {
        QTest::addColumn<bool>("estandar");
        QTest::newRow("std::exception") << true;
        QTest::newRow("otra") << false;
    }
    void excepcionEnElManejador() {
        QFETCH(bool, estandar);
        Arranca();
        // Registering the communicator throws: from inside the frame's handling.
        struct EnlaceQueFalla : EnlaceComunicadores {
            bool estandar = true;
            // Replaces the server's Enlace so that registering the communicator on each poll
            // throws, either a std::runtime_error or an int.
            void RegistraCliente(const QString&, const QString&, const QString&, const QString&, int, qint32) override {
                if (estandar)
                    throw std::runtime_error("registro roto");
                throw 42;
            }
            void DesactivaCliente(qint32, const QString&, int) override {}
        };
        // Static so it outlives the test body; the receiver still points to it until cleanup
        // destroys it.
        static EnlaceQueFalla enlace;
        // Set on each data row, because both rows share the one static object.
        enlace.estandar = estandar;
        rec->servidor->Enlace = &enlace;
        ClienteTcp c(Puerto());
        c.Envia(PollSIA("0001"));
        QCOMPARE(c.Lee(AckEsperado("0001", "1234").size()), AckEsperado("0001", "1234"));
        c.Envia(PollSIA("0002"));
        QCOMPARE(c.Lee(AckEsperado("0002", "1234").size()), AckEsperado("0002", "1234"));
        QVERIFY(!c.cerrado);
        // A std::exception is logged with its what() text; anything else is logged as "excepción
        // desconocida". The polls are answered either way.
        QVERIFY(Logueado(QString("Error procesando mensaje de 127.0.0.1: ") +
                         (estandar ? "registro roto" : "excepción desconocida") + " Protocolo: SIA Cuenta: 1234"));
    }

    // Junk on a proven connection: 20 lines per window, then one summary when the window closes.
    // Junk connections from one address: a few close lines per window, then one summary.
    void conexionesFueraDeProtocoloLimitadas() {
        // relojPrueba lets the test close the one-second log window itself.
        Arranca(0, {}, relojPrueba);
        // Twelve junk connections from one address, each closed on its first line.
        for (int i = 0; i < 12; ++i) {
            ClienteTcp c(Puerto());
            c.Envia("basura\r");
            QVERIFY(c.EsperaCierre());
        }
        rec->log.VaciaLogPendiente();
        // Only LOG_RAFAGA_FUENTE close lines are written in the window. The summary below reports
        // all 12, and the 7 "sin detalle" are those without a line.
        QCOMPARE(lineas.filter("Conexión fuera de protocolo cerrada: 127.0.0.1 (comando no reconocido)").size(),
                 RegistroLog::LOG_RAFAGA_FUENTE);
        // Advancing the clock one second and running the inactivity timer closes the window and
        // writes the summary.
        relojPrueba.avanzaMs(1000);
        rec->TimInactividadTimer();
        rec->log.VaciaLogPendiente();
        QVERIFY(Logueado("Conexiones fuera de protocolo cerradas: 12 en el último segundo (7 sin detalle)"));
    }

    void fueraDeProtocoloLimitado() {
        Arranca(0, {}, relojPrueba);
        ClienteTcp c(Puerto());
        c.Envia(PollSIA());
        c.Lee(AckEsperado("0001", "1234").size());
        auto* t = Conexion(1);
        const QString linea("Mensaje fuera de protocolo ignorado de 127.0.0.1 (comando no reconocido)");
        // Counts a junk message whether its line was delivered, is still pending in the log or was
        // hidden in FueraOcultas, so the total grows by exactly one per message.
        const auto vistas = [&] { return lineas.filter(linea).size() + rec->log.Pendientes().filter(linea).size() + t->*CampoConexion::FueraOcultas; };
        for (int i = 1; i <= 30; ++i) {
            c.Envia("basura\r");
            // QTRY waits until the receiver has handled each message before the next one is sent.
            QTRY_COMPARE(vistas(), i);
        }
        rec->log.VaciaLogPendiente();
        QCOMPARE(lineas.filter("Mensaje fuera de protocolo ignorado de 127.0.0.1 (comando no reconocido)").size(), 20);
        relojPrueba.avanzaMs(1000);
        rec->TimInactividadTimer();
        rec->log.VaciaLogPendiente();
        const QStringList resumen = lineas.filter("Mensajes fuera de protocolo ignorados de 127.0.0.1: ");
        QCOMPARE(resumen.size(), 1);
        const auto m = QRegularExpression(": (\\d+) en el último segundo \\((\\d+) sin detalle\\) Protocolo: SIA").match(resumen[0]);
        QVERIFY2(m.hasMatch(), qPrintable(resumen[0]));
        QVERIFY(m.captured(2).toInt() > 0);
        // The summary counts the 20 logged messages plus the hidden ones, tagged with the
        // protocol. The connection stays open.
        QCOMPARE(m.captured(1).toInt(), 20 + m.captured(2).toInt());
        QVERIFY(!c.cerrado);
    }

    // With the descriptor table full but for the reserve, a communicator is turned away at once
    // and the monitoring software still gets in.
    void reservaDeDescriptores() {
        Arranca();
        rlimit antes{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &antes) == 0);
        // dup returns the lowest free descriptor, and the new limit is counted from it.
        const int libre = ::dup(0);
        ::close(libre);
        // Each communicator below takes two descriptors here: ours and the accepted one.
        rlimit bajo = antes;
        // The limit is the lowest free descriptor plus the reserve plus 4. That leaves room for
        // two clients at two descriptors each, with the reserve left free.
        bajo.rlim_cur = rlim_t(libre + ServidorComunicadores::RESERVA_DESCRIPTORES + 4);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &bajo) == 0);
        // Restores the old limit when the test leaves, even after a failed QVERIFY, so later tests
        // get the full table.
        struct Restaura {
            rlimit l;
            ~Restaura() { setrlimit(RLIMIT_NOFILE, &l); }
        } restaura{antes};
        ClienteTcp a(Puerto()), b(Puerto());
        Conexion(2);
        // A third client would reach into the reserve, so it is closed at once.
        ClienteTcp sobra(Puerto());
        QVERIFY(sobra.EsperaCierre());
        QVERIFY(Logueado("Conexión rechazada por falta de descriptores: 127.0.0.1:"));
        QCOMPARE(rec->servidor->WSocketServer1.Cuenta(), 2);
        a.Envia(PollSIA());
        QCOMPARE(a.Lee(AckEsperado("0001", "1234").size()), AckEsperado("0001", "1234"));
        // The monitoring listener still accepts a connection, using the reserve.
        ClienteTcp sg(rec->surgard->PuertoLocal());
        QVERIFY(sg.conectado);
        QTRY_COMPARE(rec->surgard->WSSurgard.Cuenta(), 1);
        QVERIFY(!sg.EsperaCierre(300));
    }

    // Listening addresses: numbers, or host names the system resolves.
    void direccionDeEscucha_data() {
        QTest::addColumn<QString>("direccion");
        QTest::addColumn<bool>("escucha");
        QTest::newRow("número") << "127.0.0.1" << true;
        QTest::newRow("localhost") << "localhost" << true;
        // A name under .invalid does not resolve. The listen fails, and the error names the
        // address.
        QTest::newRow("nombre inexistente") << "no-existe.invalid" << false;
    }
    void direccionDeEscucha() {
        QFETCH(QString, direccion);
        QFETCH(bool, escucha);
        Escucha e;
        // Port "0" lets the system choose a free port.
        const QString error = e.Inicia(direccion, "0", 5);
        QCOMPARE(e.Escuchando(), escucha);
        if (!escucha) {
            QVERIFY2(error.startsWith("dirección no válida (" + direccion + "): "), qPrintable(error));
            return;
        }
        QCOMPARE(error, QString());
        ClienteTcp c(e.PuertoLocal());
        QVERIFY(c.conectado);
    }

    // The server is built alone, without a receiver; only its counter is used.
    void contadorDeMensajes() {
        RelojManual reloj;
        Configuracion cfg;
        RegistroLog log(reloj);
        ServidorComunicadores s(cfg, log, reloj);
        // After 9999 the counter gives 10000, then starts again at 1.
        s.contador = 9999;
        QCOMPARE(s.SiguienteContador(), 10000);
        QCOMPARE(s.SiguienteContador(), 1);
    }
};

QTEST_GUILESS_MAIN(TstServidor)
#include "tst_servidor.moc"
