/*
 * Drives a started test receiver over real TCP sockets. Each case first has a client pass an NTCOM
 * poll so the server knows its identifier. It then calls the command API on the server and checks
 * three things: the bytes the client reads, the sequence number kept in the server's NTCOM state,
 * and the log lines. Expected frames are built with the independent CRC helpers and the receiver
 * clock's own time text, so they must match byte for byte. init builds and starts a fresh receiver
 * for each test, and cleanup destroys it.
 */
#include <QtTest>

#include "CampoConexion.h"

#include <sys/socket.h>

#include "ReceptorPrueba.h"
#include "ntcom/NtcomFormato.h"

namespace {
// CRC-16/CCITT-FALSE bit by bit, apart from the receiver's own code.
QByteArray Crc(const QByteArray& datos) {
    quint16 crc = 0xFFFF;
    for (const char ch : datos) {
        crc ^= quint16(quint8(ch)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    // Written as four upper-case hex digits, left-padded with zeros: a CRC of 0x1A becomes "001A".
    return QByteArray::number(crc, 16).toUpper().rightJustified(4, '0');
}
QByteArray Completa(const QByteArray& cuerpo) {
    // The checksum covers the whole body, including the closing "|!", and follows it with no
    // separator.
    return cuerpo + Crc(cuerpo);
}
}

// Commands reach the communicator's live connection as the exact frame.
class TstComandosComunicador : public QObject {
    Q_OBJECT
    std::unique_ptr<ReceptorPrueba> r;

    ServidorComunicadores& Srv() { return *r->rec->servidor; }
    QByteArray Reloj() { return NTCOM_UnixTimeHex(r->reloj.ahora()).toLatin1(); }
    // A communicator that proved its identity with a poll; its answer is read and dropped.
    std::unique_ptr<ClienteTcp> Equipo(const QByteArray& ide) {
        auto c = std::make_unique<ClienteTcp>(r->Puerto());
        c->Envia(Completa("ide=" + ide + "|03|!"));
        // Only the length of the expected answer is used. The read consumes exactly that answer
        // and leaves the stream aligned for the command frame that follows.
        c->Lee(Completa("ide=" + ide + "|00=" + Reloj() + "|07|!").size());
        return c;
    }

private slots:
    void init() {
        r = std::make_unique<ReceptorPrueba>();
        r->Arranca();
    }
    void cleanup() { r.reset(); }

    void catalogo_data() {
        QTest::addColumn<int>("comando");
        QTest::addColumn<QString>("dato");
        QTest::addColumn<QString>("secuencia");
        QTest::addColumn<QByteArray>("campos");
        QTest::addColumn<QString>("linea");
        // Output rows pass no sequence, so their "16=11" field comes from the server. The keypad
        // row's "3c" goes out upper-cased as "3C".
        QTest::newRow("salida 1") << int(ComandoNTCOM::Salida1) << "1" << "" << QByteArray("|16=11|12=s1:1") << "salida 1";
        QTest::newRow("salida 2") << int(ComandoNTCOM::Salida2) << "0" << "" << QByteArray("|16=11|12=s2:0") << "salida 2";
        QTest::newRow("entrada 1") << int(ComandoNTCOM::Entrada1) << "" << "" << QByteArray("|11=e1") << "<LEER> entrada 1";
        QTest::newRow("entrada 2") << int(ComandoNTCOM::Entrada2) << "" << "" << QByteArray("|11=e2") << "<LEER> entrada 2";
        QTest::newRow("teclado") << int(ComandoNTCOM::Teclado) << "4321" << "3c" << QByteArray("|16=3C|10=KVB:4321") << "<Boton>";
    }
    void catalogo() {
        QFETCH(int, comando);
        QFETCH(QString, dato);
        QFETCH(QString, secuencia);
        QFETCH(QByteArray, campos);
        QFETCH(QString, linea);
        auto c = Equipo("001122AABBCC");
        QVERIFY(Srv().Comandos.EnviaComando("001122AABBCC", ComandoNTCOM(comando), dato, secuencia));
        const QByteArray esperada = Completa("ide=001122AABBCC|00=" + Reloj() + campos + "|!");
        QCOMPARE(c->Lee(esperada.size()), esperada);
        // Nothing may follow the one frame within the short wait, so each command is sent exactly
        // once.
        QCOMPARE(c->LeeDurante(30), QByteArray());
        QVERIFY(r->Logueado("[2] Comando a ide=001122AABBCC: " + linea));
    }

    // The sequence follows the communicator's answer; a refused keypad command leaves it alone.
    void secuencia() {
        auto c = Equipo("00AA11BB22CC");
        c->Envia(Completa("ide=00AA11BB22CC|16=12|!"));
        c->Lee(Completa("ide=00AA11BB22CC|00=" + Reloj() + "|07|!").size());
        // The answer carried sequence 12, and the server keeps 13 as the next one to use.
        QCOMPARE(Srv().NTCOM.CSR_sec, QString("13"));
        // The refused cases are an empty code, a code holding the "|" field separator, an empty
        // sequence, and a sequence holding "|".
        for (const auto& [codigo, secuencia] : {std::pair{"", "44"}, std::pair{"12|11=e1", "44"}, std::pair{"1234", ""},
                                                std::pair{"1234", "4|"}}) {
            QVERIFY(!Srv().Comandos.EnviaComando("00AA11BB22CC", ComandoNTCOM::Teclado, codigo, secuencia));
            QCOMPARE(Srv().NTCOM.CSR_sec, QString("13"));
        }
        QCOMPARE(r->Lineas("Comando <Boton> no enviado").size(), 4);
        // With no sequence given, the output command uses the stored 13.
        QVERIFY(Srv().Comandos.EnviaComando("00AA11BB22CC", ComandoNTCOM::Salida1, "1"));
        const QByteArray esperada = Completa("ide=00AA11BB22CC|00=" + Reloj() + "|16=13|12=s1:1|!");
        QCOMPARE(c->Lee(esperada.size()), esperada);
    }

    // Which connection a command goes to: NTCOM, exact identifier, not closing, the latest data.
    void eleccion() {
        auto a = Equipo("001122AABBCC");
        auto b = Equipo("00FFEEDDCCBB");
        TClientConnection* ta = r->Conexion(1);
        TClientConnection* tb = r->Conexion(2);
        // Copying the serial makes both connections answer to one identifier, so the choice below
        // rests only on the activity stamps.
        tb->*CampoConexion::Serie = ta->*CampoConexion::Serie; // two live connections of one identifier
        const struct {
            quint64 ua, ub;
            TClientConnection* elegida;
        } casos[] = {{5, 6, tb}, {6, 5, ta}, {5, 5, ta}};
        for (const auto& k : casos) {
            ta->*CampoConexion::UltimaActividad = k.ua;
            tb->*CampoConexion::UltimaActividad = k.ub;
            QCOMPARE(Srv().Comandos.BuscaClienteNTCOM("001122AABBCC"), k.elegida);
        }
        // Identifiers are matched case-sensitively.
        QVERIFY(!Srv().Comandos.BuscaClienteNTCOM("001122aabbcc"));
        ta->SolicitaCierre("prueba");
        QCOMPARE(Srv().Comandos.BuscaClienteNTCOM("001122AABBCC"), tb);
        tb->SolicitaCierre("prueba");
        QVERIFY(!Srv().Comandos.BuscaClienteNTCOM("001122AABBCC"));

        // A frame with an empty identifier: its connection never takes a command.
        ClienteTcp anonimo(r->Puerto());
        anonimo.Envia(Completa("ide=|03|!"));
        anonimo.Lee(Completa("ide=|00=" + Reloj() + "|07|!").size());
        // An empty identifier finds nothing, even though a connection did send one.
        QVERIFY(!Srv().Comandos.BuscaClienteNTCOM(""));
        QVERIFY(!Srv().Comandos.EnviaComando("", ComandoNTCOM::Teclado, "1234", "11"));
        QVERIFY(r->Logueado("No hay conexión activa del equipo NTCOM ; comando no enviado (<Boton>)"));
        QCOMPARE(anonimo.LeeDurante(50), QByteArray());
    }

    // A connection the peer has reset: the failed send is logged as such, not as sent.
    void envioFallido() {
        auto c = Equipo("001122AABBCC");
        // Linger on with a zero timeout makes the close below reset the connection instead of
        // shutting it down normally.
        linger l{1, 0};
        setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        c.reset();
        bool enviado = true;
        // A send may still be accepted locally before the reset is seen. Up to three attempts are
        // made, stopping at the first failure.
        for (int i = 0; i < 3 && enviado; ++i)
            enviado = Srv().Comandos.EnviaComando("001122AABBCC", ComandoNTCOM::Entrada1, {});
        QVERIFY(!enviado);
        QVERIFY(r->Logueado("Error enviando comando a ide=001122AABBCC (<LEER> entrada 1): "));
    }
};

QTEST_MAIN(TstComandosComunicador)
#include "tst_comandos_comunicador.moc"
