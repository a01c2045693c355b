#include <QtTest>

#include "CampoConexion.h"

#include <QSqlDriver>
#include <sqlite3.h>
#include <sys/socket.h>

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
        const auto Cuenta = [](const ContadoresTramas::Mapa& m, std::string_view clave) {
            const auto it = m.find({QStringLiteral("SIA"), clave});
            return it == m.end() ? quint64(0) : it->second;
        };
        QCOMPARE(Cuenta(t.Rechazadas(), "no_guardado"), 1u);
        QCOMPARE(Cuenta(t.Aceptadas(), "evento"), 0u);
        QCOMPARE(Cuenta(t.Aceptadas(), "prueba_vida"), 1u);
        QCOMPARE(r->rec->cola->Guardados, 0u);
        QCOMPARE(r->rec->cola->NoGuardados, 1u);

        vigila.falla = false;
        c.Envia(EventoSIA("0007", "2768"));
        QCOMPARE(c.Lee(AckEsperado("0007", "2768").size()), AckEsperado("0007", "2768"));
        QCOMPARE(Pendientes(*r), 1);
        QCOMPARE(Cuenta(t.Aceptadas(), "evento"), 1u);
        QCOMPARE(Cuenta(t.Rechazadas(), "no_guardado"), 1u);
        QCOMPARE(r->rec->cola->Guardados, 1u);
    }

    // NAK and DUH answer a frame without proving the connection: it is closed like one that
    // sent nothing valid. An acknowledged poll keeps it.
    void soloAckValida_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<QByteArray>("inicioRespuesta");
        QTest::addColumn<bool>("validada");
        QTest::newRow("ack") << PollSIA("0001", "1234") << QByteArray("\"ACK\"") << true;
        QTest::newRow("duh") << TramaSIA("\"SIA-DCS\"0003L1#1234[#1234|NQQ001]") << QByteArray("\"DUH\"") << false;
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
