/*
 * Drives the NTCOM parsing functions directly, with no sockets. AnalizaNTCOM turns a frame into a
 * MensajeNTCOM, which ResumenNTCOM summarises and RespuestaNTCOM answers; CidValido checks a
 * Contact ID string; AplicaIONTCOM folds an input/output value into an EstadoIONTCOM. Frames go
 * through the local Trama helper, which appends the closing "|!" and lets ConstruyeTramaNTCOM add
 * the CRC, so each row writes only the body. Each data-driven slot fetches its row by column name,
 * so the column names and QFETCH types in each pair must match.
 */
#include <QtTest>

#include "server/ManejoNTCOM.h"
#include "ntcom/NtcomFormato.h"

// Reading, summarising and answering NTCOM frames, without sockets.
class TstManejoNTCOM : public QObject {
    Q_OBJECT

    static QByteArray Trama(const QByteArray& cuerpo) { return ConstruyeTramaNTCOM(QString::fromLatin1(cuerpo + "|!")); }

private slots:
    // Kind, summary and exact answer of each frame kind; the first key of 05, 11, 16, 18, 03 decides.
    void tipos_data() {
        // The kind is stored as TipoNTCOM cast to int and compared as int in tipos().
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("resumen");
        QTest::addColumn<QByteArray>("respuesta");
        // Both expected answers are written out with their CRC, so they also pin what
        // ConstruyeTramaNTCOM must produce. acuse echoes the sequence 06=0012 and simple carries
        // none. The 00 value is the time string that tipos() passes to RespuestaNTCOM.
        const QByteArray acuse = "ide=001122AABBCC|00=65A1B2C3|07|06=0012|!D7A5";
        const QByteArray simple = "ide=001122AABBCC|00=65A1B2C3|07|!C339";
        // The only row given as a literal frame with its own CRC. Its summary comes from the 05
        // value 0457181130010036: it takes 0457, 1130, 01 and 003 and leaves out the "18" at
        // characters 4-5 and the final "6".
        QTest::newRow("evento") << QByteArray("ide=001122AABBCC|04=0457|06=0012|05=0457181130010036|!3CE9")
                                << int(TipoNTCOM::Evento) << "NTCOM ide=001122AABBCC 0457 1130 01 003" << acuse;
        // 03 comes before 05 here, yet the frame is an event and its answer still echoes the 06
        // sequence.
        QTest::newRow("evento y sondeo") << Trama("ide=001122AABBCC|03|06=0012|05=0457181130010036")
                                         << int(TipoNTCOM::Evento) << "NTCOM ide=001122AABBCC 0457 1130 01 003" << acuse;
        // With no 06, the event answer keeps an empty "06=" field instead of switching to the
        // simple answer.
        QTest::newRow("evento sin 06") << Trama("ide=001122AABBCC|05=0457181130010036") << int(TipoNTCOM::Evento)
                                       << "NTCOM ide=001122AABBCC 0457 1130 01 003"
                                       << ConstruyeTramaNTCOM("ide=001122AABBCC|00=65A1B2C3|07|06=|!");
        // An E/S frame with a 06 gets the acknowledgement with the sequence. The next row shows
        // that without 06 it gets the simple answer.
        QTest::newRow("E/S con secuencia") << Trama("ide=001122AABBCC|06=0012|11=E1:D1") << int(TipoNTCOM::EntradaSalida)
                                           << "E/S ide=001122AABBCC E1:D1" << acuse;
        QTest::newRow("E/S sin secuencia") << Trama("ide=001122AABBCC|11=S2D0") << int(TipoNTCOM::EntradaSalida)
                                           << "E/S ide=001122AABBCC S2D0" << simple;
        // A command answer gets the simple answer even though it carries a 06.
        QTest::newRow("respuesta a comando") << Trama("ide=001122AABBCC|06=0012|16=1A")
                                             << int(TipoNTCOM::RespuestaComando) << "Resp. comando ide=001122AABBCC 16=1A"
                                             << simple;
        // A panel-state frame is answered with the simple answer.
        QTest::newRow("estado del panel") << Trama("ide=001122AABBCC|18=ARMADO") << int(TipoNTCOM::EstadoPanel)
                                          << "Estado panel ide=001122AABBCC 18=ARMADO" << simple;
        // A poll-only frame is a Pool and gets the simple answer.
        QTest::newRow("sondeo") << Trama("ide=001122AABBCC|03") << int(TipoNTCOM::Pool) << "Pool ide=001122AABBCC"
                                << simple;
        // An unknown key still parses as valid but has no answer. The empty expected answer also
        // makes tipos() skip the CRC check.
        QTest::newRow("no reconocido") << Trama("ide=001122AABBCC|09=1") << int(TipoNTCOM::Desconocido)
                                       << "NTCOM ide=001122AABBCC (tipo no reconocido)" << QByteArray();
        // Control bytes in a value appear as <LF> and <1B> in the summary, while the frame is
        // still accepted and answered.
        QTest::newRow("control en los valores") << Trama("ide=001122AABBCC|18=A\nSurgard ACK evento 77\x1b")
                                                << int(TipoNTCOM::EstadoPanel)
                                                << "Estado panel ide=001122AABBCC 18=A<LF>Surgard ACK evento 77<1B>"
                                                << simple;
        // An empty ide is accepted and echoed empty in the answer.
        QTest::newRow("identificador vacio") << Trama("ide=|03") << int(TipoNTCOM::Pool) << "Pool ide="
                                             << ConstruyeTramaNTCOM("ide=|00=65A1B2C3|07|!");
    }
    // Every row must parse as valid with an empty motivo. The answer is requested with the fixed
    // time 65A1B2C3, so the expected bytes never depend on the clock.
    void tipos() {
        QFETCH(QByteArray, trama);
        QFETCH(int, tipo);
        QFETCH(QString, resumen);
        QFETCH(QByteArray, respuesta);
        const MensajeNTCOM m = AnalizaNTCOM(trama);
        QVERIFY(m.valido);
        QVERIFY(m.motivo.isEmpty());
        QCOMPARE(int(m.tipo), tipo);
        QCOMPARE(ResumenNTCOM(m), resumen);
        QCOMPARE(RespuestaNTCOM(m, "65A1B2C3"), respuesta);
        // Skipped when no answer is expected, as for an unknown kind. Otherwise the answer's own
        // CRC must verify.
        if (!respuesta.isEmpty())
            QVERIFY(VerificaTramaNTCOM(respuesta));
    }

