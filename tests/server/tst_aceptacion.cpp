#include <QtTest>

#include "CampoConexion.h"

#include <QSqlDriver>
#include <sqlite3.h>
#include <sys/socket.h>

#include "CifradoPrueba.h"
#include "ClienteTcp.h"
#include "ReceptorPrueba.h"
#include "TramasPrueba.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"

namespace {

// Watches the receiver's own commits: at each one, whether any answer byte has already reached
// a client, and optionally turns the commit into a rollback.
struct VigilaCommits {
    QList<int> clientes;  // client descriptors to look at
    int commits = 0;
    int respuestasAntes = 0; // commits that found answer bytes already on a client
    bool falla = false;

    static int Gancho(void* p) {
        auto* v = static_cast<VigilaCommits*>(p);
        ++v->commits;
        char b;
        for (int fd : v->clientes)
            if (::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                ++v->respuestasAntes;
        return v->falla ? 1 : 0;
    }
};

sqlite3* Manija(BaseDatos& bd) {
    const QVariant v = bd.Conexion().driver()->handle();
    return v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3* const*>(v.data()) : nullptr;
}

int Pendientes(ReceptorPrueba& r) {
    return r.rec->bd->Escalar("SELECT COUNT(*) FROM Eventos WHERE Enviado=0").toInt();
}

quint64 Contador(const ContadoresTramas::Mapa& m, std::string_view clave) {
    const auto it = m.find({QStringLiteral("SIA"), clave});
    return it == m.end() ? quint64(0) : it->second;
}

const QByteArray kClave1234 = "000102030405060708090A0B0C0D0E0F";

void EscribeClaves(ReceptorPrueba& r) {
    QFile claves(r.dir.filePath("Kestavo.claves"));
    QVERIFY(claves.open(QIODevice::WriteOnly));
    claves.write("1234=" + kClave1234 + "\n");
    claves.close();
    QVERIFY(claves.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

// An event encrypted with 1234's key, stamped with the receiver's clock.
QByteArray Cifrada(ReceptorPrueba& r, const QByteArray& seq, const QByteArray& datos) {
    const QByteArray hora = r.reloj.ahora().toUTC().toString("'_'HH:mm:ss,MM-dd-yyyy").toLatin1();
    return TramaSIA("\"*ADM-CID\"" + seq + "L0#1234[" + CifraDC09(kClave1234, datos + "]" + hora));
}

// The kind of a SIA answer ("ACK", "*ACK", "DUH", ...), read from a whole answer frame.
QByteArray Clase(const QByteArray& respuesta) {
    const qsizetype fin = respuesta.indexOf('"', 10);
    return respuesta.size() > 10 && fin > 10 ? respuesta.mid(10, fin - 10) : respuesta;
}

// One answer frame, LF to CR.
QByteArray LeeRespuesta(ClienteTcp& c) {
    QByteArray r;
    while (!r.endsWith('\r')) {
        const QByteArray b = c.Lee(1);
        if (b.isEmpty())
            break;
        r += b;
    }
    return r;
}

}  // namespace

// The accept path every protocol shares: answers only after their events are on disk, one
// transaction per turn of the loop, and only an acknowledged frame proves a connection.
class TstAceptacion : public QObject {
    Q_OBJECT
    std::unique_ptr<ReceptorPrueba> r;
    VigilaCommits vigila;

private slots:
    void init() {
        r = std::make_unique<ReceptorPrueba>();
        vigila = VigilaCommits();
    }
    void cleanup() {
        if (r && r->rec && r->rec->bd->BDClientesOK)
            sqlite3_commit_hook(Manija(*r->rec->bd), nullptr, nullptr);
        r.reset();
    }

    // Frames from several connections that arrive together are stored in one commit, and no
    // answer leaves before it; every frame is answered and every event kept.
    void respuestasTrasUnSoloCommit() {
        r->Arranca();
        sqlite3* h = Manija(*r->rec->bd);
        QVERIFY(h);
        sqlite3_commit_hook(h, &VigilaCommits::Gancho, &vigila);

        std::vector<std::unique_ptr<ClienteTcp>> clientes;
        for (int i = 0; i < 3; ++i) {
            clientes.push_back(std::make_unique<ClienteTcp>(r->Puerto()));
            vigila.clientes << clientes.back()->fd;
        }
        r->Gira(100); // accepted, nothing read yet
        QCOMPARE(vigila.commits, 0);
        for (int i = 0; i < 3; ++i) {
            const QByteArray cuenta = QByteArray::number(1001 + i);
            QByteArray segmento;
            for (int k = 1; k <= 4; ++k)
                segmento += EventoSIA(QByteArray::number(k).rightJustified(4, '0'), cuenta,
                                      "1130 01 00" + QByteArray::number(k));
            clientes[i]->Envia(segmento);
        }
        for (int i = 0; i < 3; ++i) {
            const QByteArray cuenta = QByteArray::number(1001 + i);
            QByteArray esperado;
            for (int k = 1; k <= 4; ++k)
                esperado += AckEsperado(QByteArray::number(k).rightJustified(4, '0'), cuenta);
            QCOMPARE(clientes[i]->Lee(esperado.size()), esperado);
        }
        QCOMPARE(vigila.respuestasAntes, 0);
        QCOMPARE(vigila.commits, 1);
        QCOMPARE(Pendientes(*r), 12);
    }

    // A commit that fails sends no answer and keeps nothing; the panel's retry is then taken.
    void commitFallidoNoResponde() {
        r->Arranca();
        ClienteTcp c(r->Puerto());
        sqlite3_commit_hook(Manija(*r->rec->bd), &VigilaCommits::Gancho, &vigila);
        vigila.clientes << c.fd;
        vigila.falla = true;
        c.Envia(EventoSIA("0007", "2768") + PollSIA("0008", "2768"));
        QTRY_VERIFY(r->Logueado("Evento SIA NO confirmado al equipo (no se pudo guardar en la cola): 2768  E130 P01 Z001  127.0.0.1"));
        // The poll after it is still answered: it acknowledges nothing that was lost.
        QCOMPARE(c.Lee(AckEsperado("0008", "2768").size()), AckEsperado("0008", "2768"));
        QCOMPARE(c.LeeDurante(100), QByteArray());
        QCOMPARE(vigila.respuestasAntes, 0);
        QCOMPARE(Pendientes(*r), 0);
        QCOMPARE(r->rec->cola->EventosPendientes, 0);
        // Counted as not stored, never as accepted.
        const ContadoresTramas& t = r->rec->servidor->Tramas;
        QCOMPARE(Contador(t.Rechazadas(), "no_guardado"), 1u);
        QCOMPARE(Contador(t.Aceptadas(), "evento"), 0u);
        QCOMPARE(Contador(t.Aceptadas(), "prueba_vida"), 1u);
        QCOMPARE(r->rec->cola->Guardados, 0u);
        QCOMPARE(r->rec->cola->NoGuardados, 1u);

        vigila.falla = false;
        c.Envia(EventoSIA("0007", "2768"));
        QCOMPARE(c.Lee(AckEsperado("0007", "2768").size()), AckEsperado("0007", "2768"));
        QCOMPARE(Pendientes(*r), 1);
        QCOMPARE(Contador(t.Aceptadas(), "evento"), 1u);
        QCOMPARE(Contador(t.Rechazadas(), "no_guardado"), 1u);
        QCOMPARE(r->rec->cola->Guardados, 1u);
    }

    // A key means the account must encrypt: plain frames in either grammar, and an encrypted
    // frame that files under an account without a key, are answered DUH and store nothing.
    // SoloCifrado asks it of every account.
    void claveExigeCifrado_data() {
        QTest::addColumn<bool>("soloCifrado");
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<QByteArray>("clase");
        QTest::addColumn<int>("guardados");
        QTest::newRow("fija") << false << EventoSIA("0001", "1234") << QByteArray("DUH") << 0;
        QTest::newRow("estandar") << false << TramaSIA("\"ADM-CID\"0002L1#1234[#1234|1130 01 001]")
                                  << QByteArray("DUH") << 0;
        QTest::newRow("poll") << false << PollSIA("0003", "1234") << QByteArray("DUH") << 0;
        QTest::newRow("cifrada de otra cuenta") << false << QByteArray("9999") << QByteArray("*DUH") << 0;
        QTest::newRow("cifrada") << false << QByteArray("1234") << QByteArray("*ACK") << 1;
        QTest::newRow("sin clave") << false << EventoSIA("0004", "2222") << QByteArray("ACK") << 1;
        QTest::newRow("sin clave, solo cifrado") << true << EventoSIA("0004", "2222")
                                                 << QByteArray("DUH") << 0;
        QTest::newRow("cifrada, solo cifrado") << true << QByteArray("1234")
                                               << QByteArray("*ACK") << 1;
    }
    void claveExigeCifrado() {
        QFETCH(bool, soloCifrado);
        QFETCH(QByteArray, trama);
        QFETCH(QByteArray, clase);
        QFETCH(int, guardados);
        EscribeClaves(*r);
        if (soloCifrado) {
            QFile ini(r->dir.filePath("Kestavo.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=0\nSoloCifrado=1\n[SURGARD]\nServidor=127.0.0.1\nPuerto=0\n"
                      "[WEB]\nPuerto=0\n");
        }
        r->Arranca();
        QCOMPARE(r->rec->cfg.SoloCifrado, soloCifrado);
        if (trama.size() == 4) // an account: the encrypted event filed under it
            trama = Cifrada(*r, "0005", "#" + trama + "|1130 01 001");
        ClienteTcp c(r->Puerto());
        c.Envia(trama);
        QCOMPARE(Clase(LeeRespuesta(c)), clase);
        QCOMPARE(Pendientes(*r), guardados);
        if (guardados == 0)
            QVERIFY(!r->Lineas("SIA DC-09 respondido DUH (").isEmpty());
    }

    // A frame sent again (its ACK was lost, or it is replayed) is answered every time and
    // stored once: across connections, within one turn, and until its memory lapses.
    void repetidaSeGuardaUnaVez_data() {
        QTest::addColumn<bool>("cifrada");
        QTest::newRow("plana") << false;
        QTest::newRow("cifrada") << true;
    }
    void repetidaSeGuardaUnaVez() {
        QFETCH(bool, cifrada);
        EscribeClaves(*r);
        r->Arranca();
        const QByteArray trama = cifrada ? Cifrada(*r, "0007", "#1234|1130 01 009") : EventoSIA("0007", "2222");
        const QByteArray clase = cifrada ? "*ACK" : "ACK";
        for (int i = 0; i < 3; ++i) {
            ClienteTcp c(r->Puerto());
            c.Envia(trama);
            QCOMPARE(Clase(LeeRespuesta(c)), clase);
        }
        QCOMPARE(Pendientes(*r), 1);
        const ContadoresTramas& t = r->rec->servidor->Tramas;
        QCOMPARE(Contador(t.Aceptadas(), "evento"), 1u);
        QCOMPARE(Contador(t.Aceptadas(), "repetida"), 2u);
        QCOMPARE(r->Lineas("(repetida: ya guardada, se responde sin guardarla otra vez)").size(), 2);
        QCOMPARE(r->Lineas("Evento: ").size(), 1);

        // Twice in one segment: both answered after the one commit, one stored.
        ClienteTcp c(r->Puerto());
        const QByteArray otra = cifrada ? Cifrada(*r, "0008", "#1234|1130 01 010") : EventoSIA("0008", "2222");
        c.Envia(otra + otra);
        QCOMPARE(Clase(LeeRespuesta(c)), clase);
        QCOMPARE(Clase(LeeRespuesta(c)), clase);
        QCOMPARE(Pendientes(*r), 2);
        QCOMPARE(Contador(t.Aceptadas(), "repetida"), 3u);

        // Once its memory lapses the same frame is new again (a plain one: an encrypted one is
        // out of its time window by then).
        if (!cifrada) {
            r->reloj.avanzaMs(TramasRecientes::VIGENCIA_MS - 1000);
            c.Envia(trama);
            QCOMPARE(Clase(LeeRespuesta(c)), clase);
            QCOMPARE(Pendientes(*r), 2);
            r->reloj.avanzaMs(1000);
            c.Envia(trama);
            QCOMPARE(Clase(LeeRespuesta(c)), clase);
            QCOMPARE(Pendientes(*r), 3);
        }
    }

    // A frame whose commit failed is not remembered, nor is its copy in the same turn: neither is
    // answered, and the retry is stored.
    void repetidaDeUnCommitFallido() {
        r->Arranca();
        ClienteTcp c(r->Puerto());
        sqlite3_commit_hook(Manija(*r->rec->bd), &VigilaCommits::Gancho, &vigila);
        vigila.falla = true;
        c.Envia(EventoSIA("0009", "2768") + EventoSIA("0009", "2768"));
        QTRY_VERIFY(r->Logueado("Evento SIA NO confirmado al equipo (no se pudo guardar en la cola): 2768"));
        QCOMPARE(c.LeeDurante(200), QByteArray());
        QCOMPARE(Contador(r->rec->servidor->Tramas.Rechazadas(), "no_guardado"), 2u);
        vigila.falla = false;
        c.Envia(EventoSIA("0009", "2768"));
        QCOMPARE(c.Lee(AckEsperado("0009", "2768").size()), AckEsperado("0009", "2768"));
        QCOMPARE(Pendientes(*r), 1);
        QCOMPARE(Contador(r->rec->servidor->Tramas.Aceptadas(), "repetida"), 0u);
    }

    // NAK and DUH answer a frame without proving the connection: it is closed like one that
    // sent nothing valid. An acknowledged poll keeps it.
    void soloAckValida_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<QByteArray>("inicioRespuesta");
        QTest::addColumn<bool>("validada");
        QTest::newRow("ack") << PollSIA("0001", "1234") << QByteArray("\"ACK\"") << true;
        QTest::newRow("duh") << TramaSIA("\"SIA-DCS\"0003L1#1234[#1234|Nri1/B]") << QByteArray("\"DUH\"") << false;
        QTest::newRow("nak sin clave") << TramaSIA("\"*NULL\"0004L1#1234[" + QByteArray(32, 'A')) << QByteArray("\"NAK\"")
                                       << false;
    }
    void soloAckValida() {
        QFETCH(QByteArray, trama);
        QFETCH(QByteArray, inicioRespuesta);
        QFETCH(bool, validada);
        r->Arranca();
        ClienteTcp c(r->Puerto());
        c.Envia(trama);
        const QByteArray respuesta = c.LeeDurante(300);
        QVERIFY2(respuesta.endsWith('\r'), respuesta.constData());
        QCOMPARE(respuesta.mid(9, inicioRespuesta.size()), inicioRespuesta);
        QCOMPARE(r->Conexion(1)->*CampoConexion::ProtocoloValidado, validada);
        r->reloj.avanzaMs(5000);
        r->rec->TimInactividadTimer();
        QCOMPARE(c.EsperaCierre(validada ? 200 : 3000), !validada);
    }
};

QTEST_GUILESS_MAIN(TstAceptacion)
#include "tst_aceptacion.moc"
