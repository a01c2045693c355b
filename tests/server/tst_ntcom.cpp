/*
 * Runs a whole receiver through ReceptorPrueba and talks NTCOM to it over TCP with ClienteTcp.
 * Each test then checks the bytes returned, the log lines, the Eventos and Cuentas tables and the
 * accepted connection's own fields. init() builds a new receiver and cleanup() drops it, so no
 * connection, log line or row carries over from one test to the next. Expected answers are built
 * with the receiver's test clock r->reloj so they match byte for byte. Each call to
 * ReceptorPrueba::Pregunta is given the size of the answer it should read back.
 */
#include <QtTest>

#include "CampoConexion.h"

#include <QSqlQuery>

#include "ReceptorPrueba.h"
#include "ntcom/NtcomFormato.h"
#include "store/BaseDatos.h"
#include "store/RegistroComunicadores.h"
#include "store/ColaEventos.h"

// NTCOM communicators over real sockets: answers, queued events, registration, identity.
class TstNtcom : public QObject {
    Q_OBJECT
    std::unique_ptr<ReceptorPrueba> r;

    // Appends the closing "|!" and lets ConstruyeTramaNTCOM add the CRC, so every frame built here
    // has a valid checksum unless a test alters it.
    static QByteArray Trama(const QByteArray& cuerpo) { return ConstruyeTramaNTCOM(QString::fromLatin1(cuerpo + "|!")); }
    // The current time of the test clock, in the hex form the answers carry. Answers are compared
    // byte for byte, so this clock must be the one the receiver uses.
    QString Tiempo() { return NTCOM_UnixTimeHex(r->reloj.ahora()); }
    QByteArray Acuse(const QByteArray& ide, const QByteArray& seq) {
        return RespuestaEventoNTCOM(QString::fromLatin1(ide), Tiempo(), QString::fromLatin1(seq));
    }
    QByteArray Simple(const QByteArray& ide) { return RespuestaSimpleNTCOM(QString::fromLatin1(ide), Tiempo()); }
    // Runs one query on the receiver's own database connection and returns the first column of the
    // first row. It returns an invalid QVariant if the query fails or finds no row, which reads as
    // "" through toString() and 0 through toInt().
    QVariant Valor(const QString& sql) {
        QSqlQuery q(r->rec->bd->Conexion());
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }

private slots:
    // Each test starts from a new, started receiver.
    void init() {
        r = std::make_unique<ReceptorPrueba>();
        r->Arranca();
    }
    void cleanup() { r.reset(); }

    // The event of the frame format's example: logged, queued, answered, registered, identity taken.
    void eventoCompleto() {
        ClienteTcp c(r->Puerto());
        const QByteArray evento = "ide=001122AABBCC|04=0457|06=0012|05=0457181130010036|!3CE9";
        // The frame already carries its CRC and is sent as written. The reply must be the
        // acknowledgement echoing sequence 0012.
        QCOMPARE(ReceptorPrueba::Pregunta(c, evento, Acuse("001122AABBCC", "0012").size()),
                 Acuse("001122AABBCC", "0012"));
        // The bracketed number counts the frames received, so it is 1 here. The time after the
        // summary comes from the test clock.
        QVERIFY(r->Logueado("[1] NTCOM ide=001122AABBCC 0457 1130 01 003  12/01/2024 03:44:35 pm"));
        QVERIFY(r->Logueado("Evento: 0457  E130 P01 Z003  Receptora: 01  NTCOM S:001122AABBCC  [por enviar: 1]"));
        QSqlQuery q(r->rec->bd->Conexion());
        // Ten columns in a fixed order, read back as strings below.
        QVERIFY(q.exec("SELECT Protocolo, Cuenta, Serie, IP, Calificador, Evento, Particion, Zona, Trama, Prioridad "
                       "FROM Eventos"));
        QVERIFY(q.next());
        QStringList fila;
        for (int i = 0; i < 10; ++i)
            fila << q.value(i).toString();
        // The Contact ID 0457181130010036 is split into account 0457, qualifier 1, event 130,
        // partition 01 and zone 003. The raw 05 value is kept in Trama, and IP is the loopback
        // peer.
        QCOMPARE(fila, QStringList({"NTCOM", "0457", "001122AABBCC", "127.0.0.1", "1", "130", "01", "003",
                                    "0457181130010036", "0"}));
        // The communicator is registered once, under its protocol, serial and account, and marked
        // active.
        QCOMPARE(Valor("SELECT Protocolo||'|'||Serie||'|'||Cuenta||'|'||Activo FROM Cuentas").toString(),
                 QString("NTCOM|001122AABBCC|0457|SI"));
        TClientConnection* t = r->Conexion(1);
        // CampoConexion holds pointers to TClientConnection members, read here through ->*.
        QVERIFY(t->*CampoConexion::ProtocoloValidado);
        QCOMPARE(t->*CampoConexion::Protocolo, QString("NTCOM"));
        QCOMPARE(t->*CampoConexion::Serie, QString("001122AABBCC"));
        QCOMPARE(t->*CampoConexion::Cuenta, QString("0457"));
        // The identity map keys this connection as "NTCOM|" followed by the serial.
        QCOMPARE(r->rec->servidor->identidades.Mapa().value("NTCOM|001122AABBCC"), t);
    }

