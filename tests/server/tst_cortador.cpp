/*
 * Checks the frame cutter CortaTrama against the registered recognizers by feeding bytes to a
 * small connection model that applies each returned cut the way a live connection does. The model
 * keeps the unconsumed buffer and a list of events, one per cut, and asserts how many bytes each
 * type of cut consumes. Table rows fix the rules for skips, SIA, NTCOM and text, for waiting on
 * partial data, and for the size limits past which everything buffered is thrown out. The other
 * tests check that frames come out the same however the stream is split, and that cutting resumes
 * after an overflow.
 */
#include <QtTest>

#include "server/Protocolos.h"
#include "tramas/Cortador.h"

namespace {

// What a connection sees, one entry per handler call; skips are "-".
struct Conexion {
    // Holds the bytes received but not yet consumed. Whatever is left after a call is what the
    // cutter is waiting on.
    QByteArray buffer;
    QStringList eventos;
    // Set once any cut comes back out of protocol.
    bool fuera = false;

    // Appends one data event and cuts like the connection does: stop on wait, clear on out-of-protocol.
    void Recibe(QByteArrayView datos) {
        buffer += datos;
        while (!buffer.isEmpty()) {
            // Each pass cuts from the front of what is buffered, so one call can yield several
            // frames.
            const Corte c = CortaTrama(buffer, Reconocedores());
            if (c.tipo == TipoCorte::Esperar) {
                // A wait consumes nothing and leaves the buffer for the next data event.
                QCOMPARE(c.consumir, qsizetype(0));
                return;
            }
            QVERIFY2(c.consumir > 0 && c.consumir <= buffer.size(), qPrintable(QString::number(c.consumir)));
            switch (c.tipo) {
            case TipoCorte::Descartar:
                // A skip always drops a single byte, so a run of blanks shows as one "-" per byte.
                QCOMPARE(c.consumir, qsizetype(1));
                eventos << QStringLiteral("-");
                break;
            case TipoCorte::Trama:
                QVERIFY(c.protocolo >= 0 && c.protocolo < Protocolos().size());
                if (Protocolos().at(c.protocolo).etiqueta == QLatin1String("SIA")) {
                    // A SIA frame ends at a CR that is consumed but not part of the frame. An
                    // NTCOM frame ends with its CRC and takes nothing after it.
                    QCOMPARE(c.consumir, c.trama.size() + 1);
                    QCOMPARE(buffer.at(c.consumir - 1), '\r');
                } else {
                    QCOMPARE(c.consumir, c.trama.size());
                }
                eventos << Protocolos().at(c.protocolo).etiqueta + QLatin1Char(' ') + QString::fromLatin1(c.trama);
                break;
            case TipoCorte::Texto:
                QCOMPARE(c.consumir, c.trama.size() + 1);
                QCOMPARE(buffer.at(c.consumir - 1), '\r');
                eventos << QStringLiteral("TEXTO ") + QString::fromLatin1(c.trama);
                break;
            case TipoCorte::FueraDeProtocolo:
                // Out of protocol takes the whole buffer, including any valid frames after the bad
                // data, and the model returns with the buffer emptied.
                QCOMPARE(c.consumir, buffer.size());
                QCOMPARE(c.trama, buffer);
                eventos << QStringLiteral("FUERA %1 (%2)").arg(c.motivo).arg(c.trama.size());
                fuera = true;
                buffer.clear();
                return;
            case TipoCorte::Esperar:
                break;
            }
            if (c.tipo != TipoCorte::Descartar)
                QVERIFY(!c.trama.isEmpty());
            buffer.remove(0, c.consumir);
        }
    }
};

// Starts with the LF that begins a SIA frame; each row adds the closing CR itself.
const QByteArray kSia = "\nC5A30047\"SIA-DCS\"0001L0#1234[#1234|Nri1/BA01]_15:44:35,01-12-2024";
const QByteArray kNtcom = "ide=123456|cta=1234|eve=E130|!9F3A";

}

