#include <QtTest>

#include "TramasPrueba.h"
#include "sia/VeredictoSIA.h"

namespace {
// 15:44:35 local on 2024-01-12 in the tests' time zone; frames carry the same moment in UTC.
const QDateTime kAhora = QDateTime(QDate(2024, 1, 12), QTime(15, 44, 35), Qt::UTC).toLocalTime();

QByteArray Hora(qint64 segundos) {
    return QDateTime(QDate(2024, 1, 12), QTime(15, 44, 35), Qt::UTC)
        .addSecs(segundos)
        .toString("'_'HH:mm:ss,MM-dd-yyyy")
        .toLatin1();
}

// A fixed-layout event: data block of 17, MAC block, time stamp.
QByteArray Fija(const QByteArray& bloque, qint64 atraso = 0) {
    return TramaSIA("\"ADM-CID\"0001L0#1234[" + bloque + "][M001A2B3C4D5E]" + Hora(-atraso)).chopped(1);
}

QString Tipo(const Veredicto& v) {
    switch (v.tipo) {
    case Veredicto::Tipo::FueraDeProtocolo: return "fuera";
    case Veredicto::Tipo::Rechazada: return v.respuesta == Respuesta::NAK ? "NAK" : "DUH";
    case Veredicto::Tipo::Aceptada: return "ACK";
    }
    return {};
}
}  // namespace

// The SIA decision: the fixed layout answers byte for byte, but only what the standard grammar
// would accept too; anything else is the grammar's to answer or refuse.
class TstVeredictoSIA : public QObject {
    Q_OBJECT
private slots:
    void fijaConLasMismasRevisiones_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<bool>("ventana");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("evento");

        QTest::newRow("evento") << Fija("#1234|1130 01 001") << true << "ACK" << "1234 1 130 01 001";
        QTest::newRow("hex en el Contact ID") << Fija("#12AB|1E3A 0F 01C") << false << "ACK" << "12AB 1 E3A 0F 01C";
        QTest::newRow("5 horas de atraso sin ventana") << Fija("#1234|1130 01 001", 5 * 3600) << false << "ACK"
                                                       << "1234 1 130 01 001";
        QTest::newRow("5 horas de atraso con ventana") << Fija("#1234|1130 01 001", 5 * 3600) << true << "NAK" << "";
        QTest::newRow("41 s de atraso con ventana") << Fija("#1234|1130 01 001", 41) << true << "NAK" << "";
        QTest::newRow("40 s de atraso con ventana") << Fija("#1234|1130 01 001", 40) << true << "ACK"
                                                    << "1234 1 130 01 001";
        QTest::newRow("calificador no digito") << Fija("#1234|E130 01 001") << false << "DUH" << "";
        QTest::newRow("codigo no hex") << Fija("#1234|113G 01 001") << false << "DUH" << "";
        QTest::newRow("zona con blanco") << Fija("#1234|1130 01 0 1") << false << "DUH" << "";
        QTest::newRow("controles en la cuenta") << Fija("#\x1bZ\x7f!|Q$%& ?? *!@") << false << "DUH" << "";
        QTest::newRow("cuenta de datos no hex") << Fija("#12G4|1130 01 001") << false << "DUH" << "";
        QTest::newRow("secuencia no numerica")
            << TramaSIA("\"ADM-CID\"00A1L0#1234[#1234|1130 01 001][M001A2B3C4D5E]" + Hora(0)).chopped(1) << false
            << "fuera" << "";
        QTest::newRow("poll cuenta no hex")
            << TramaSIA("\"NULL\"0001L0#12Z4[#1234|1602 00 000][M001A2B3C4D5E]").chopped(1) << false << "fuera"
            << "";
        QTest::newRow("poll") << PollSIA().chopped(1) << true << "ACK" << "";
    }
    void fijaConLasMismasRevisiones() {
        QFETCH(QByteArray, trama);
        QFETCH(bool, ventana);
        QFETCH(QString, tipo);
        QFETCH(QString, evento);
        ContextoTrama c;
        c.numero = 7;
        c.ahora = kAhora;
        c.ip = "10.0.0.9";
        c.ventanaSIA = ventana;
        const Veredicto v = VeredictoSIA(trama, c);
        QCOMPARE(Tipo(v), tipo);
        QCOMPARE(v.eventos.size(), evento.isEmpty() ? 0 : 1);
        if (!evento.isEmpty()) {
            const Evento& e = v.eventos.first();
            QCOMPARE(QStringList({e.Cuenta, e.Calificador, e.CodEvento, e.Particion, e.Zona}).join(' '), evento);
            QCOMPARE(e.Protocolo, QString("SIA"));
            QCOMPARE(e.Serie, QString("00:1A:2B:3C:4D:5E"));
            QCOMPARE(e.IP, QString("10.0.0.9"));
            QCOMPARE(e.Trama, QString::fromLatin1(trama));
            // The fixed layout's own answer, byte for byte.
            QCOMPARE(v.bytes, AckEsperado("0001", e.Cuenta.toLatin1()));
            QCOMPARE(v.identidad.Cuenta, e.Cuenta);
            QCOMPARE(v.identidad.Mac, QString("00:1A:2B:3C:4D:5E"));
            QVERIFY(v.lineas.first().startsWith("[7] ADM-CID "));
            QVERIFY(v.noGuardado.startsWith("Evento SIA NO confirmado al equipo (no se pudo guardar en la cola): "));
        }
        if (tipo == "fuera") {
            QVERIFY(v.bytes.isEmpty());
            QCOMPARE(v.motivo, QString("mensaje SIA DC-09 no válido"));
        }
        if (tipo == "NAK" || tipo == "DUH") {
            QVERIFY(v.bytes.mid(9).startsWith("\"" + tipo.toLatin1() + "\""));
            QVERIFY(v.lineas.first().startsWith("[7] SIA DC-09 respondido " + tipo + " ("));
            for (const QString& l : v.lineas)
                for (QChar ch : l)
                    QVERIFY(ch.unicode() >= 32);
        }
    }

    // Polls are summarised only when shown.
    void resumenDePolls() {
        ContextoTrama c;
        c.ahora = kAhora;
        QVERIFY(VeredictoSIA(PollSIA().chopped(1), c).lineas.isEmpty());
        c.muestraPools = true;
        QCOMPARE(VeredictoSIA(PollSIA().chopped(1), c).lineas.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstVeredictoSIA)
#include "tst_veredicto_sia.moc"