    // Frames that are out of protocol, with the reason the connection logs.
    void fueraDeProtocolo_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<QString>("motivo");
        // mala starts as a valid poll frame. Only its last CRC character is changed below.
        QByteArray mala = Trama("ide=001122AABBCC|03");
        // This always changes the byte: a trailing '0' becomes '1' and anything else becomes '0'.
        mala[mala.size() - 1] = mala.endsWith('0') ? '1' : '0';
        QTest::newRow("crc") << mala << "mensaje NTCOM no válido (CRC)";
        // 21 characters is one more than the ide length accepted in limitesAceptados.
        QTest::newRow("ide de 21") << Trama("ide=" + QByteArray(21, '1') + "|03") << "identificador o cuenta NTCOM no válidos";
        // 11 digits is one more than the 04 length accepted in limitesAceptados.
        QTest::newRow("04 de 11") << Trama("ide=AB|04=" + QByteArray(11, '1') + "|03")
                                  << "identificador o cuenta NTCOM no válidos";
        QTest::newRow("ide con LF") << Trama("ide=AB\nCD|03") << "identificador o cuenta NTCOM no válidos";
        // The explicit length 17 keeps the embedded NUL and the "3|03" after it; a plain literal
        // would end at the NUL.
        QTest::newRow("04 con NUL") << Trama(QByteArray("ide=AB|04=12\0" "3|03", 17))
                                    << "identificador o cuenta NTCOM no válidos";
        // A C1 control would reach the registry and the monitoring software's serial column.
        QTest::newRow("ide con C1") << Trama("ide=AB\x8c" "CD|05=123418113001001")
                                    << "identificador o cuenta NTCOM no válidos";
    }
    // Only valido and motivo are checked. The motivo text must match exactly, because the
    // connection logs that same string.
    void fueraDeProtocolo() {
        QFETCH(QByteArray, trama);
        QFETCH(QString, motivo);
        const MensajeNTCOM m = AnalizaNTCOM(trama);
        QVERIFY(!m.valido);
        QCOMPARE(m.motivo, motivo);
    }
    void limitesAceptados() {
        // A 20-character ide and a 10-digit 04 together still parse. One character more in either
        // fails in fueraDeProtocolo.
        QVERIFY(AnalizaNTCOM(Trama("ide=" + QByteArray(20, 'A') + "|04=" + QByteArray(10, '9') + "|03")).valido);
    }

    // The rows show the rules. Only 15 or 16 characters are accepted, the account and zone
    // positions may hold hex in either case, and the qualifier at position 6 must be a digit.
    // Characters 4-5 are not checked at all.
    void cid_data() {
        QTest::addColumn<QString>("cid");
        QTest::addColumn<bool>("valido");
        QTest::newRow("16 digitos") << "0457181130010036" << true;
        QTest::newRow("15 digitos") << "045718113001003" << true;
        QTest::newRow("hex en minusculas") << "0a5f181b3c01d03" << true;
        QTest::newRow("tipo de mensaje no se mira") << "0457XX1130010036" << true;
        // Too short. The next row shows that 14 characters also fail.
        QTest::newRow("corto") << "12" << false;
        QTest::newRow("14") << "04571811300100" << false;
        QTest::newRow("cuenta no hex") << "04G7181130010036" << false;
        QTest::newRow("zona no hex") << "04571811300100Z6" << false;
        QTest::newRow("calificador no digito") << "045718A130010036" << false;
        QTest::newRow("vacio") << "" << false;
    }
    void cid() {
        QFETCH(QString, cid);
        QFETCH(bool, valido);
        QCOMPARE(CidValido(cid), valido);
    }

    // estado lists E1, E2, S1 and S2 in that order, with -1 for a point the value did not set.
    void entradasSalidas_data() {
        QTest::addColumn<QString>("valor");
        QTest::addColumn<bool>("aplicado");
        QTest::addColumn<QList<int>>("estado"); // E1 E2 S1 S2
        QTest::newRow("E1:D1") << "E1:D1" << true << QList<int>{1, -1, -1, -1};
        // The colon between point and state is optional.
        QTest::newRow("E1D1") << "E1D1" << true << QList<int>{1, -1, -1, -1};
        // Lower-case letters are accepted.
        QTest::newRow("e2:d0") << "e2:d0" << true << QList<int>{-1, 0, -1, -1};
        QTest::newRow("S1D1") << "S1D1" << true << QList<int>{-1, -1, 1, -1};
        QTest::newRow("S2:D0") << "S2:D0" << true << QList<int>{-1, -1, -1, 0};
        // An unknown point or state makes AplicaIONTCOM return false and leaves every point at -1.
        QTest::newRow("punto desconocido") << "E3:D1" << false << QList<int>{-1, -1, -1, -1};
        QTest::newRow("estado desconocido") << "E1:D2" << false << QList<int>{-1, -1, -1, -1};
    }
    void entradasSalidas() {
        QFETCH(QString, valor);
        QFETCH(bool, aplicado);
        QFETCH(QList<int>, estado);
        // A fresh EstadoIONTCOM has every point at -1, as the refused rows show.
        EstadoIONTCOM e;
        QCOMPARE(AplicaIONTCOM(valor, e), aplicado);
        QCOMPARE((QList<int>{e.E1, e.E2, e.S1, e.S2}), estado);
    }
};

// Only a core application is needed; no widgets are created.
QTEST_GUILESS_MAIN(TstManejoNTCOM)
#include "tst_manejo_ntcom.moc"