class TstCortador : public QObject {
    Q_OBJECT
private slots:
    void reglas_data() {
        QTest::addColumn<QByteArray>("entrada");
        QTest::addColumn<QStringList>("eventos");
        QTest::addColumn<QByteArray>("resto");

        const QString sia = "SIA " + QString::fromLatin1(kSia);
        const QString ntcom = "NTCOM " + QString::fromLatin1(kNtcom);
        const QStringList nada;

        QTest::newRow("vacio") << QByteArray() << nada << QByteArray();
        // Each CR or blank is skipped on its own.
        QTest::newRow("cr cr blanco blanco") << QByteArray("\r\r  ") << QStringList{"-", "-", "-", "-"} << QByteArray();
        // The NUL is skipped and the rest is cut as a text line.
        QTest::newRow("nul") << QByteArray("\0ip\r", 4) << QStringList{"-", "TEXTO ip"} << QByteArray();
        QTest::newRow("lf lf sia") << "\n" + kSia + "\r" << QStringList{"-", sia} << QByteArray();
        QTest::newRow("lf cr") << QByteArray("\n\r") << QStringList{"-", "-"} << QByteArray();
        // A lone LF waits, since it may begin a SIA frame.
        QTest::newRow("lf solo espera") << QByteArray("\n") << nada << QByteArray("\n");
        // After an LF, even NTCOM-looking data is cut as SIA, up to its CR.
        QTest::newRow("lf ide= es sia") << QByteArray("\nide=1|!0000\r") << QStringList{"SIA \nide=1|!0000"} << QByteArray();
        QTest::newRow("sia sin cr espera") << kSia << nada << kSia;
        QTest::newRow("dos sia") << kSia + "\r" + kSia + "\r" << QStringList{sia, sia} << QByteArray();
        // The LF after the frame's CR begins another SIA frame, so "\nX" waits.
        QTest::newRow("sia y resto") << kSia + "\r\nX" << QStringList{sia} << QByteArray("\nX");

        // Every prefix of "ide=" waits. Once a byte breaks the prefix, the line is text.
        QTest::newRow("i") << QByteArray("i") << nada << QByteArray("i");
        QTest::newRow("id") << QByteArray("id") << nada << QByteArray("id");
        QTest::newRow("ide") << QByteArray("ide") << nada << QByteArray("ide");
        QTest::newRow("id cr es texto") << QByteArray("id\r") << QStringList{"TEXTO id"} << QByteArray();
        QTest::newRow("idx es texto") << QByteArray("idx\r") << QStringList{"TEXTO idx"} << QByteArray();
        // The "ide=" match is case-sensitive.
        QTest::newRow("Ide= es texto") << QByteArray("Ide=1|!0000\r") << QStringList{"TEXTO Ide=1|!0000"} << QByteArray();
        // A text line takes one CR; the second CR is skipped.
        QTest::newRow("texto y cr") << QByteArray("quit\r\r") << QStringList{"TEXTO quit", "-"} << QByteArray();
        QTest::newRow("texto sin cr espera") << QByteArray("ip") << nada << QByteArray("ip");

        QTest::newRow("ide= espera") << QByteArray("ide=") << nada << QByteArray("ide=");
        QTest::newRow("ntcom sin crc espera") << kNtcom.chopped(1) << nada << kNtcom.chopped(1);
        QTest::newRow("ntcom") << kNtcom << QStringList{ntcom} << QByteArray();
        // An NTCOM frame takes nothing after its CRC, so a CR following it is skipped separately.
        QTest::newRow("ntcom cr") << kNtcom + "\r" << QStringList{ntcom, "-"} << QByteArray();
        QTest::newRow("ntcom lf sia") << kNtcom + kSia + "\r" << QStringList{ntcom, sia} << QByteArray();
        QTest::newRow("ntcom dos") << kNtcom + kNtcom << QStringList{ntcom, ntcom} << QByteArray();
        // Any four characters after "|!" count as the CRC, CR included.
        QTest::newRow("ntcom crc con cr") << QByteArray("ide=1|!0\r00x") << QStringList{"NTCOM ide=1|!0\r00"} << QByteArray("x");
        // The first "|!" ends the body, so the following "|!00" is the CRC.
        QTest::newRow("ntcom primer |!") << QByteArray("ide=1|!|!00") << QStringList{"NTCOM ide=1|!|!00"} << QByteArray();

        // Limits: at the limit the data waits, one more character is out of protocol.
        const QByteArray sia1024 = "\n" + QByteArray(1023, 'A');
        // 1 LF plus 1023 letters is 1024 bytes without a CR, right at the SIA limit.
        QTest::newRow("sia 1024 espera") << sia1024 << nada << sia1024;
        QTest::newRow("sia 1025 fuera") << sia1024 + "A" << QStringList{"FUERA trama SIA sin <CR> (1025)"} << QByteArray();
        QTest::newRow("sia 1024 con cr") << sia1024 + "\r" << QStringList{"SIA " + QString::fromLatin1(sia1024)}
                                         << QByteArray();
        // The NTCOM frame after the overflow is swept out with it, giving a size of 1025 plus its
        // length.
        QTest::newRow("sia fuera arrastra todo") << sia1024 + "A" + kNtcom
                                                 << QStringList{QString("FUERA trama SIA sin <CR> (%1)").arg(1025 + kNtcom.size())}
                                                 << QByteArray();
        const QByteArray texto256(256, 'x');
        QTest::newRow("texto 256 espera") << texto256 << nada << texto256;
        QTest::newRow("texto 257 fuera") << texto256 + "x" << QStringList{"FUERA datos no reconocidos (257)"} << QByteArray();
        // A start that is not "ide=" counts under the text limit: 3 + 254 = 257.
        QTest::newRow("idx 257 fuera") << "idx" + QByteArray(254, 'x') << QStringList{"FUERA datos no reconocidos (257)"}
                                       << QByteArray();
        // A CR arriving in the same call ends the line, so 300 characters still make one text
        // line.
        QTest::newRow("texto 300 con cr") << QByteArray(300, 'x') + "\r" << QStringList{"TEXTO " + QString(300, 'x')}
                                          << QByteArray();
        // A DC-09 header declares up to 0xFFF characters after it: the frame may wait that long.
        const QByteArray larga = "\nABCD0FFF" + QByteArray(0xFFF, 'A');
        // The 9 header bytes plus 4095 declared characters make 4104 bytes in all, and they still
        // wait.
        QTest::newRow("dc09 larga espera") << larga << nada << larga;
        QTest::newRow("dc09 larga con cr") << larga + "\r" << QStringList{"SIA " + QString::fromLatin1(larga)} << QByteArray();
        QTest::newRow("dc09 larga pasada fuera") << larga + "A"
                                                 << QStringList{QString("FUERA trama SIA sin <CR> (%1)").arg(larga.size() + 1)}
                                                 << QByteArray();
        // A declared length of 0x010 does not shorten the wait. Data waits up to the general 1024
        // bytes, and at 9 + 1016 = 1025 it is out.
        const QByteArray corta = "\nABCD0010" + QByteArray(1016, 'A');
        QTest::newRow("dc09 corta sigue con 1024") << corta << QStringList{"FUERA trama SIA sin <CR> (1025)"} << QByteArray();
        const QByteArray ntcom1024 = "ide=" + QByteArray(1020, '1');
        QTest::newRow("ntcom 1024 espera") << ntcom1024 << nada << ntcom1024;
        // "ide=" plus 1020 digits is 1024 bytes and waits; one more byte puts it out.
        QTest::newRow("ntcom 1025 fuera") << ntcom1024 + "1" << QStringList{"FUERA trama NTCOM sin |!CRC (1025)"} << QByteArray();
        const QByteArray ntcomCorto = "ide=" + QByteArray(1016, '1') + "|!123";
        // 4 + 1016 + 5 = 1025 bytes with only three CRC characters. That is over the limit with no
        // complete frame, so it is out.
        QTest::newRow("ntcom 1025 crc corto fuera") << ntcomCorto << QStringList{"FUERA trama NTCOM sin |!CRC (1025)"}
                                                    << QByteArray();
        // The fourth CRC character arrives in the same call and completes the frame, so the
        // complete 1026-byte frame is cut even though it is past 1024.
        QTest::newRow("ntcom 1026 completa") << ntcomCorto + "4" << QStringList{"NTCOM " + QString::fromLatin1(ntcomCorto + "4")}
                                             << QByteArray();
    }
    void reglas() {
        QFETCH(QByteArray, entrada);
        QFETCH(QStringList, eventos);
        QFETCH(QByteArray, resto);
        Conexion c;
        c.Recibe(entrada);
        // Checks inside Recibe return only from Recibe, so a failure there is caught here before
        // comparing.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(c.eventos, eventos);
        QCOMPARE(c.buffer, resto);
    }

