/*
 * Checks which NTCOM commands CamposComando accepts and the field text it builds for them, the
 * frame TramaComandoNTCOM wraps around those fields, and each command's description. A refused
 * input comes back as an empty optional, which the tables write as an empty string.
 */
#include <QtTest>

#include "ntcom/ComandosNTCOM.h"

// The command catalogue and its frames, checked against frames written out by hand.
class TstComandosNtcom : public QObject {
    Q_OBJECT
private slots:
    void campos_data() {
        QTest::addColumn<int>("comando");
        QTest::addColumn<QString>("csr");
        QTest::addColumn<QString>("dato");
        QTest::addColumn<QString>("campos"); // empty: refused
        const int s1 = int(ComandoNTCOM::Salida1), s2 = int(ComandoNTCOM::Salida2), t = int(ComandoNTCOM::Teclado);
        // An output takes its sequence as field 16 and exactly one digit after sN:. The input
        // commands ignore both the sequence and the data.
        QTest::newRow("salida 1 enciende") << s1 << "12" << "1" << "|16=12|12=s1:1";
        QTest::newRow("salida 2 temporizada") << s2 << "0A" << "7" << "|16=0A|12=s2:7";
        QTest::newRow("entrada 1") << int(ComandoNTCOM::Entrada1) << "12" << "" << "|11=e1";
        QTest::newRow("entrada 2") << int(ComandoNTCOM::Entrada2) << "12" << "x|99" << "|11=e2";
        QTest::newRow("teclado") << t << "1F" << "1234" << "|16=1F|10=KVB:1234";
        // The keyboard sequence is passed as given, not padded, and it may be one or two hex
        // digits only.
        QTest::newRow("teclado secuencia de un dígito") << t << "7" << "0000" << "|16=7|10=KVB:0000";
        QTest::newRow("salida sin dígito") << s1 << "12" << "" << "";
        QTest::newRow("salida con dos dígitos") << s1 << "12" << "11" << "";
        QTest::newRow("salida con campo añadido") << s1 << "12" << "|" << "";
        QTest::newRow("teclado sin código") << t << "12" << "" << "";
        // Keyboard data must be digits only, so a | that would add another field is refused.
        QTest::newRow("teclado con campo añadido") << t << "12" << "12|11=e1" << "";
        QTest::newRow("teclado con letra") << t << "12" << "12a" << "";
        QTest::newRow("teclado sin secuencia") << t << "" << "1234" << "";
        QTest::newRow("teclado secuencia larga") << t << "123" << "1234" << "";
        QTest::newRow("teclado secuencia no hex") << t << "1|" << "1234" << "";
    }
    void campos() {
        QFETCH(int, comando);
        QFETCH(QString, csr);
        QFETCH(QString, dato);
        QFETCH(QString, campos);
        const auto r = CamposComando(ComandoNTCOM(comando), csr, dato);
        // value_or turns a refusal into the empty string that the table uses for it.
        QCOMPARE(r.value_or(QString()), campos);
    }

    void tramas_data() {
        QTest::addColumn<QString>("campos");
        QTest::addColumn<QByteArray>("trama");
        // The frame is ide, field 00 with the time, the given fields, then |! and a four-digit hex
        // CRC.
        QTest::newRow("salida 1") << "|16=12|12=s1:1" << QByteArray("ide=001122AABBCC|00=65A1B2C3|16=12|12=s1:1|!20DA");
        QTest::newRow("entrada 1") << "|11=e1" << QByteArray("ide=001122AABBCC|00=65A1B2C3|11=e1|!619C");
    }
    void tramas() {
        QFETCH(QString, campos);
        QFETCH(QByteArray, trama);
        QCOMPARE(TramaComandoNTCOM("001122AABBCC", "65A1B2C3", campos), trama);
    }

    void descripciones() {
        QCOMPARE(DescripcionComando(ComandoNTCOM::Salida1), QString("salida 1"));
        QCOMPARE(DescripcionComando(ComandoNTCOM::Salida2), QString("salida 2"));
        QCOMPARE(DescripcionComando(ComandoNTCOM::Entrada1), QString("<LEER> entrada 1"));
        QCOMPARE(DescripcionComando(ComandoNTCOM::Entrada2), QString("<LEER> entrada 2"));
        QCOMPARE(DescripcionComando(ComandoNTCOM::Teclado), QString("<Boton>"));
    }
};

QTEST_APPLESS_MAIN(TstComandosNtcom)
#include "tst_comandos_ntcom.moc"