    // Every other kind, one after the other on one connection: answers and what each one changes.
    void otrosTipos() {
        // Every frame below shares one connection, so the frame counter in the log reaches 8 at
        // the panel state and 10 at the unknown kind.
        ClienteTcp c(r->Puerto());
        const QByteArray ide = "00AA";
        // The E/S frame must emit this signal exactly once, carrying the ide and the decoded
        // state.
        QSignalSpy io(&r->rec->servidor->NTCOM, &ManejadorNTCOM::ActualizaIONTCOM);
        QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AA|06=0007|11=E1:D1"), Acuse(ide, "0007").size()),
                 Acuse(ide, "0007"));
        QCOMPARE(io.size(), 1);
        QCOMPARE(io.first().at(0).toString(), QString("00AA"));
        // Only E1 appeared in the value, so S1 stays at -1.
        QCOMPARE(io.first().at(1).value<EstadoIONTCOM>().E1, 1);
        QCOMPARE(io.first().at(1).value<EstadoIONTCOM>().S1, -1);
        // A command answer 16=1A leaves the next sequence, 1B, in CSR_sec.
        QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AA|16=1A"), Simple(ide).size()), Simple(ide));
        QCOMPARE(r->rec->servidor->NTCOM.CSR_sec, QString("1B"));
        // G1 is not hex. The frame is still answered, CSR_sec keeps 1B, and a line names the bad
        // value.
        QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AA|16=G1"), Simple(ide).size()), Simple(ide));
        QCOMPARE(r->rec->servidor->NTCOM.CSR_sec, QString("1B")); // junk is never stored
        QVERIFY(r->Logueado("NTCOM: secuencia CSR no válida <G1>"));
        // One or two hex digits, either case; anything else leaves the sequence as it was.
        const QList<std::pair<QByteArray, QString>> secuencias = {{"ff", "00"}, {"123", "00"}, {"", "00"}, {"7", "08"}};
        // Each pair is a value and the CSR_sec expected after it. ff wraps to 00. 123 and the
        // empty value are refused and leave 00. The single digit 7 is accepted and gives the
        // two-digit 08.
        for (const auto& [valor, queda] : secuencias) {
            QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AA|16=" + valor), Simple(ide).size()), Simple(ide));
            QCOMPARE(r->rec->servidor->NTCOM.CSR_sec, queda);
        }
        // The panel-state summary carries frame number 8.
        QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AA|18=LISTO"), Simple(ide).size()), Simple(ide));
        QVERIFY(r->Logueado("[8] Estado panel ide=00AA 18=LISTO  "));
        QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AA|03"), Simple(ide).size()), Simple(ide));
        QVERIFY(r->Lineas("Pool ide=").isEmpty()); // life tests not shown
        // An unknown kind gets no bytes back within the wait. It leaves two lines: its summary and
        // the reason it was not answered.
        c.Envia(Trama("ide=00AA|09=1"));
        QCOMPARE(c.LeeDurante(200), QByteArray());
        QVERIFY(r->Logueado("[10] NTCOM ide=00AA (tipo no reconocido)  "));
        QVERIFY(r->Logueado("[10] Mensaje NTCOM sin respuesta (tipo no reconocido)"));
        // None of these kinds queues an event, and the unknown frame does not close the
        // connection.
        QCOMPARE(r->rec->cola->ContarEventosPendientes(), 0);
        QVERIFY(!c.cerrado);
    }

    // An event that could not be stored is not acknowledged. The connection stays.
    void eventoSinRespuesta_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<bool>("sinBase");
        QTest::addColumn<QString>("linea");
        QTest::newRow("sin base") << Trama("ide=00AB|04=0457|05=0457181130010036") << true
                                  << "Evento NTCOM NO confirmado al equipo (no se pudo guardar en la cola): "
                                     "0457181130010036  NTCOM S:00AB  127.0.0.1";
    }
    void eventoSinRespuesta() {
        QFETCH(QByteArray, trama);
        QFETCH(bool, sinBase);
        QFETCH(QString, linea);
        // Restarts the receiver over a database file filled with junk. The receiver then starts
        // with BDClientesOK false and cannot queue.
        if (sinBase) {
            r->Detiene();
            QFile basura(r->dir.filePath("Kestavo.db"));
            QVERIFY(basura.open(QIODevice::WriteOnly));
            basura.write(QByteArray(4096, 'x'));
            basura.close();
            r->Arranca();
            QVERIFY(!r->rec->bd->BDClientesOK);
        }
        ClienteTcp c(r->Puerto());
        c.Envia(trama);
        // The event could not be stored, so no acknowledgement comes back.
        QCOMPARE(c.LeeDurante(200), QByteArray());
        QVERIFY(r->Logueado(linea));
        QCOMPARE(r->rec->cola->ContarEventosPendientes(), 0);
        // A poll on the same connection is still answered.
        QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AB|03"), Simple("00AB").size()), Simple("00AB"));
        if (!sinBase)
            QCOMPARE(Valor("SELECT COUNT(*) FROM Cuentas WHERE Serie='00AB'").toInt(), 1);
    }

    // A malformed Contact ID is acknowledged, so the communicator moves on, and never queued: one
    // line with its raw text per frame, under the refusals' budget.
    void cidMalFormado_data() {
        // linea is the whole expected log line: the fixed prefix plus the raw frame text.
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<QByteArray>("seq");
        QTest::addColumn<QString>("linea");
        const QString inicio = "[1] Evento NTCOM descartado (Contact ID no válido), respondido sin encolar: <";
        // A 05 value of only two characters is still acknowledged with its sequence 0031.
        QTest::newRow("05 corto") << Trama("ide=00AB|04=12|06=0031|05=12") << QByteArray("0031")
                                  << inicio + "ide=00AB|04=12|06=0031|05=12|!";
        QTest::newRow("05 no hex") << Trama("ide=00AB|06=0032|05=04X7181130010036") << QByteArray("0032")
                                   << inicio + "ide=00AB|06=0032|05=04X7181130010036|!";
        // Control bytes inside 05 are logged as <1B> and <9B>. The literal is split after \x9b so
        // the digits that follow are not read into the hex escape. With no 06, the acknowledgement
        // is built with an empty sequence.
        QTest::newRow("controles, sin secuencia") << Trama("ide=00AB|05=0457\x1b[2J\x9b" "30010036") << QByteArray()
                                                  << inicio + "ide=00AB|05=0457<1B>[2J<9B>30010036|!";
    }
    void cidMalFormado() {
        QFETCH(QByteArray, trama);
        QFETCH(QByteArray, seq);
        QFETCH(QString, linea);
        ClienteTcp c(r->Puerto());
        // The malformed event gets the same acknowledgement a good one would.
        QCOMPARE(ReceptorPrueba::Pregunta(c, trama, Acuse("00AB", seq).size()), Acuse("00AB", seq));
        QVERIFY(r->Logueado(linea));
        // Frame 1 leaves only the discard line, with no separate summary line.
        QCOMPARE(r->Lineas("[1] ").size(), 1);
        QCOMPARE(r->rec->cola->ContarEventosPendientes(), 0);
        // The refusal is counted under NTCOM and cid_no_valido, once so far.
        const auto it = r->rec->servidor->Tramas.Rechazadas().find({QStringLiteral("NTCOM"), "cid_no_valido"});
        QVERIFY(it != r->rec->servidor->Tramas.Rechazadas().end());
        QCOMPARE(it->second, 1u);

        // Sent over and over: every copy answered, a few lines and one summary.
        for (int i = 0; i < 30; ++i)
            QCOMPARE(ReceptorPrueba::Pregunta(c, trama, Acuse("00AB", seq).size()), Acuse("00AB", seq));
        // Moving the clock past the one-second window and running the inactivity timer writes the
        // summary of rejected frames.
        r->reloj.avanzaMs(1500);
        r->rec->TimInactividadTimer();
        // Of the 31 copies, at most LOG_RAFAGA_FUENTE get a discard line; the rest are only
        // counted in the summary.
        QVERIFY(r->Lineas("Evento NTCOM descartado").size() <= RegistroLog::LOG_RAFAGA_FUENTE);
        QVERIFY(r->Logueado("Tramas rechazadas: "));
        QCOMPARE(r->rec->cola->ContarEventosPendientes(), 0);
        QVERIFY(!c.cerrado);
    }

    // Out of protocol: closed before proving itself, ignored after.
    void fueraDeProtocolo() {
        ClienteTcp nueva(r->Puerto());
        // 21 characters is over the ide limit. As the first frame, it closes the connection with
        // nothing sent back.
        nueva.Envia(Trama("ide=" + QByteArray(21, '7') + "|03"));
        QVERIFY(nueva.EsperaCierre());
        QVERIFY(nueva.recibido.isEmpty());
        QVERIFY(r->Logueado("Conexión fuera de protocolo cerrada: 127.0.0.1 (identificador o cuenta NTCOM no válidos) <"));

        // Once a valid poll has proven the connection, a frame with a broken CRC is only logged
        // and ignored.
        ClienteTcp probada(r->Puerto());
        QCOMPARE(ReceptorPrueba::Pregunta(probada, Trama("ide=00AC|03"), Simple("00AC").size()), Simple("00AC"));
        QByteArray mala = Trama("ide=00AC|03");
        // Flips the last CRC character between '0' and '1', which always changes it.
        mala[mala.size() - 1] = mala.endsWith('0') ? '1' : '0';
        probada.Envia(mala);
        QCOMPARE(probada.LeeDurante(200), QByteArray());
        QVERIFY(!probada.cerrado);
        QVERIFY(r->Logueado("Mensaje fuera de protocolo ignorado de 127.0.0.1 (mensaje NTCOM no válido (CRC)) "
                            "Protocolo: NTCOM Serie: 00AC <"));
    }

    // Activo follows the connection, through the sweep's flush; what waits in memory is written at exit.
    void activoSigueLaConexion() {
        // Reads Activo for serial 00AE. An empty string means no such row.
        auto Activo = [this] { return Valor("SELECT Activo FROM Cuentas WHERE Serie='00AE'").toString(); };
        {
            ClienteTcp c(r->Puerto());
            QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AE|03"), Simple("00AE").size()), Simple("00AE"));
            // Runs the sweep by hand so the pending SI is written before it is read.
            r->rec->TimInactividadTimer();
            QCOMPARE(Activo(), QString("SI"));
            // Ten seconds later a second poll moves the last communication time kept in memory.
            r->reloj.avanzaMs(10000);
            QCOMPARE(ReceptorPrueba::Pregunta(c, Trama("ide=00AE|03"), Simple("00AE").size()), Simple("00AE"));
        }
        // Leaving the block closed the client. The test waits until the server has dropped the
        // connection too.
        QTRY_VERIFY(r->rec->servidor->WSocketServer1.Cuenta() == 0);
        r->rec->TimInactividadTimer();
        // The next sweep writes NO once the connection is gone.
        QCOMPARE(Activo(), QString("NO"));
        const QString ultima = r->reloj.ahora().toString("HH:mm:ss");
        // The latest HoraCom is not in the table while the receiver runs.
        QVERIFY(Valor("SELECT HoraCom FROM Cuentas WHERE Serie='00AE'").toString() != ultima);
        // Stopping the receiver writes what waited in memory. The file is then read through a
        // separate connection name.
        r->Detiene();
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "comprueba");
        db.setDatabaseName(r->dir.filePath("Kestavo.db"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT HoraCom FROM Cuentas WHERE Serie='00AE'") && q.next());
        QCOMPARE(q.value(0).toString(), ultima);
    }

    // A second connection of the same communicator closes the first; no serial never replaces.
    void segundaConexionCierraLaPrimera() {
        // Both connections send the same ide, so the newer one takes the identity and the older
        // one is closed.
        ClienteTcp vieja(r->Puerto());
        QCOMPARE(ReceptorPrueba::Pregunta(vieja, Trama("ide=00AD|03"), Simple("00AD").size()), Simple("00AD"));
        ClienteTcp nueva(r->Puerto());
        QCOMPARE(ReceptorPrueba::Pregunta(nueva, Trama("ide=00AD|03"), Simple("00AD").size()), Simple("00AD"));
        QVERIFY(vieja.EsperaCierre());
        QVERIFY(!nueva.cerrado);
        QVERIFY(r->Logueado("Conexión reemplazada, se cierra la anterior: 127.0.0.1 Protocolo: NTCOM Serie: 00AD ["));

        // Two connections with an empty ide: neither closes the other, and no Cuentas row is
        // written for an empty serial.
        ClienteTcp sinSerie1(r->Puerto());
        ClienteTcp sinSerie2(r->Puerto());
        QCOMPARE(ReceptorPrueba::Pregunta(sinSerie1, Trama("ide=|03"), Simple("").size()), Simple(""));
        QCOMPARE(ReceptorPrueba::Pregunta(sinSerie2, Trama("ide=|03"), Simple("").size()), Simple(""));
        QVERIFY(!sinSerie1.EsperaCierre(200));
        QCOMPARE(Valor("SELECT COUNT(*) FROM Cuentas WHERE Serie=''").toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TstNtcom)
#include "tst_ntcom.moc"