    // Incomplete data waits, and the same frame comes out once its end arrives.
    void siaPorPartes() {
        Conexion c;
        c.Recibe("\n");
        // Before the CR arrives, the "|!" and the four characters after it do not turn this into
        // an NTCOM frame.
        c.Recibe("ide=1|!");
        c.Recibe("0000");
        QVERIFY(c.eventos.isEmpty());
        c.Recibe("\r");
        QCOMPARE(c.eventos, QStringList{"SIA \nide=1|!0000"});
        QVERIFY(c.buffer.isEmpty());
    }

    // A frame of any length the DC-09 length field allows comes out once, however it is split.
    void dc09LargaPorPartes() {
        // 31 characters of header text, 4000 of repeated events and the closing "]" make 4032
        // characters, 0xFC0.
        const QByteArray cuerpo = "\"SIA-DCS\"0001L0#1234[#1234|Nri1" + QByteArray("/BA1").repeated(1000) + "]";
        QVERIFY(cuerpo.size() <= 0xFFF);
        // The length field is "0" followed by the size in hex, which is three digits for this
        // size.
        const QByteArray trama = "\nABCD0" + QByteArray::number(cuerpo.size(), 16).toUpper() + cuerpo;
        // The piece sizes straddle the 1024 limit and the whole frame, so some pieces cross the
        // limit and one call can hold everything.
        for (int pedazo : {1, 7, 512, 1000, 1024, 1025, 4000}) {
            Conexion c;
            for (qsizetype i = 0; i < trama.size() + 1; i += pedazo)
                c.Recibe(QByteArrayView(trama + "\r").sliced(i, qMin<qsizetype>(pedazo, trama.size() + 1 - i)));
            QCOMPARE(c.eventos, QStringList{"SIA " + QString::fromLatin1(trama)});
            QVERIFY(!c.fuera);
        }
    }

    void fueraVaciaYSigue() {
        Conexion c;
        c.Recibe(QByteArray(257, 'x'));
        QVERIFY(c.fuera);
        QVERIFY(c.buffer.isEmpty());
        // With the buffer emptied, new data is cut from scratch.
        c.Recibe("ip\r");
        QCOMPARE(c.eventos.last(), QString("TEXTO ip"));
    }

    // Whatever the split of the byte stream, the handlers see the same frames.
    void divisionIndiferente() {
        // The stream mixes skips, NULs, every frame type, an NTCOM CRC holding CR LF, and a
        // trailing partial text line.
        const QByteArray flujo = QByteArray("\r \0", 3) + "\n" + kSia + "\r" + kNtcom + "\r" + kNtcom + kSia + "\r"
                                 + "id\rquit\r" + QByteArray(2, '\0') + "\nide=7|!ABCD\r" + "idx\r" + "ide=9|!0\r\n0"
                                 + "Ide=\r" + "  \n\r" + kSia + "\r" + "ip";
        const QString sia = "SIA " + QString::fromLatin1(kSia);
        const QString ntcom = "NTCOM " + QString::fromLatin1(kNtcom);
        Conexion entero;
        entero.Recibe(flujo);
        QStringList tramas = entero.eventos;
        // Skips are dropped only for this list; the split runs below compare events including the
        // skips.
        tramas.removeAll(QStringLiteral("-"));
        QCOMPARE(tramas, (QStringList{sia, ntcom, ntcom, sia, "TEXTO id", "TEXTO quit", "SIA \nide=7|!ABCD", "TEXTO idx",
                                      "NTCOM ide=9|!0\r\n0", "TEXTO Ide=", sia}));
        QCOMPARE(entero.buffer, QByteArray("ip"));

        // Every two-part split of the stream must give the same events and leftover as one whole
        // delivery.
        for (qsizetype corte = 1; corte < flujo.size(); ++corte) {
            Conexion c;
            c.Recibe(QByteArrayView(flujo).first(corte));
            c.Recibe(QByteArrayView(flujo).sliced(corte));
            // Stops at the first failing split rather than repeating the failure for every later
            // one.
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(c.eventos == entero.eventos, qPrintable(QString("corte en %1").arg(corte)));
            QCOMPARE(c.buffer, entero.buffer);
        }

        Conexion aByte;
        // One byte per call is the finest possible split.
        for (char b : flujo)
            aByte.Recibe(QByteArrayView(&b, 1));
        QCOMPARE(aByte.eventos, entero.eventos);
        QCOMPARE(aByte.buffer, entero.buffer);
    }
};

// Runs with a core application only, without a GUI.
QTEST_GUILESS_MAIN(TstCortador)
#include "tst_cortador.moc"
